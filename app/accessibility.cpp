#include "accessibility.h"

#include "tform1.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>

namespace cams {

namespace {

void describe(QWidget *w, const QString &name, const QString &description) {
    w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

void describeButton(QPushButton *b, const char *description) {
    describe(b, b->text(), QString::fromUtf8(description));
}

// Marks the lists whose accessible name is what they are for.
constexpr char kNamedList[] = "camsNamedList";

// On Linux Qt gives a drop-down list its current text as its name, so a
// screen reader says "AC 289" and never "Автомобиль". The window's two lists
// keep the name they were given, and their current text is their value, as
// on other systems; the rest (popup list, open and close) stays Qt's.
class NamedList final : public QAccessibleWidget {
public:
    explicit NamedList(QComboBox *combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return combo()->accessibleName();
        case QAccessible::Value:
            return combo()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = combo()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }

    // The list that opens, as for Qt's own combo boxes.
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override {
        return index == 0 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        return child && child->object() == combo()->view() ? 0 : -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &action) override {
        if (action != showMenuAction() && action != pressAction())
            return QAccessibleWidget::doAction(action);
        if (combo()->view()->isVisible())
            combo()->hidePopup();
        else
            combo()->showPopup();
    }

private:
    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }
};

QAccessibleInterface *namedListFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("QComboBox") && object->property(kNamedList).toBool())
        return new NamedList(static_cast<QComboBox *>(object));
    return nullptr;
}

void describeList(QComboBox *combo, const QString &name, const QString &description) {
    static const bool installed = (QAccessible::installFactory(namedListFactory), true);
    (void)installed;
    combo->setProperty(kNamedList, true);
    // A screen reader finds what a closed list holds as the selected entry
    // of its popup list; Qt selects that entry only once the list opens.
    const auto selectCurrent = [combo] {
        if (QItemSelectionModel *selection = combo->view()->selectionModel())
            selection->setCurrentIndex(
                combo->model()->index(combo->currentIndex(), combo->modelColumn()),
                QItemSelectionModel::ClearAndSelect);
    };
    selectCurrent();
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, selectCurrent);
    // Qt has made its own interface already if the list announced a
    // selection while it was filled: drop it, so the next query makes ours.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(combo);
    if (iface && !dynamic_cast<NamedList *>(iface))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    describe(combo, name, description);
}

} // namespace

void describeControls(TForm1 &form) {
    describeButton(form.Button1, "Найти в файле камер запись выбранного автомобиля и показать "
                                 "её значения");
    describeButton(form.Button2, "Записать новые значения HEX в найденную запись файла камер");
    describeButton(form.Button3, "Выбрать файл Cameras.bin");
    describeButton(form.Button4, "Прочитать новые значения из файла настроек .cameras");
    describeButton(form.Button5, "Сохранить новые десятичные значения в файл настроек .cameras");

    describe(form.Edit1, QStringLiteral("Индикационный байт"),
             QStringLiteral("ID камеры автомобиля, по которому ищется его запись: десятичное "
                            "число или шестнадцатеричное после $ или 0x"));
    describe(form.Edit2, QStringLiteral("Смещение"),
             QStringLiteral("Смещение значений от начала записи камеры, в байтах"));
    describeList(form.ComboBox1, QStringLiteral("Автомобиль"),
                 QStringLiteral("Выбор автомобиля подставляет его ID камеры в поле «Индикационный "
                                "байт»"));
    describeList(form.Cameras, QStringLiteral("Файл камер"),
                 QStringLiteral("Путь к файлу Cameras.bin, запомненный в Cameras.txt"));

    const auto box = [](QLineEdit *e, const QString &slot, const char *column, const char *base,
                        const char *description) {
        describe(e,
                 QStringLiteral("%1 — %2, %3")
                     .arg(slot, QString::fromUtf8(column), QString::fromUtf8(base)),
                 QString::fromUtf8(description));
    };
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const TForm1::SlotRow &row = form.slotRows()[i];
        const QString slot =
            QString::fromUtf8(kSlots[i].title.data(), qsizetype(kSlots[i].title.size()));
        box(row.originalDecimal, slot, "исходное", "десятичное",
            "Значение из файла камер, только для сведения");
        box(row.newDecimal, slot, "новое", "десятичное",
            "Новое значение, целое число; поле HEX рядом пересчитывается само");
        box(row.originalHex, slot, "исходное", "шестнадцатеричное",
            "Значение из файла камер в шестнадцатеричном виде, только для сведения");
        box(row.newHex, slot, "новое", "шестнадцатеричное",
            "Ровно четыре шестнадцатеричные цифры; это значение записывается в файл. Двойной "
            "щелчок пересчитывает его из десятичного");
    }
}

} // namespace cams
