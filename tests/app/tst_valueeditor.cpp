// The value editor as the user meets it in the window: typing into the new
// decimal fields, the key filter, texts set by code, the double-click on the
// new hex fields, and the decimal separator of the user's settings.

#include "tform1.h"
#include "windowfixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Keys of a typing sequence: '\b' is Backspace, '#' the decimal separator.
void typeKey(QLineEdit *field, QChar key, const QString &separator) {
    // keyClick takes a single Latin-1 character here, so the separator must be one too. Passing it
    // in lets the same key sequence run under any setting.
    if (key == QLatin1Char('\b'))
        QTest::keyClick(field, Qt::Key_Backspace);
    else if (key == QLatin1Char('#'))
        QTest::keyClick(field, separator.at(0).toLatin1());
    else
        QTest::keyClick(field, key.toLatin1());
}

// Replaces whatever a field holds by typing, as a user would.
void retype(QLineEdit *field, const QString &text) {
    // Goes through key events, not setText, so the field sees the same steps as from a keyboard.
    // Selecting all first makes one Delete enough, whatever the length.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// The separator this process's settings give, a full stop when none.
QString systemSeparator() {
    // Works out the expected separator without asking the window, so typedSeparator compares two
    // separate answers.
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? QStringLiteral(".") : point;
}

// "name=text" of each of the 36 boxes of the value grid.
QStringList allTexts(const TForm1 &w) {
    // With the name in each entry, a failed comparison tells which box changed, and withText can
    // find the entry to alter.
    QStringList texts;
    for (const auto &row : w.slotRows())
        for (QLineEdit *e : {row.originalDecimal, row.newDecimal, row.originalHex, row.newHex})
            texts << e->objectName() + QLatin1Char('=') + e->text();
    return texts;
}

// Works on its own copy, so the list taken before stays usable and calls can be nested for two
// changes. The equals sign belongs to the match: without it, Edit3 would also hit Edit30 and
// Edit34.
QStringList withText(QStringList texts, const QString &name, const QString &text) {
    for (QString &entry : texts)
        if (entry.startsWith(name + QLatin1Char('=')))
            entry = name + QLatin1Char('=') + text;
    return texts;
}

} // namespace

// Most tests use one row of the grid: they change the new decimal field and look at the hex field
// beside it and at the number of error boxes. BEEF in a hex field marks that no conversion has
// replaced it.
class ValueEditorTest : public QObject, public WindowFixture {
    Q_OBJECT

    static QLineEdit *decimal(const TForm1 &w, int slot) { return w.slotRows()[slot].newDecimal; }
    // Slots count from 0 to kSlotCount - 1; neither helper checks the range.
    static QLineEdit *hex(const TForm1 &w, int slot) { return w.slotRows()[slot].newHex; }

private slots:
    // A fresh setting for each data row, so clipboard, typing and setText rows do not build on one
    // another.
    void init() { QVERIFY(enter()); }
    void cleanup() { leave(); }

