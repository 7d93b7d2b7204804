/*
 * Tests how camera presets are stored as text files of nine lines, one per slot. Table rows supply
 * bytes or texts, the tests put them through export and import or pass them in memory, and the
 * lines returned or the error thrown are compared. Files live in a temporary directory that is
 * replaced before each test and each table row, so no row sees another's files. Many refusals are
 * compared by their Russian text, so a change of wording has to be made here too.
 */
#include "presets.h"

#include "camerafiles.h"
#include "lines.h"

#include <QtTest>

#include <functional>
#include <random>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

// Qt Test finds the tests through the private slots and fills a table from the slot with the same
// name plus _data. Renaming one of such a pair alone leaves the test without its rows.
class TestPresetFiles : public QObject {
    Q_OBJECT

private slots:
    void init();

    void export_bytes_data();
    void export_bytes();
    void export_ontoExistingFile();
    void export_failureKeepsFile();
    void export_refusesLineBreaks_data();
    void export_refusesLineBreaks();
    void import_data();
    void import();
    void import_roundTrip();
    void import_roundTripCyrillicPath();
    void import_missingLines_data();
    void import_missingLines();
    void import_missingFile();
    void presetFromText_data();
    void presetFromText();

private:
    QString path(const QString &name) const { return dir_->filePath(name); }
    QString makeFile(const QString &name, const QByteArray &bytes) const;

    std::unique_ptr<QTemporaryDir> dir_;
};

using testfiles::messageOf;
using testfiles::readAll;
using testfiles::withZero;

namespace {

Lines nineNumbers() {
    Lines l;
    for (int i = 1; i <= 9; ++i)
        l.push_back(std::to_string(i));
    return l;
}

// The list needs at least kPresetLines entries, as copy_n reads that many without a check; entries
// past them are left out.
std::array<std::string, cams::kPresetLines> toArray(const Lines &l) {
    std::array<std::string, cams::kPresetLines> a;
    std::copy_n(l.begin(), a.size(), a.begin());
    return a;
}

} // namespace

// WriteOnly empties a file that already exists. A failure ends the whole run with qFatal, since
// QVERIFY returns without a value and can't be used in a function that returns a QString.
QString TestPresetFiles::makeFile(const QString &name, const QByteArray &bytes) const {
    const QString p = path(name);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot prepare %s", qPrintable(p));
    return p;
}

void TestPresetFiles::init() {
    // The new directory is made before the old one is destroyed, and destroying a QTemporaryDir
    // deletes its files.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestPresetFiles::export_bytes_data() {
    QTest::addColumn<Lines>("texts");
    QTest::addColumn<QByteArray>("bytes");

    // Nine empty fields still give nine breaks, 18 bytes: an empty slot keeps its line, so the
    // slots after it stay in place.
    QByteArray nineBreaks;
    for (int i = 0; i < 9; ++i)
        nineBreaks += "\r\n";
    QTest::newRow("nine empty fields") << Lines(9) << nineBreaks;
    QTest::newRow("one to nine") << nineNumbers()
                                 << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    // Export writes numbers, spaces and words byte for byte, with no check of range or form: 70000
    // doesn't fit 16 bits and is written all the same.
    QTest::newRow("texts as the fields hold them")
        << Lines{"65535", "", "12,", "-1", " 7", "abc", "70000", "0", "$1F"}
        << QByteArray("65535\r\n\r\n12,\r\n-1\r\n 7\r\nabc\r\n70000\r\n0\r\n$1F\r\n");
}

void TestPresetFiles::export_bytes() {
    QFETCH(Lines, texts);
    QFETCH(QByteArray, bytes);
    const QString file = path("front.cameras");
    cams::exportPreset(file, toArray(texts));
    QCOMPARE(readAll(file), bytes);
}

