// The window as a screen reader and UI automation see it, and as a reader
// sees its captions in the font the program really uses.

#include "application.h"
#include "tform1.h"
#include "windowfixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QItemSelectionModel>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

// Every interface below `root`, depth first.
void collect(QAccessibleInterface *root, QList<QAccessibleInterface *> &out) {
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *child = root->child(i)) {
            out << child;
            collect(child, out);
        }
    }
}

QString accessibleName(QWidget *w) {
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

class AccessibilityTest : public QObject, public WindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        // What main() does before the window is built, the font included.
        cams::prepareApplication(*qApp);
        // As with a screen reader running: Qt then tells its accessible
        // interfaces of changes (a popup list's entries, for one).
        QAccessible::setActive(true);
    }
    void init() { QVERIFY(enter()); }
    void cleanup() { leave(); }

    void everyControlNamed() {
        TForm1 w(&dialogs_);
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&w);
        QVERIFY(root);
        QList<QAccessibleInterface *> all;
        collect(root, all);

        QMap<QAccessible::Role, int> counts;
        QMap<QString, QString> editNames; // name -> the box that has it
        for (QAccessibleInterface *iface : all) {
            const QAccessible::Role role = iface->role();
            if (role != QAccessible::PushButton && role != QAccessible::EditableText &&
                role != QAccessible::ComboBox)
                continue;
            ++counts[role];
            const QString object = iface->object()->objectName();
            const QString name = iface->text(QAccessible::Name);
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(object + " has no accessible name"));
            if (role == QAccessible::EditableText) {
                QVERIFY2(!editNames.contains(name),
                         qPrintable(object + " and " + editNames.value(name) + " are both «" +
                                    name + "»"));
                editNames.insert(name, object);
            }
        }
        // The walk reached every control: five buttons, the ID and offset
        // boxes with the 36 grid boxes, the vehicle list and the file list.
        QCOMPARE(counts.value(QAccessible::PushButton), 5);
        QCOMPARE(counts.value(QAccessible::EditableText), 38);
        QCOMPARE(counts.value(QAccessible::ComboBox), 2);
    }

    // A screen reader names a list by what it is for and reads what it
    // holds as its value, also after the selection has moved.
    void comboBoxesNamedByRole() {
        const QString bin = path(QStringLiteral("Cameras.bin"));
        const QString other = path(QStringLiteral("Other.bin"));
        QVERIFY(testfiles::writeAll(bin, QByteArray(400, '\0')));
        QVERIFY(testfiles::writeAll(other, QByteArray(400, '\0')));
        QVERIFY(testfiles::writeAll(path(QStringLiteral("Cameras.txt")),
                                    QFile::encodeName(bin) + "\r\n" + QFile::encodeName(other)));
        TForm1 w(&dialogs_);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Name, value, and the selected entry of the popup list, where a
        // screen reader looks for what a closed list holds.
        const auto read = [](QWidget *combo) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(combo);
            if (!iface || iface->childCount() != 1 || !iface->child(0)->tableInterface())
                return QStringList{};
            QStringList texts{iface->text(QAccessible::Name), iface->text(QAccessible::Value)};
            for (QAccessibleInterface *cell : iface->child(0)->tableInterface()->selectedCells())
                texts << cell->text(QAccessible::Name);
            return texts;
        };
        const QString vehicle = QStringLiteral("Автомобиль");
        const QString file = QStringLiteral("Файл камер");
        const QString first = QStringLiteral("AC 289");
        QCOMPARE(read(w.ComboBox1), (QStringList{vehicle, first, first}));
        QCOMPARE(read(w.Cameras), (QStringList{file, bin, bin}));

        w.ComboBox1->setFocus();
        QTest::keyClick(w.ComboBox1, Qt::Key_Down); // the user's pick
        QCOMPARE(read(w.ComboBox1),
                 (QStringList{vehicle, w.ComboBox1->itemText(1), w.ComboBox1->itemText(1)}));
        w.ComboBox1->setCurrentIndex(20); // set by the program
        QCOMPARE(read(w.ComboBox1),
                 (QStringList{vehicle, w.ComboBox1->itemText(20), w.ComboBox1->itemText(20)}));

        w.Cameras->setCurrentIndex(1);
        QCOMPARE(read(w.Cameras), (QStringList{file, other, other}));
        dialogs_.cameraFiles.push_back(path(QStringLiteral("gone/Cameras.bin")));
        w.Button3->click(); // Browse replaces the entries
        const QString gone = path(QStringLiteral("gone/Cameras.bin"));
        QCOMPARE(read(w.Cameras).mid(0, 2), (QStringList{file, gone}));
        // Qt's accessible popup list may still hold a cell of the entry
        // Browse removed; the selection itself is the new entry.
        QCOMPARE(w.Cameras->view()->selectionModel()->selectedIndexes().value(0).data().toString(),
                 gone);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(w.Cameras);
        QCOMPARE(list->role(), QAccessible::ComboBox);
        QCOMPARE(list->text(QAccessible::Description), w.Cameras->accessibleDescription());
    }

    void gridBoxNames_data() {
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("title");
        const char *titles[] = {"Камера, ось X", "Камера, ось Y", "Камера, ось Z",
                                "Взгляд, ось X", "Взгляд, ось Y", "Взгляд, ось Z",
                                "Поворот руля",  "Наклон руля",   "Бинокль"};
        for (int i = 0; i < int(cams::kSlotCount); ++i)
            QTest::newRow(titles[i]) << i << QString::fromUtf8(titles[i]);
    }
    void gridBoxNames() {
        QFETCH(int, slot);
        QFETCH(QString, title);
        TForm1 w(&dialogs_);
        const TForm1::SlotRow &row = w.slotRows()[std::size_t(slot)];
        QCOMPARE(accessibleName(row.originalDecimal), title + " — исходное, десятичное");
        QCOMPARE(accessibleName(row.newDecimal), title + " — новое, десятичное");
        QCOMPARE(accessibleName(row.originalHex), title + " — исходное, шестнадцатеричное");
        QCOMPARE(accessibleName(row.newHex), title + " — новое, шестнадцатеричное");
        for (QLineEdit *e : {row.originalDecimal, row.newDecimal, row.originalHex, row.newHex})
            QVERIFY2(!e->accessibleDescription().isEmpty(), qPrintable(e->objectName()));
    }

    void designFontInUse() {
        TForm1 w(&dialogs_);
        QCOMPARE(QFontInfo(w.Label12->font()).family(), QStringLiteral("Tahoma"));
    }

    // A caption is cut off where the next control to its right on the same
    // row starts (captions stay under the boxes), or at the content's edge.
    void captionsFit() {
        TForm1 w(&dialogs_);
        QWidget *content = w.Label1->parentWidget();
        QStringList cut;
        for (QLabel *label : content->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
            const QRect at = label->geometry();
            int room = content->width() - at.x();
            for (QWidget *other : content->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                const QRect g = other->geometry();
                if (other != label && g.x() > at.x() && g.top() <= at.bottom() &&
                    g.bottom() >= at.top())
                    room = std::min(room, g.x() - at.x());
            }
            const int width = QFontMetrics(label->font()).horizontalAdvance(label->text());
            if (width > room)
                cut << QStringLiteral("%1 «%2»: %3 px in %4 px")
                           .arg(label->objectName(), label->text())
                           .arg(width)
                           .arg(room);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(QFontInfo(w.Label1->font()).family() + ": " +
                                           cut.join(QStringLiteral("; "))));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