    // Both lists need one entry for each key, a backspace included, because the test reads them
    // with the index of the key.
    void typing_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("hexAfterEachKey");
        // Running totals, not boxes per key. For "12#5\b\b3" they are 0, 0, 1, 2, 3, 3, 3: keys
        // three to five each leave a separator in the text and bring a box.
        QTest::addColumn<QList<int>>("boxesAfterEachKey");
        QTest::addColumn<QString>("finalText");
        // clang-format off
        QTest::newRow("1234") << "1234"
            << QStringList{"0001", "000C", "007B", "04D2"} << QList<int>{0, 0, 0, 0} << "1234";
        // The hex text is padded to four digits but grows when the number needs more: 7000 gives
        // 1B58 and 70000 gives 11170.
        QTest::newRow("70000 not cut to four digits") << "70000"
            << QStringList{"0007", "0046", "02BC", "1B58", "11170"} << QList<int>{0, 0, 0, 0, 0}
            << "70000";
        // The editor sets no limit at 16 bits: one more digit after FFFF gives 655350, which is
        // 9FFF6, without a box.
        QTest::newRow("65535 then 0") << "655350"
            << QStringList{"0006", "0041", "028F", "1999", "FFFF", "9FFF6"}
            << QList<int>{0, 0, 0, 0, 0, 0} << "655350";
        // No octal reading: 0010 is ten and gives 000A.
        QTest::newRow("leading zeros are decimal") << "0010"
            << QStringList{"0000", "0000", "0001", "000A"} << QList<int>{0, 0, 0, 0} << "0010";
        // An emptied field runs no conversion and brings no box, so the hex text of the last
        // number remains.
        QTest::newRow("backspace to empty keeps the hex") << "1\b"
            << QStringList{"0001", "0001"} << QList<int>{0, 0} << "";
        // Each deletion converts again: back at 1 the hex is 0001, and the 5 makes it 15, or 000F.
        QTest::newRow("backspace then another digit") << "12\b5"
            << QStringList{"0001", "000C", "0001", "000F"} << QList<int>{0, 0, 0, 0} << "15";
        // The tenth digit makes 2147483648, one above the largest signed 32-bit number. That
        // brings the only box and leaves the hex at CCCCCCC. Backspace returns to 214748364, whose
        // hex is the same, and the 7 then gives the largest value that fits.
        QTest::newRow("beyond the signed 32-bit range") << "2147483648\b7"
            << QStringList{"0002", "0015", "00D6", "0863", "53E2", "346DC", "20C49B", "147AE14",
                           "CCCCCCC", "CCCCCCC", "CCCCCCC", "7FFFFFFF"}
            << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1} << "2147483647";
        // Every change while the separator is in the text brings the box again.
        QTest::newRow("separator after 12") << "12#5\b\b3"
            << QStringList{"0001", "000C", "000C", "000C", "000C", "000C", "007B"}
            << QList<int>{0, 0, 1, 2, 3, 3, 3} << "123";
        // A lone separator cannot be converted, so there is a box while the hex stays empty as at
        // the start. Deleting it leaves an empty text, which brings no second box.
        QTest::newRow("separator first") << "#\b7"
            << QStringList{"", "", "0007"} << QList<int>{1, 1, 1} << "7";
        // clang-format on
    }
    // Compares after every single key, so a wrong state that a later key would repair is still
    // caught.
    void typing() {
        QFETCH(QString, keys);
        QFETCH(QStringList, hexAfterEachKey);
        QFETCH(QList<int>, boxesAfterEachKey);
        QFETCH(QString, finalText);
        TForm1 w(&dialogs_);
        // Taken from the window, so that the rows with a separator hold under whatever setting the
        // test runs.
        const QString sep = w.decimalSeparator();
        QString typed;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            typeKey(w.Edit12, keys[i], sep);
            // The expected text is kept in step with the field. Removing the last character is
            // right because the cursor stays at the end in all these rows.
            if (keys[i] == QLatin1Char('\b'))
                typed.chop(1);
            else
                typed += keys[i] == QLatin1Char('#') ? sep : QString(keys[i]);
            // Counted from 1, to name the failing key of the sequence.
            const QByteArray where = "after key " + QByteArray::number(i + 1);
            QVERIFY2(w.Edit12->text() == typed, where.constData());
            QVERIFY2(w.Edit4->text() == hexAfterEachKey[i],
                     (where + ": " + w.Edit4->text().toUtf8()).constData());
            QVERIFY2(dialogs_.errors.size() == boxesAfterEachKey[i], where.constData());
            // Each box names the text that is no whole number.
            if (i > 0 ? boxesAfterEachKey[i] > boxesAfterEachKey[i - 1] : boxesAfterEachKey[i] > 0)
                QVERIFY2(dialogs_.errors.last().contains(typed),
                         qPrintable(dialogs_.errors.last()));
        }
        // The replacement changes a string in place, so it is made on a copy of the fetched text.
        QCOMPARE(w.Edit12->text(), QString(finalText).replace(QLatin1Char('#'), sep));
        QVERIFY(dialogs_.messages.isEmpty());
    }

    // Keys on a field set to 1234 (hex 04D2), the cursor at the end; the
    // hex field then holds BEEF, which stays unless a handler converts.
    void keys_data() {
        // The key events are built here and played back later, so a row can mix characters,
        // editing keys and modifiers.
        QTest::addColumn<QTestEventList>("events");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hexText");
        // For keys that are named and not typed, each with its own modifiers.
        const auto keys =
            [](std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list) {
                QTestEventList events;
                for (const auto &[key, modifiers] : list)
                    events.addKeyClick(key, modifiers);
                return events;
            };
        // For typed characters, all with the same modifiers, up to the terminating zero of the
        // string.
        const auto chars = [](const char *typed, Qt::KeyboardModifiers modifiers = {}) {
            QTestEventList events;
            for (const char *c = typed; *c; ++c)
                events.addKeyClick(*c, modifiers);
            return events;
        };
        const Qt::KeyboardModifiers none;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        // clang-format off
        // Dropped: the text stays, no handler runs.
        QTest::newRow("minus")             << chars("-")                        << "1234" << "BEEF";
        // The conversion itself would take a leading plus, as the setText rows show. It is the key
        // filter that stops it here.
        QTest::newRow("plus")              << chars("+")                        << "1234" << "BEEF";
        // Hex digits and the x of a prefix are letters like any other to the filter: typing into
        // these fields is decimal only.
        QTest::newRow("letters")           << chars("aXxFf")                    << "1234" << "BEEF";
        // Dropped when typed, though a pasted $1F does convert.
        QTest::newRow("hex prefix $")      << chars("$")                        << "1234" << "BEEF";
        QTest::newRow("blank")             << chars(" ")                        << "1234" << "BEEF";
        QTest::newRow("other punctuation") << chars("/;'e")                     << "1234" << "BEEF";
        // Neither Enter nor Escape counts as a change, so the marked hex text survives.
        QTest::newRow("Enter")             << keys({{Qt::Key_Return, none}})    << "1234" << "BEEF";
        QTest::newRow("keypad Enter")      << keys({{Qt::Key_Enter, none}})     << "1234" << "BEEF";
        QTest::newRow("Escape")            << keys({{Qt::Key_Escape, none}})    << "1234" << "BEEF";
        QTest::newRow("keypad minus")      << chars("-", Qt::KeypadModifier)    << "1234" << "BEEF";
        QTest::newRow("Shift+minus")       << chars("_", Qt::ShiftModifier)     << "1234" << "BEEF";
        // A character typed with Alt (or AltGr as Ctrl+Alt) held is still a
        // typed character, and QLineEdit would insert it.
        QTest::newRow("Alt+minus")         << chars("-", Qt::AltModifier)       << "1234" << "BEEF";
        QTest::newRow("Alt+letter")        << chars("a", Qt::AltModifier)       << "1234" << "BEEF";
        QTest::newRow("Ctrl+Alt+minus")    << chars("-", ctrl | Qt::AltModifier) << "1234" << "BEEF";
        QTest::newRow("Meta+minus")        << chars("-", Qt::MetaModifier)      << "1234" << "BEEF";
        // Passed: digits, editing, moving and shortcuts keep working.
        QTest::newRow("digit")        << chars("5")                      << "12345" << "3039";
        // The keypad modifier does not turn a digit into something else for the filter.
        QTest::newRow("keypad digit") << chars("5", Qt::KeypadModifier)  << "12345" << "3039";
        QTest::newRow("Backspace")    << keys({{Qt::Key_Backspace, none}}) << "123" << "007B";
        // From the start of 1234 Delete takes the 1; 234 is 00EA.
        QTest::newRow("Home, Delete")
            << keys({{Qt::Key_Home, none}, {Qt::Key_Delete, none}}) << "234" << "00EA";
        // Two steps left from the end puts the cursor between 2 and 3, so Delete removes the 3.
        QTest::newRow("Left, Left, Delete")
            << keys({{Qt::Key_Left, none}, {Qt::Key_Left, none}, {Qt::Key_Delete, none}})
            << "124" << "007C";
        // Typed in the middle, the 9 goes before the 4: 12394 is 306A. The filter must not move
        // the cursor to the end.
        QTest::newRow("Left, digit")
            << keys({{Qt::Key_Left, none}, {Qt::Key_9, none}}) << "12394" << "306A";
        QTest::newRow("Home, digit")
            << keys({{Qt::Key_Home, none}, {Qt::Key_5, none}}) << "51234" << "C822";
        // End takes back the move of Home, so the digit is appended again.
        QTest::newRow("Home, End, digit")
            << keys({{Qt::Key_Home, none}, {Qt::Key_End, none}, {Qt::Key_5, none}})
            << "12345" << "3039";
        // After one step right, Backspace removes the first digit, the same result as Home and
        // Delete.
        QTest::newRow("Home, Right, Backspace")
            << keys({{Qt::Key_Home, none}, {Qt::Key_Right, none}, {Qt::Key_Backspace, none}})
            << "234" << "00EA";
        // The digit replaces the selection, so the field goes from 1234 to 7 and not to 12347.
        QTest::newRow("Ctrl+A, digit")
            << keys({{Qt::Key_A, ctrl}, {Qt::Key_7, none}}) << "7" << "0007";
        // The cursor starts at the end, so Shift+Home selects the whole number.
        QTest::newRow("Shift+Home, digit")
            << keys({{Qt::Key_Home, Qt::ShiftModifier}, {Qt::Key_8, none}}) << "8" << "0008";
        QTest::newRow("Ctrl+A, Backspace keeps the hex")
            << keys({{Qt::Key_A, ctrl}, {Qt::Key_Backspace, none}}) << "" << "BEEF";
        // Cutting empties the field just as deleting does: no conversion and no box.
        QTest::newRow("Ctrl+A, Ctrl+X keeps the hex")
            << keys({{Qt::Key_A, ctrl}, {Qt::Key_X, ctrl}}) << "" << "BEEF";
        // The paste turns an empty field into 1234 again. That is a change, so the mark gives way
        // to 04D2.
        QTest::newRow("Ctrl+A, Ctrl+X, Ctrl+V")
            << keys({{Qt::Key_A, ctrl}, {Qt::Key_X, ctrl}, {Qt::Key_V, ctrl}}) << "1234" << "04D2";
        // Undo changes the text as well and runs the handler. The hex is therefore 04D2 again and
        // not the mark, which the first digit had already replaced.
        QTest::newRow("digit, Ctrl+Z")
            << keys({{Qt::Key_5, none}, {Qt::Key_Z, ctrl}}) << "1234" << "04D2";
        // clang-format on
    }
    // Plays the events into the field without showing the window: they are sent straight to the
    // widget and need no focus.
    void keys() {
        QFETCH(QTestEventList, events);
        QFETCH(QString, text);
        QFETCH(QString, hexText);
        TForm1 w(&dialogs_);
        w.Edit14->setText(QStringLiteral("1234"));
        // Shows that the two fields belong together before the mark goes in. Otherwise a hex field
        // that never follows would pass all the rows of dropped keys.
        QCOMPARE(w.Edit6->text(), QStringLiteral("04D2"));
        w.Edit6->setText(QStringLiteral("BEEF"));
        events.simulate(w.Edit14);
        QCOMPARE(w.Edit14->text(), text);
        QCOMPARE(w.Edit6->text(), hexText);
        // A dropped key is silent, and none of the keys that pass leaves a text that cannot be
        // converted.
        QCOMPARE(dialogs_.errors.size(), 0);
        QVERIFY(dialogs_.messages.isEmpty());
    }

    // The separator that does not count here is dropped like any other key.
    void otherSeparatorDropped() {
        // Picks the comma or the full stop, whichever the window does not use. The one in use
        // would pass the filter and bring a box.
        TForm1 w(&dialogs_);
        const QString other =
            w.decimalSeparator() == QLatin1String(",") ? QStringLiteral(".") : QStringLiteral(",");
        QTest::keyClicks(w.Edit16, QStringLiteral("12") + other);
        QCOMPARE(w.Edit16->text(), QStringLiteral("12"));
        QCOMPARE(w.Edit8->text(), QStringLiteral("000C"));
        QCOMPARE(dialogs_.errors.size(), 0);
    }

    // Needs a shown and active window, because keyboard focus moves only there.
    void tabMovesFocusAndSelects() {
        TForm1 w(&dialogs_);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Edit12->setText(QStringLiteral("1234"));
        // Starts one field before Edit12 so that Tab, and not setFocus, is what enters it.
        w.Edit11->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.Edit12);
        // Reached by Tab, the whole text is selected: a digit replaces it.
        QCOMPARE(w.Edit12->selectedText(), QStringLiteral("1234"));
        // 9 and not 12349: the selection made by Tab was replaced.
        QTest::keyClick(w.Edit12, Qt::Key_9);
        QCOMPARE(w.Edit12->text(), QStringLiteral("9"));
        QCOMPARE(w.Edit4->text(), QStringLiteral("0009"));
        QTest::keyClick(w.Edit12, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.Edit13);
        // Shift+Tab reaches a widget as the Backtab key with Shift held, so it is sent in that
        // form.
        QTest::keyClick(w.Edit13, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), w.Edit12);
        // Moving through the fields leaves their texts alone.
        QCOMPARE(w.Edit12->text(), QStringLiteral("9"));
        QCOMPARE(dialogs_.errors.size(), 0);
    }

    // Paste is not typing: it passes unfiltered and runs the handler; only
    // the line breaks of a one-line box are dropped.
    void clipboard_data() {
        // The column kept is what the field holds after the paste, which differs from the
        // clipboard only by the line breaks.
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("hexText");
        QTest::addColumn<int>("boxes");
        QTest::newRow("digits") << "1234"
                                << "1234"
                                << "04D2" << 0;
        // A minus passes here although the key filter would drop it. Negative numbers show as
        // 32-bit two's complement, so -5 is FFFFFFFB.
        QTest::newRow("negative") << "-5"
                                  << "-5"
                                  << "FFFFFFFB" << 0;
        QTest::newRow("hex prefix") << "$1F"
                                    << "$1F"
                                    << "001F" << 0;
        // The text stays in the field even though it does not convert; one box comes and the hex
        // field is left alone.
        QTest::newRow("letters") << "abc"
                                 << "abc"
                                 << "BEEF" << 1;
        // A copied cell ends in a line break. If the break stayed in the text, the number could
        // not be relied on to convert.
        QTest::newRow("spreadsheet cell") << "300\n"
                                          << "300"
                                          << "012C" << 0;
        QTest::newRow("CR LF around") << "\r\n300\r\n"
                                      << "300"
                                      << "012C" << 0;
        // The pieces around a break are joined, not cut at the first one: 3, 0 and 0 become 300,
        // which is 012C.
        QTest::newRow("break inside") << "3\r0\n0"
                                      << "300"
                                      << "012C" << 0;
    }
    // Pastes once into an empty field, checks text, hex and boxes, then copies the text out again.
    void clipboard() {
        QFETCH(QString, clipboard);
        QFETCH(QString, kept);
        QFETCH(QString, hexText);
        QFETCH(int, boxes);
        TForm1 w(&dialogs_);
        // Marks the hex field that belongs to Edit36, so a failed conversion can be told from one
        // that wrote a value.
        w.Edit30->setText(QStringLiteral("BEEF"));
        QApplication::clipboard()->setText(clipboard);
        QTest::keyClick(w.Edit36, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w.Edit36->text(), kept);
        QCOMPARE(w.Edit30->text(), hexText);
        QCOMPARE(dialogs_.errors.size(), boxes);

        // Copy out of a field works too.
        QApplication::clipboard()->clear();
        QTest::keyClick(w.Edit36, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(w.Edit36, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), kept);
    }

    // Every one-line box drops pasted line breaks, the path and ID boxes too.
    void pasteIntoAnyBox() {
        // Asks the window for its line edits instead of naming them, so a box added later is
        // covered without a change here.
        TForm1 w(&dialogs_);
        for (QLineEdit *box : w.findChildren<QLineEdit *>()) {
            // Emptied so that the pasted 7 is all the box can hold afterwards.
            box->clear();
            QApplication::clipboard()->setText(QStringLiteral("7\n"));
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(box->text(), QStringLiteral("7"));
        }
    }

    // Text committed by an input method (dead keys, compose) is filtered
    // like typed text; its pre-edit text is left alone.
    void inputMethodCommit_data() {
        // The commit string goes in as a whole, and the filter takes out single characters.
        QTest::addColumn<QString>("commit");
        QTest::addColumn<QString>("kept");
        QTest::newRow("digits") << "12"
                                << "12";
        // One bad character does not cost the rest: the minus goes and the 5 stays.
        QTest::newRow("minus dropped") << "-5"
                                       << "5";
        QTest::newRow("letters dropped") << "a1b"
                                         << "1";
        QTest::newRow("all dropped") << "xyz"
                                     << "";
    }
    // An input method delivers its text in an event of its own and not as key presses, so the key
    // filter alone would not see it.
    void inputMethodCommit() {
        QFETCH(QString, commit);
        QFETCH(QString, kept);
        TForm1 w(&dialogs_);
        w.Edit12->clear();
        // Built without pre-edit text, so the event carries the commit string only.
        QInputMethodEvent event;
        event.setCommitString(commit);
        QApplication::sendEvent(w.Edit12, &event);
        QCOMPARE(w.Edit12->text(), kept);
        // The dropped characters never reached the text, so no conversion failed over them.
        QCOMPARE(dialogs_.errors.size(), 0);
    }

    // Texts set by code (Load, Import) arrive unfiltered.
    void setTextFromCode_data() {
        // Shows what the conversion accepts when no filter stands before it. A row with BEEF
        // expects no new hex text, with a box for a bad text and without one for an empty text.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hexText"); // BEEF: the handler left the field alone
        QTest::addColumn<int>("boxes");
        // 4660 is 1234 in hex, so a decimal text copied across unconverted would not pass.
        QTest::newRow("number") << "4660"
                                << "1234" << 0;
        // Zero is a number like any other and replaces the mark, unlike the empty text.
        QTest::newRow("zero") << "0"
                              << "0000" << 0;
        // One above the 16-bit range, and the hex simply takes a fifth digit.
        QTest::newRow("65536") << "65536"
                               << "10000" << 0;
        QTest::newRow("-1") << "-1"
                            << "FFFFFFFF" << 0;
        // The lowest signed 32-bit number still converts; its bit pattern is 80000000.
        QTest::newRow("-2147483648") << "-2147483648"
                                     << "80000000" << 0;
        QTest::newRow("2147483647") << "2147483647"
                                    << "7FFFFFFF" << 0;
        // One too many for a signed 32-bit number: a box, and not a value that has wrapped round.
        QTest::newRow("2147483648") << "2147483648"
                                    << "BEEF" << 1;
        QTest::newRow("plus sign") << "+7"
                                   << "0007" << 0;
        // Blanks are skipped before the number only. The next row has one after it and fails.
        QTest::newRow("blanks before") << "  42"
                                       << "002A" << 0;
        QTest::newRow("blank after") << "42 "
                                     << "BEEF" << 1;
        QTest::newRow("dollar hex") << "$1F"
                                    << "001F" << 0;
        QTest::newRow("0x hex") << "0x1f"
                                << "001F" << 0;
        // The sign may stand before a hex prefix: minus 16 is FFFFFFF0.
        QTest::newRow("minus dollar hex") << "-$10"
                                          << "FFFFFFF0" << 0;
        // This and the comma in the next row both fail whatever the separator setting is, because
        // only whole numbers convert.
        QTest::newRow("full stop") << "12.5"
                                   << "BEEF" << 1;
        QTest::newRow("comma") << "12,5"
                               << "BEEF" << 1;
        QTest::newRow("letters") << "abc"
                                 << "BEEF" << 1;
        QTest::newRow("Cyrillic") << "сто"
                                  << "BEEF" << 1;
        QTest::newRow("lone sign") << "-"
                                   << "BEEF" << 1;
        // Blanks alone are not treated as empty: they reach the conversion and fail there.
        QTest::newRow("blanks only") << "   "
                                     << "BEEF" << 1;
        QTest::newRow("empty") << ""
                               << "BEEF" << 0;
    }
    // Sets one text from code, checks the outcome, then sets a good one to show that the failure
    // left nothing behind.
    void setTextFromCode() {
        QFETCH(QString, text);
        QFETCH(QString, hexText);
        QFETCH(int, boxes);
        TForm1 w(&dialogs_);
        // Makes each row a real change. The empty text would otherwise equal the empty field and
        // run no handler.
        w.Edit26->setText(QStringLiteral("1"));
        w.Edit20->setText(QStringLiteral("BEEF"));
        bool thrown = false;
        try {
            w.Edit26->setText(text);
        } catch (...) {
            thrown = true;
        }
        QVERIFY(!thrown); // a failure ends only the handler; the caller goes on
        QCOMPARE(w.Edit26->text(), text);
        QCOMPARE(w.Edit20->text(), hexText);
        QCOMPARE(dialogs_.errors.size(), boxes);
        // The rows that fail bring one box, which must quote the text that could not be converted.
        if (boxes)
            QVERIFY2(dialogs_.errors[0].contains(text), qPrintable(dialogs_.errors[0]));

        // The caller goes on, and the next setting works as before.
        w.Edit26->setText(QStringLiteral("255"));
        QCOMPARE(w.Edit20->text(), QStringLiteral("00FF"));
        QCOMPARE(dialogs_.errors.size(), boxes);
    }

    // The handler hangs on a change of text, not on the call of setText. Import relies on this to
    // leave the hex of equal lines alone.
    void sameTextRunsNothing() {
        TForm1 w(&dialogs_);
        w.Edit28->setText(QStringLiteral("abc"));
        QCOMPARE(dialogs_.errors.size(), 1); // one handler, one box
        // The text still cannot be converted, but it is no new text, so there is no second box.
        w.Edit28->setText(QStringLiteral("abc"));
        QCOMPARE(dialogs_.errors.size(), 1);

        w.Edit28->setText(QStringLiteral("42"));
        QCOMPARE(w.Edit22->text(), QStringLiteral("002A"));
        // A hex text typed by hand survives setting the same decimal text.
        retype(w.Edit22, QStringLiteral("1a2b"));
        QCOMPARE(w.Edit22->text(), QStringLiteral("1a2b"));
        w.Edit28->setText(QStringLiteral("42"));
        QCOMPARE(w.Edit22->text(), QStringLiteral("1a2b"));
        QCOMPARE(w.Edit28->text(), QStringLiteral("42")); // nothing goes from hex to decimal
        QCOMPARE(dialogs_.errors.size(), 1);
    }

    // 1A2B in the hex column means that the text typed by hand stayed, because the decimal text
    // could not be converted.
    void doubleClick_data() {
        QTest::addColumn<QString>("decimalText");
        QTest::addColumn<QString>("hexText");
        QTest::addColumn<int>("boxes");
        QTest::newRow("100") << "100"
                             << "0064" << 0;
        QTest::newRow("70000") << "70000"
                               << "11170" << 0;
        QTest::newRow("-1") << "-1"
                            << "FFFFFFFF" << 0;
        // A double-click asks for a conversion outright, so an empty decimal field brings a box
        // here, while emptying the field by editing brings none.
        QTest::newRow("empty decimal field") << ""
                                             << "1A2B" << 1;
        QTest::newRow("letters") << "abc"
                                 << "1A2B" << 1;
        // The trailing comma is enough to make 12 no whole number.
        QTest::newRow("separator") << "12,"
                                   << "1A2B" << 1;
    }
    // The double-click derives the hex text again from the decimal field beside it and leaves that
    // field as it is.
    void doubleClick() {
        QFETCH(QString, decimalText);
        QFETCH(QString, hexText);
        QFETCH(int, boxes);
        TForm1 w(&dialogs_);
        w.Edit38->setText(decimalText);
        // Has to follow the setText above, whose handler would replace the typed hex.
        retype(w.Edit32, QStringLiteral("1A2B"));
        QCOMPARE(w.Edit32->text(), QStringLiteral("1A2B"));
        // The bad texts already brought a box when they were set. Only those of the double-click
        // are to be counted.
        dialogs_.clear();
        QTest::mouseDClick(w.Edit32, Qt::LeftButton);
        QCOMPARE(w.Edit32->text(), hexText);
        QCOMPARE(w.Edit38->text(), decimalText);
        QCOMPARE(dialogs_.errors.size(), boxes);
    }

    // Each of the nine new decimal fields filters keys and drives its own
    // hex field; each hex field re-derives from its own decimal field.
    void nineRows_data() {
        // Ties slot number, decimal field and hex field together, so a row wired to a neighbour's
        // field is noticed.
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("decimalName");
        QTest::addColumn<QString>("hexName");
        // clang-format off
        QTest::newRow("CameraX")   << 0 << "Edit12" << "Edit4";
        QTest::newRow("CameraY")   << 1 << "Edit14" << "Edit6";
        QTest::newRow("CameraZ")   << 2 << "Edit16" << "Edit8";
        QTest::newRow("LookX")     << 3 << "Edit24" << "Edit18";
        QTest::newRow("LookY")     << 4 << "Edit26" << "Edit20";
        QTest::newRow("LookZ")     << 5 << "Edit28" << "Edit22";
        QTest::newRow("WheelTurn") << 6 << "Edit36" << "Edit30";
        QTest::newRow("WheelTilt") << 7 << "Edit38" << "Edit32";
        QTest::newRow("Binocular") << 8 << "Edit40" << "Edit34";
        // clang-format on
    }
    // Checks the wiring twice, by typing and by double-click, each time making sure that no other
    // row moves.
    void nineRows() {
        QFETCH(int, slot);
        QFETCH(QString, decimalName);
        QFETCH(QString, hexName);
        TForm1 w(&dialogs_);
        // slotRows() is compared with the names first. After that the fields are looked up by
        // name, so the rest does not lean on the table under test.
        QCOMPARE(decimal(w, slot)->objectName(), decimalName);
        QCOMPARE(hex(w, slot)->objectName(), hexName);
        auto *field = w.findChild<QLineEdit *>(decimalName);
        auto *hexField = w.findChild<QLineEdit *>(hexName);

        const QStringList before = allTexts(w);
        // The minus, the letter and the blank are dropped, which leaves 255, or 00FF.
        QTest::keyClicks(field, QStringLiteral("2-5a 5"));
        QCOMPARE(field->text(), QStringLiteral("255"));
        QCOMPARE(hexField->text(), QStringLiteral("00FF"));
        // No other box changed.
        QCOMPARE(allTexts(w), withText(withText(before, decimalName, QStringLiteral("255")),
                                       hexName, QStringLiteral("00FF")));

        // All nine hex fields get the mark, so a double-click that reached more than its own row
        // would show.
        for (int i = 0; i < int(cams::kSlotCount); ++i)
            hex(w, i)->setText(QStringLiteral("BEEF"));
        QTest::mouseDClick(hexField, Qt::LeftButton);
        for (int i = 0; i < int(cams::kSlotCount); ++i)
            QCOMPARE(hex(w, i)->text(),
                     i == slot ? QStringLiteral("00FF") : QStringLiteral("BEEF"));
        QCOMPARE(dialogs_.errors.size(), 0);
    }

    // Original fields take any typing and change nothing else.
    void originalFieldsAreInert() {
        // The typed text has a minus and a letter, which a new decimal field would drop. Finding
        // it complete shows that no filter works here.
        TForm1 w(&dialogs_);
        for (const auto &row : w.slotRows()) {
            for (QLineEdit *e : {row.originalDecimal, row.originalHex}) {
                // Taken again for each box, since the boxes before it already hold the typed text.
                const QStringList before = allTexts(w);
                QTest::keyClicks(e, QStringLiteral("-7a"));
                QCOMPARE(e->text(), QStringLiteral("-7a"));
                QCOMPARE(allTexts(w), withText(before, e->objectName(), QStringLiteral("-7a")));
            }
        }
        QCOMPARE(dialogs_.errors.size(), 0);
    }

    // Run on its own in a child process under other settings (see below);
    // here it checks the settings this process has.
    void typedSeparator() {
        // The variable is set by separatorFromSettings for its child process. Run directly, the
        // test falls back to the settings of its own process.
        const QString expected = qEnvironmentVariableIsSet("CAMS_EXPECT_SEPARATOR")
                                     ? qEnvironmentVariable("CAMS_EXPECT_SEPARATOR")
                                     : systemSeparator();
        TForm1 w(&dialogs_);
        QCOMPARE(w.decimalSeparator(), expected);
        QTest::keyClicks(w.Edit40, QStringLiteral("12"));
        // The separator passes the filter but makes the text no whole number, so there is a box
        // and the hex stays at 000C from the 12.
        QTest::keyClick(w.Edit40, expected.at(0).toLatin1());
        QCOMPARE(w.Edit40->text(), QStringLiteral("12") + expected);
        QCOMPARE(w.Edit34->text(), QStringLiteral("000C"));
        QCOMPARE(dialogs_.errors.size(), 1);
        QVERIFY2(dialogs_.errors[0].contains(QStringLiteral("12") + expected),
                 qPrintable(dialogs_.errors[0]));

        // An announced change of the settings reads them again; the
        // settings themselves are unchanged here, so is the separator.
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(qApp, &change);
        QCOMPARE(w.decimalSeparator(), expected);
        // Back at 12 the text converts without a box. Typing the separator again brings the second
        // one, so it still passes the filter after the event.
        QTest::keyClick(w.Edit40, Qt::Key_Backspace);
        QTest::keyClick(w.Edit40, expected.at(0).toLatin1());
        QCOMPARE(w.Edit40->text(), QStringLiteral("12") + expected);
        QCOMPARE(dialogs_.errors.size(), 2);
    }

    // A settings change announced while the editor runs is taken up at once;
    // settings without a separator fall back to the full stop.
    void separatorFollowsLocaleChange() {
        // systemDecimalPoint is static and shared by all windows of the process, so it is kept
        // here and put back at the end for the tests that follow.
        const auto original = TForm1::systemDecimalPoint;
        // Replaced before the window is made, so that it starts with the full stop whatever the
        // system says.
        TForm1::systemDecimalPoint = [] { return QStringLiteral("."); };
        TForm1 w(&dialogs_);
        QCOMPARE(w.decimalSeparator(), QStringLiteral("."));

        TForm1::systemDecimalPoint = [] { return QStringLiteral(","); };
        QEvent change(QEvent::LocaleChange);
        // sendEvent returns after the event has been handled, so the new separator can be checked
        // at once.
        QCoreApplication::sendEvent(qApp, &change);
        QCOMPARE(w.decimalSeparator(), QStringLiteral(","));
        // The full stop is now dropped and the comma kept, which leaves "12," and one box, brought
        // by the comma.
        QTest::keyClicks(w.Edit12, QStringLiteral("1.2,"));
        QCOMPARE(w.Edit12->text(), QStringLiteral("12,"));
        QCOMPARE(dialogs_.errors.size(), 1);

        // An empty answer must not become the separator, because the window would then have no
        // character to let through.
        TForm1::systemDecimalPoint = [] { return QString(); };
        QCoreApplication::sendEvent(qApp, &change);
        QCOMPARE(w.decimalSeparator(), QStringLiteral("."));
        TForm1::systemDecimalPoint = original;
    }

    // Each row sets one variable for the child process and names the separator expected from it.
    void separatorFromSettings_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("separator");
        // clang-format off
        QTest::newRow("C")                   << "LC_ALL"     << "C"           << ".";
        QTest::newRow("Russian")             << "LC_ALL"     << "ru_RU.UTF-8" << ",";
        QTest::newRow("English")             << "LC_ALL"     << "en_US.UTF-8" << ".";
        // LC_NUMERIC changes the number format only, so this row shows that the separator follows
        // that part and not the general language.
        QTest::newRow("German numbers only") << "LC_NUMERIC" << "de_DE.UTF-8" << ",";
        // clang-format on
    }
    // The locale comes from the environment the process was started with, so each row starts this
    // same program again and has it run typedSeparator alone.
    void separatorFromSettings() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, separator);
#ifdef _WIN32
        QSKIP("Not on Windows: the separator comes from the regional settings there, not from "
              "LC_ALL or LC_NUMERIC");
#endif
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL takes precedence over LC_NUMERIC, so an inherited one would decide the last row.
        // Both go before the variable of the row is set.
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_NUMERIC"));
        // A plain base for everything the row does not set, independent of the account running the
        // test.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(variable, value);
        env.insert(QStringLiteral("CAMS_EXPECT_SEPARATOR"), separator);
        // The child opens no window on a real display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess child;
        child.setProcessEnvironment(env);
        // Error output is merged in, so a failure message below shows all the child wrote.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(dirPath());
        // Given the name of a test function, a Qt Test program runs that one only. This keeps the
        // child from starting children of its own.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("typedSeparator")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        // An exit code of 0 also comes from a skipped test. The PASS line proves that the check
        // really ran, and it depends on the blanks of Qt Test's plain text output.
        QVERIFY2(output.contains("PASS   : ValueEditorTest::typedSeparator()"), output.constData());
    }
};

// The widgets and the clipboard need the application object that this main() creates before the
// tests run.
QTEST_MAIN(ValueEditorTest)
#include "tst_valueeditor.moc"