void TestPresetFiles::export_ontoExistingFile() {
    // The old content is far longer than the new: 1000 bytes against nine lines of three bytes
    // each (digit, CR, LF), or 27. Leftover bytes from a file not cut short would show in the
    // size.
    const QString file = makeFile("front.cameras", QByteArray(1000, 'z'));
    cams::exportPreset(file, toArray(nineNumbers()));
    QCOMPARE(QFileInfo(file).size(), 27);
    QCOMPARE(cams::importPreset(file), nineNumbers());
}

void TestPresetFiles::export_failureKeepsFile() {
    // A folder that already has the target name makes the export fail without a change of
    // permissions.
    QVERIFY(QDir(dir_->path()).mkdir("front.cameras"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             cams::exportPreset(path("front.cameras"), toArray(nineNumbers())));
    QVERIFY(QFileInfo(path("front.cameras")).isDir());
}

// A pasted line break would make a preset of ten lines, and Import would
// shift every later slot: the preset is refused, naming the slot.
void TestPresetFiles::export_refusesLineBreaks_data() {
    // slot is the 0-based index of the text replaced, title the name the message must give it.
    QTest::addColumn<int>("slot");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("title");
    QTest::newRow("LF") << 0 << QByteArray("300\n") << "Камера, ось X";
    QTest::newRow("CR") << 4 << QByteArray("\r12") << "Взгляд, ось Y";
    // The length 3 is passed because QByteArray would otherwise stop at the zero. The literal is
    // split so that the 2 isn't read as part of the octal escape.
    QTest::newRow("zero byte") << 8
                               << QByteArray("1\0"
                                             "2",
                                             3)
                               << "Бинокль";
}

void TestPresetFiles::export_refusesLineBreaks() {
    QFETCH(int, slot);
    QFETCH(QByteArray, text);
    QFETCH(QString, title);
    // The file exists beforehand, so the last check can tell a refusal that left it alone from one
    // that had already emptied it.
    const QString file = makeFile("front.cameras", "kept");
    auto texts = toArray(nineNumbers());
    texts[std::size_t(slot)] = text.toStdString();
    const QString message = messageOf([&] { cams::exportPreset(file, texts); });
    QVERIFY2(message.contains("(" + title + ") содержит перевод строки"), qPrintable(message));
    QVERIFY(message.endsWith("Файл не записан."));
    QCOMPARE(readAll(file), QByteArray("kept"));
}

// Each file read as the window reads it (bytes) and as the command line
// does (UTF-8 text): valid text gives the same lines both ways, anything
// else a message naming the line (%1 stands for the file).
void TestPresetFiles::import_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QString>("textFailure"); // empty: the same lines

    QTest::newRow("CR LF") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n")
                           << nineNumbers() << QString();
    QTest::newRow("LF only") << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n9\n") << nineNumbers()
                             << QString();
    // A lone CR ends a line too, while CR LF counts as one break: were it two, the first row would
    // give empty lines between the numbers.
    QTest::newRow("CR only") << QByteArray("1\r2\r3\r4\r5\r6\r7\r8\r9\r") << nineNumbers()
                             << QString();
    QTest::newRow("no final break")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9") << nineNumbers() << QString();
    // Lines past the ninth are dropped without a message here, whereas presetFromText refuses
    // them.
    QTest::newRow("twelve lines")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n")
        << nineNumbers() << QString();
    QTest::newRow("empty lines and text kept")
        << QByteArray("1\r\nabc\r\n\r\n 4\r\n5 \r\n\r\n7\r\n8\r\n9\r\n")
        << Lines{"1", "abc", "", " 4", "5 ", "", "7", "8", "9"} << QString();
    QTest::newRow("zero byte after fourth line")
        << withZero("1\r\n2\r\n3\r\n4\0\r\n5\r\n6\r\n7\r\n8\r\n9\r\n") << Lines{"1", "2", "3", "4"}
        << "Строка 4 файла «%1» содержит нулевой байт: сохраните файл как текст в кодировке "
           "UTF-8.";
    QTest::newRow("five lines") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n")
                                << Lines{"1", "2", "3", "4", "5"} << QString();
    QTest::newRow("empty file") << QByteArray() << Lines{} << QString();
    // The mark must not end up in front of the 1. The literal is split after it because a hex
    // escape takes in every hex digit that follows, and \xBF1 would not fit a char.
    QTest::newRow("saved by Notepad: byte-order mark")
        << QByteArray("\xEF\xBB\xBF"
                      "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n")
        << nineNumbers() << QString();
    QTest::newRow("byte-order mark, LF only") << QByteArray("\xEF\xBB\xBF"
                                                            "1\n2\n3\n4\n5\n6\n7\n8\n9")
                                              << nineNumbers() << QString();
    QTest::newRow("byte-order mark, short") << QByteArray("\xEF\xBB\xBF"
                                                          "1\r\n2\r\n")
                                            << Lines{"1", "2"} << QString();
    const QString nine = QStringLiteral("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    QTest::newRow("saved by Notepad as Unicode (UTF-16)")
        << testfiles::utf16(nine) << nineNumbers() << QString();
    QTest::newRow("saved as Unicode big endian")
        << testfiles::utf16(nine, true) << nineNumbers() << QString();
    // UTF-16 text takes an even number of bytes, so one byte less is odd. Both readings refuse it,
    // which leaves the Lines column of this row unused.
    QTest::newRow("UTF-16 cut by one byte")
        << testfiles::utf16(nine).chopped(1) << Lines{}
        << "Текст файла «%1» в кодировке UTF-16 повреждён: в нём нечётное число байтов (файл "
           "обрезан?). Сохраните файл заново как текст в кодировке UTF-8 или UTF-16.";
    QTest::newRow("saved in cp1251")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n\xE2\xE7\xE3\xEB\xFF\xE4\r\n7\r\n8\r\n9\r\n")
        << Lines{"1", "2", "3", "4", "5", "\xE2\xE7\xE3\xEB\xFF\xE4", "7", "8", "9"}
        << "Строка 6 файла «%1» не в кодировке UTF-8: сохраните файл как текст в кодировке "
           "UTF-8.";
    // FF is never valid in UTF-8 and a zero byte is refused further up, yet after the ninth break
    // neither matters.
    QTest::newRow("other bytes past the ninth line")
        << withZero("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n\xFF\0") << nineNumbers()
        << QString();
}

void TestPresetFiles::import() {
    QFETCH(QByteArray, bytes);
    QFETCH(Lines, lines);
    QFETCH(QString, textFailure);
    const QString file = makeFile("any.name", bytes);
    // A faulty UTF-16 text is refused either way.
    if (textFailure.contains(QLatin1String("UTF-16")))
        QCOMPARE(messageOf([&] { (void)cams::importPreset(file); }), textFailure.arg(QDir::toNativeSeparators(file)));
    else
        QCOMPARE(cams::importPreset(file), lines);
    // The calls above, without a LineText argument, read by bytes; Utf8 is the stricter reading
    // and fails wherever the row gives a message.
    if (textFailure.isEmpty())
        QCOMPARE(cams::importPreset(file, cams::LineText::Utf8), lines);
    else
        QCOMPARE(messageOf([&] { (void)cams::importPreset(file, cams::LineText::Utf8); }),
                 textFailure.arg(QDir::toNativeSeparators(file)));
}

void TestPresetFiles::import_roundTrip() {
    // Empty, padded, negative and too large texts all have to survive, so neither direction may
    // tidy them up.
    const Lines texts{"100", "", "65535", "12,", "-1", "  42", "x", "0", "70000"};
    const QString file = path("round.cameras");
    cams::exportPreset(file, toArray(texts));
    const Lines back = cams::importPreset(file);
    QCOMPARE(back, texts);
    for (std::size_t i = 0; i < cams::kPresetLines; ++i)
        QCOMPARE(cams::presetLine(back, i), texts[i]);
}

// The same under folder and file names in Cyrillic, as a user's own are.
void TestPresetFiles::import_roundTripCyrillicPath() {
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("Мои пресеты")));
    const Lines texts{"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    const QString file = path(QStringLiteral("Мои пресеты/Машина.cameras"));
    cams::exportPreset(file, toArray(texts));
    QCOMPARE(cams::importPreset(file), texts);
}

