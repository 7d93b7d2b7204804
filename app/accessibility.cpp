#include "accessibility.h"

#include "tform1.h"

#include <QComboBox>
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
    describe(form.ComboBox1, QStringLiteral("Автомобиль"),
             QStringLiteral("Выбор автомобиля подставляет его ID камеры в поле «Индикационный "
                            "байт»"));
    describe(form.Cameras, QStringLiteral("Файл камер"),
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