void TestPresetFiles::import_missingLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("firstMissing"); // 0-based index
    QTest::newRow("five lines") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n") << 5;
    QTest::newRow("empty file") << QByteArray() << 0;
    QTest::newRow("zero byte after fourth line") << withZero("1\n2\n3\n4\0\n5\n") << 4;
}

void TestPresetFiles::import_missingLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, firstMissing);
    // A short file is no error at import; the failure comes only when presetLine is asked for a
    // line past the end.
    const Lines lines = cams::importPreset(makeFile("short.cameras", bytes));
    for (int i = 0; i < firstMissing; ++i)
        QCOMPARE(cams::presetLine(lines, std::size_t(i)), std::to_string(i + 1));
    const QString message =
        messageOf([&] { (void)cams::presetLine(lines, std::size_t(firstMissing)); });
    QCOMPARE(message, QStringLiteral("В файле пресета нет строки %1").arg(firstMissing + 1));
}

void TestPresetFiles::import_missingFile() {
    const QString file = path("missing.cameras");
    const QString message = messageOf([&] { (void)cams::importPreset(file); });
    QVERIFY2(message.contains(QDir::toNativeSeparators(file)), qPrintable(message));
}

// A preset read whole is nine lines; past them only blank lines may
// follow, and the first line that is not blank is named.
void TestPresetFiles::presetFromText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("lines");   // returned, when accepted
    QTest::addColumn<int>("badLine"); // named in the refusal; 0: accepted

    const QByteArray nine = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n";
    QTest::newRow("nine lines") << nine << 9 << 0;
    QTest::newRow("nine, the last without a break") << nine.chopped(2) << 9 << 0;
    // The tail mixes an empty line, one of a space and a tab, and lone LF and CR breaks: all count
    // as blank, and the result stays at nine lines.
    QTest::newRow("blank lines after them") << nine + "\r\n \t\r\n\n\r" << 9 << 0;
    QTest::newRow("fewer lines are given back") << QByteArray("1\n2\n") << 2 << 0;
    QTest::newRow("a tenth line") << nine + "10\r\n" << 0 << 10;
    QTest::newRow("text after blank lines") << nine + "\r\n\r\nnote" << 0 << 12;
    QTest::newRow("two presets run together") << nine + nine << 0 << 10;
}

void TestPresetFiles::presetFromText() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, lines);
    QFETCH(int, badLine);
    // The view borrows the bytes and doesn't copy them, so the array must outlive the calls below.
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    if (badLine == 0) {
        // The third argument is the phrase that follows the line number in a refusal, which is why
        // it stands in the genitive.
        const Lines got = cams::presetFromText(text, cams::LineText::Utf8, "пресета «p.cameras»");
        QCOMPARE(got.size(), std::size_t(lines));
        for (std::size_t i = 0; i < got.size(); ++i)
            QCOMPARE(got[i], std::to_string(i + 1));
        return;
    }
    QCOMPARE(messageOf([&] {
                 (void)cams::presetFromText(text, cams::LineText::Utf8, "пресета «p.cameras»");
             }),
             QStringLiteral("Строка %1 пресета «p.cameras» не пустая: в пресете девять строк, "
                            "после них могут быть только пустые строки.")
                 .arg(badLine));
}

// Q_OBJECT in a .cpp file needs the moc output included after the class, as the next line does.
QTEST_GUILESS_MAIN(TestPresetFiles)
#include "tst_presetfiles.moc"
