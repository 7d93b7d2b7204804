/*
 * Checks the reading and writing of line files: byte text, or UTF-16 marked text, becomes a list
 * of lines, and a list becomes bytes with CR LF after each line. Tables of rows feed the test
 * bodies, which call cams::parseLines, readLineFile, formatLines and writeLineFile and compare the
 * result, the error message or the folder's content with what the row expects. Plain byte reading
 * is also held against a separate, simpler parser. Tests that touch the disk work inside a
 * temporary folder that is replaced before a body runs, so one row can't see another's files.
 */
#include "linefile.h"

#include "camerafiles.h"
#include "lines.h"

#include <QtTest>

#include <functional>
#include <random>
#include <stdexcept>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

// Qt Test calls the private slots by name: a slot ending in _data runs first and fills the table,
// then the slot of the same name without the suffix runs once per row. A _data slot runs before
// init(), so it must not use path() or makeFile(): for the first test dir_ is still null. That is
// why tables hold relative names and bytes, and the bodies turn them into files.
class TestLineFile : public QObject {
    Q_OBJECT

private slots:
    // Runs before each row as well as before tests without a table. When its check fails, the test
    // body is not run.
    void init();

    void parseLines_data();
    void parseLines();
    void readLineFile_matchesParse_data();
    void readLineFile_matchesParse();
    void readLineFile_chunkedEqualsWhole();
    void readLineFile_bigFileStopsEarly();
    void readLineFile_failures_data();
    void readLineFile_failures();
    void readLineFile_utf8Text_data();
    void readLineFile_utf8Text();
    void readLineFile_utf16_data();
    void readLineFile_utf16();
    void writeLineFile_bytes_data();
    void writeLineFile_bytes();
    void writeLineFile_replacesWholeFile();
    void cyrillicPath();
    void writeLineFile_failuresKeepEarlierContent_data();
    void writeLineFile_failuresKeepEarlierContent();
    void writeLineFile_fileSizeLimitKeepsEarlierContent_data();
    void writeLineFile_fileSizeLimitKeepsEarlierContent();

private:
    // Joins the name to the current temporary folder and creates nothing, so tests can also ask
    // for paths that must not exist. Needs init() to have run.
    QString path(const QString &name) const { return dir_->filePath(name); }
    QString makeFile(const QString &name, const QByteArray &bytes) const;

    // Owns the folder on disk: destroying the QTemporaryDir deletes the folder with its content.
    std::unique_ptr<QTemporaryDir> dir_;
};

using testfiles::messageOf;
using testfiles::readAll;
using testfiles::utf16;
using testfiles::withZero;

namespace {

// The reading rule, written index by index, to compare the reader with.
Lines referenceParse(const QByteArray &b) {
    // Handles neither a line limit nor UTF-16 nor the UTF-8 check, so it may be compared with the
    // reader only where all lines are read as plain bytes. Each pass consumes at least one byte,
    // either text or a break, so the loop ends.
    Lines lines;
    // A byte-order mark is skipped once, at the very start. Further marks are reached by the loop
    // below and stay in the line's text.
    qsizetype pos = b.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // A zero byte where a line would start ends the text without adding a line: "a\r\0b" gives
    // just "a". The size test also means that a final break opens no extra empty line.
    while (pos < b.size() && b[pos] != '\0') {
        qsizetype end = pos;
        while (end < b.size() && b[end] != '\r' && b[end] != '\n' && b[end] != '\0')
            ++end;
        // Stored even when end equals pos, which is how an empty line comes about: "\r\n" gives
        // one line, "".
        lines.emplace_back(b.constData() + pos, std::size_t(end - pos));
        pos = end;
        // The two tests in this order take CR LF as one break, and a lone CR or lone LF as one
        // too. In "a\n\rb" the LF is taken by the second test, so the CR is left for the next pass
        // and ends an empty line: "a", "", "b".
        if (pos < b.size() && b[pos] == '\r')
            ++pos;
        if (pos < b.size() && b[pos] == '\n')
            ++pos;
    }
    return lines;
}

} // namespace

// Returns the full path of the new file. The QFile is closed as the function returns, so the bytes
// have reached the file before the caller reads it. An earlier file of that name is truncated.
QString TestLineFile::makeFile(const QString &name, const QByteArray &bytes) const {
    const QString p = path(name);
    QFile f(p);
    // A short write counts as failure too. The QVERIFY macros return without a value and so can't
    // be used in a function that returns a QString; qFatal stops the whole program instead.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot prepare %s", qPrintable(p));
    return p;
}

void TestLineFile::init() {
    // The new folder is made first; the assignment then destroys the former object and with it the
    // files of the previous row.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// These rows serve two tests, parseLines and readLineFile_matchesParse, so a row added here is
// checked from memory and from a file alike. The column names and types must stay in step with the
// QFETCH lines of both.
void TestLineFile::parseLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qulonglong>("maxLines");
    QTest::addColumn<Lines>("lines");

    // Kept as qulonglong to match the column's type exactly: QTest checks the type of the value
    // streamed into a column, and the bodies cast back to std::size_t.
    const qulonglong all = cams::kAllLines;
    QTest::newRow("CR LF") << QByteArray("a\r\nbc\r\n") << all << Lines{"a", "bc"};
    QTest::newRow("lone CR") << QByteArray("a\rbc\r") << all << Lines{"a", "bc"};
    QTest::newRow("lone LF") << QByteArray("a\nbc\n") << all << Lines{"a", "bc"};
    QTest::newRow("mixed breaks") << QByteArray("a\r\nb\rc\nd") << all << Lines{"a", "b", "c", "d"};
    QTest::newRow("LF CR is two breaks") << QByteArray("a\n\rb") << all << Lines{"a", "", "b"};
    QTest::newRow("CR CR is two breaks") << QByteArray("a\r\rb") << all << Lines{"a", "", "b"};
    QTest::newRow("CR LF LF") << QByteArray("a\r\n\nb") << all << Lines{"a", "", "b"};
    QTest::newRow("no final break") << QByteArray("a\r\nb") << all << Lines{"a", "b"};
    QTest::newRow("one line no break") << QByteArray("path") << all << Lines{"path"};
    QTest::newRow("empty") << QByteArray() << all << Lines{};
    QTest::newRow("break only") << QByteArray("\r\n") << all << Lines{""};
    QTest::newRow("lone CR only") << QByteArray("\r") << all << Lines{""};
    QTest::newRow("two breaks") << QByteArray("\r\n\r\n") << all << Lines{"", ""};
    QTest::newRow("empty lines inside")
        << QByteArray("a\r\n\r\n\r\nb\r\n") << all << Lines{"a", "", "", "b"};
    // The last CR stands after a complete CR LF, so it ends a second, empty line instead of
    // joining the first break.
    QTest::newRow("CR after last CR LF") << QByteArray("a\r\n\r") << all << Lines{"a", ""};
    // A QByteArray built straight from a literal would stop at the first zero byte, so rows with
    // such bytes go through withZero. Text before the zero byte is kept as a line, and what
    // follows is dropped, later lines included: "ef" does not appear.
    QTest::newRow("zero byte mid-line") << withZero("ab\0cd\r\nef") << all << Lines{"ab"};
    QTest::newRow("zero byte at line start") << withZero("a\r\n\0b\r\n") << all << Lines{"a"};
    QTest::newRow("zero byte first") << withZero("\0abc") << all << Lines{};
    QTest::newRow("zero byte after CR") << withZero("a\r\0b") << all << Lines{"a"};
    QTest::newRow("blanks and tabs kept") << QByteArray(" 42 \r\n\t") << all << Lines{" 42 ", "\t"};
    QTest::newRow("utf-8 kept") << QByteArray("/дом/игра/Cameras.bin\r\n") << all
                                << Lines{"/дом/игра/Cameras.bin"};
    // Windows editors open the text with a byte-order mark: only there is it
    // no part of a line.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "500\r\n2\r\n")
                                     << all << Lines{"500", "2"};
    QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF") << all << Lines{};
    QTest::newRow("byte-order mark, empty first line")
        << QByteArray("\xEF\xBB\xBF\r\nx") << all << Lines{"", "x"};
    // The literal is split before the digit because a hex escape takes in as many hex digits as
    // follow: "\xBF1" would be read as one escape, not as a byte and a "1".
    QTest::newRow("second byte-order mark is text") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                                  "1")
                                                    << all
                                                    << Lines{"\xEF\xBB\xBF"
                                                             "1"};
    QTest::newRow("byte-order mark on line 2 is text") << QByteArray("1\r\n\xEF\xBB\xBF"
                                                                     "2")
                                                       << all
                                                       << Lines{"1", "\xEF\xBB\xBF"
                                                                     "2"};
    // Two of the mark's three bytes are not a mark, so nothing may be skipped and both bytes stay
    // in the line.
    QTest::newRow("part of a byte-order mark is text") << QByteArray("\xEF\xBB"
                                                                     "1\r\n")
                                                       << all
                                                       << Lines{"\xEF\xBB"
                                                                "1"};
    QTest::newRow("part of a byte-order mark alone") << QByteArray("\xEF") << all << Lines{"\xEF"};
    QTest::newRow("byte-order mark, then zero byte") << withZero("\xEF\xBB\xBF\0"
                                                                 "1")
                                                     << all << Lines{};
    QTest::newRow("max 2 of 3") << QByteArray("a\nb\nc\n") << 2ull << Lines{"a", "b"};
    QTest::newRow("max 0") << QByteArray("a\nb\n") << 0ull << Lines{};
    QTest::newRow("max above count") << QByteArray("a\nb") << 9ull << Lines{"a", "b"};
    // Empty lines count towards the limit: "a" and "" make two, so "c" is not returned.
    QTest::newRow("max reached by empty line") << QByteArray("a\n\nc") << 2ull << Lines{"a", ""};
}

void TestLineFile::parseLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, maxLines);
    QFETCH(Lines, lines);
    QCOMPARE(cams::parseLines(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                              std::size_t(maxLines)),
             lines);
    // referenceParse knows no limit, so rows with one are compared with the table alone. For the
    // others this also checks the reference itself, which readLineFile_chunkedEqualsWhole relies
    // on.
    if (maxLines == cams::kAllLines)
        QCOMPARE(referenceParse(bytes), lines);
}

void TestLineFile::readLineFile_matchesParse_data() {
    parseLines_data();

    // Breaks and zero bytes placed where the reader's chunks meet.
    const qulonglong all = cams::kAllLines;
    // With 65535 bytes in front, the next byte has offset 65535, the last one before a 64 KiB
    // edge, and the one after it has offset 65536. In the first row CR and LF thus lie on either
    // side of the edge and must still make one break.
    const QByteArray x(65535, 'x');
    QTest::newRow("CR LF across chunks") << x + "\r\ny" << all << Lines{x.toStdString(), "y"};
    QTest::newRow("LF CR across chunks") << x + "\n\ry" << all << Lines{x.toStdString(), "", "y"};
    QTest::newRow("CR at chunk end, no LF") << x + "\ry" << all << Lines{x.toStdString(), "y"};
    QTest::newRow("CR LF ends file at chunk edge") << x + "\r\n" << all << Lines{x.toStdString()};
    // The added "y" fills the 65536 bytes, so the zero byte is the first one beyond the edge.
    QTest::newRow("zero byte opens next chunk")
        << x + "y" + QByteArray(1, '\0') + "z" << all << Lines{x.toStdString() + "y"};
    // Three times 65536 is 196608, so a line of 200000 bytes runs past three whole chunks before
    // its break comes.
    QTest::newRow("line over three chunks")
        << QByteArray(200000, 'q') + "\nend" << all << Lines{std::string(200000, 'q'), "end"};
}

void TestLineFile::readLineFile_matchesParse() {
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, maxLines);
    QFETCH(Lines, lines);
    const QString file = makeFile("lines.txt", bytes);
    QCOMPARE(cams::readLineFile(file, std::size_t(maxLines)), lines);
}

void TestLineFile::readLineFile_chunkedEqualsWhole() {
    // Random text made of breaks, zero-free, over many chunk edges.
    std::mt19937 random(20240611);
    // Half of the characters are breaks, so CR LF pairs, lone breaks and empty lines turn up in
    // great number at ever different offsets. The generator's fixed seed gives the same text on
    // every run, so a failure can be repeated.
    const char alphabet[] = {'a', 'b', '\r', '\n'};
    QByteArray bytes;
    for (int i = 0; i < 400000; ++i)
        bytes += alphabet[random() % 4];
    const QString file = makeFile("random.txt", bytes);
    const Lines expected = referenceParse(bytes);
    // Makes sure the limit of 70000 below really cuts the list and that begin() + 70000 stays
    // inside it. About 200000 characters are breaks and some 25000 of them are the LF of a CR LF
    // pair, so roughly 175000 lines are expected.
    QVERIFY(expected.size() > 100000);
    QCOMPARE(cams::readLineFile(file), expected);
    QCOMPARE(cams::parseLines(std::string_view(bytes.constData(), std::size_t(bytes.size()))),
             expected);
    const Lines first = cams::readLineFile(file, 70000);
    QCOMPARE(first, Lines(expected.begin(), expected.begin() + 70000));
}

void TestLineFile::readLineFile_bigFileStopsEarly() {
    // About 50 MB of lines; only the first nine are wanted.
    const QString file = path("big.cameras");
    {
        // The inner block closes the file before its size is checked and it is read; bytes still
        // in the write buffer would otherwise be missing.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray block;
        // A line is eight digits and CR LF, 10 bytes, so the block has 1,000,000 bytes and fifty
        // of them give the 50,000,000 checked below.
        for (int i = 0; i < 100000; ++i)
            block += QByteArray::number(i).rightJustified(8, '0') + "\r\n";
        for (int i = 0; i < 50; ++i)
            QCOMPARE(f.write(block), block.size());
    }
    QVERIFY(QFileInfo(file).size() >= 50'000'000);

    const Lines lines = cams::readLineFile(file, 9);
    QCOMPARE(lines.size(), std::size_t(9));
    // Numbering starts at 0, so the ninth line is 00000008.
    QCOMPARE(lines.front(), std::string("00000000"));
    QCOMPARE(lines.back(), std::string("00000008"));
}

void TestLineFile::readLineFile_failures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("makeDirectory");
    QTest::newRow("directory") << "folder.cameras" << true;
    QTest::newRow("missing file") << "missing.cameras" << false;
    QTest::newRow("through missing folder") << "nowhere/x.cameras" << false;
}

void TestLineFile::readLineFile_failures() {
    QFETCH(QString, name);
    QFETCH(bool, makeDirectory);
    const QString target = path(name);
    if (makeDirectory)
        QVERIFY(QDir().mkdir(target));
    // The lines are discarded, since what counts is the text of the error. It must name the full
    // path in the platform's own separators, as the user would see it.
    const QString message = messageOf([&] { (void)cams::readLineFile(target); });
    QVERIFY2(message.startsWith(QStringLiteral("Не удалось")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(target)), qPrintable(message));
}

// Read as UTF-8 text (presets for the command line): the first line that
// holds a zero byte or is not UTF-8 is named; lines past the limit are not
// read, so they are not judged. Every row is also read as bytes, which
// never fails.
void TestLineFile::readLineFile_utf8Text_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qulonglong>("maxLines");
    QTest::addColumn<int>("badLine"); // 0: read as text
    QTest::addColumn<bool>("zeroByte");

    const qulonglong all = cams::kAllLines;
    QTest::newRow("ascii") << QByteArray("1\r\n2\r\n") << all << 0 << false;
    QTest::newRow("two, three and four bytes")
        << QByteArray("Камера\r\n€\r\n\xF0\x9F\x8E\xA5\r\n") << all << 0 << false;
    QTest::newRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << all << 0 << false;
    // U+FFFD is what decoders put in place of bad bytes, but here it is validly encoded in the
    // file. A check that looked for it in decoded text would refuse this row wrongly.
    QTest::newRow("replacement character as text")
        << QByteArray("\xEF\xBF\xBD") << all << 0 << false;
    QTest::newRow("byte-order mark then text") << QByteArray("\xEF\xBB\xBF"
                                                             "500\r\n")
                                               << all << 0 << false;
    QTest::newRow("latin-1 letter") << QByteArray("1\r\ncaf\xE9\r\n") << all << 2 << false;
    QTest::newRow("lone continuation byte") << QByteArray("\x80") << all << 1 << false;
    QTest::newRow("sequence cut by the line end")
        << QByteArray("ok\r\n\xD0\r\n\x94") << all << 2 << false;
    QTest::newRow("sequence cut by the file end")
        << QByteArray("ok\n\xE2\x82") << all << 2 << false;
    // C0 AF would decode to 2F, a slash, in two bytes where one is enough. UTF-8 forbids such
    // longer forms; the next row has the same slash in three bytes.
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << all << 1 << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << all << 1 << false;
    // Decodes to U+D800, a surrogate, which UTF-8 may not encode. The row after it decodes to
    // 110000 hex, one above the highest code point.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << all << 1 << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << all << 1 << false;
    QTest::newRow("lead byte F5") << QByteArray("\xF5\x80\x80\x80") << all << 1 << false;
    QTest::newRow("utf-16 zero character")
        << utf16(QStringLiteral("1\r\n") + QChar(0) + QStringLiteral("2")) << all << 2 << true;
    // Split after the zero escape because "\03" would be a single octal escape, a byte of value 3.
    QTest::newRow("zero byte mid-line") << withZero("1\r\n2\r\n3\0"
                                                    "3\r\n")
                                        << all << 3 << true;
    QTest::newRow("zero byte where a line starts") << withZero("1\r\n2\r\n\0") << all << 3 << true;
    QTest::newRow("zero byte first") << withZero("\0") << all << 1 << true;
    QTest::newRow("zero byte before bad bytes") << withZero("\xE9\0") << all << 1 << true;
    QTest::newRow("bad line past the limit") << QByteArray("1\n2\n\xE9\n") << 2ull << 0 << false;
    QTest::newRow("zero byte past the limit") << withZero("1\n2\n\0") << 2ull << 0 << false;
    // The bad line is the second of the two asked for, so it is still judged, unlike the row with
    // the bad line in third place.
    QTest::newRow("bad bytes in the last line read")
        << QByteArray("1\n\xE9\n3\n") << 2ull << 2 << false;
    const QByteArray x(65535, 'x');
    // D0 is at offset 65535 and its second byte at 65536, so a valid letter must not be refused
    // for being split between two reads. In the next row a CR follows D0 instead, and the fault
    // must be found across the same edge.
    QTest::newRow("sequence across chunks") << x + "\xD0\x94\r\n" << all << 0 << false;
    QTest::newRow("bad sequence across chunks") << x + "\xD0\r\n" << all << 1 << false;
}

void TestLineFile::readLineFile_utf8Text() {
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, maxLines);
    QFETCH(int, badLine);
    QFETCH(bool, zeroByte);
    const QString file = makeFile("preset.cameras", bytes);
    // Runs for bad rows too: reading as bytes must not throw for them, and for good rows it gives
    // the lines that text mode has to match.
    const Lines asBytes = cams::readLineFile(file, std::size_t(maxLines));
    if (badLine == 0) {
        QCOMPARE(cams::readLineFile(file, std::size_t(maxLines), cams::LineText::Utf8), asBytes);
        return;
    }
    const QString message = messageOf(
        [&] { (void)cams::readLineFile(file, std::size_t(maxLines), cams::LineText::Utf8); });
    QCOMPARE(message, QStringLiteral("Строка %1 файла «%2» %3: сохраните файл как текст в "
                                     "кодировке UTF-8.")
                          .arg(badLine)
                          .arg(QDir::toNativeSeparators(file), zeroByte ? QStringLiteral("содержит нулевой байт")
                                              : QStringLiteral("не в кодировке UTF-8")));
}

// A text opening with a UTF-16 byte-order mark is read as UTF-16 by the
// same line rules, in both modes and from standard input alike; half a
// surrogate pair or an odd length anywhere is refused, naming the file.
void TestLineFile::readLineFile_utf16_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qulonglong>("maxLines");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QString>("fault"); // what the message says after "повреждён: "

    const qulonglong all = cams::kAllLines;
    const QString preset = QStringLiteral("300\r\n200\r\n");
    // All rows inside the loop are made once for each byte order; the prefix in the row name tells
    // them apart in the test log.
    for (const bool big : {false, true}) {
        const QString order = big ? QStringLiteral("FE FF, ") : QStringLiteral("FF FE, ");
        // Returns the reference from newRow so that the columns can be streamed into it as usual.
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(order + QLatin1String(name)));
        };
        row("CR LF") << utf16(preset, big) << all << Lines{"300", "200"} << QString();
        row("lone LF") << utf16(QStringLiteral("1\n2"), big) << all << Lines{"1", "2"} << QString();
        row("lone CR") << utf16(QStringLiteral("1\r2\r"), big) << all << Lines{"1", "2"}
                       << QString();
        row("empty lines") << utf16(QStringLiteral("\r\n\r\nx"), big) << all << Lines{"", "", "x"}
                           << QString();
        row("mark only") << utf16(QString(), big) << all << Lines{} << QString();
        row("Cyrillic path") << utf16(QStringLiteral("/дом/Cameras.bin\r\n"), big) << all
                             << Lines{"/дом/Cameras.bin"} << QString();
        // One character outside the BMP is two UTF-16 units, D83C DF25, and must come out as one
        // four-byte UTF-8 sequence, not as two three-byte ones.
        row("pair outside the BMP") << utf16(QStringLiteral("\U0001F3A5\r\n"), big) << all
                                    << Lines{"\xF0\x9F\x8E\xA5"} << QString();
        row("second mark is text") << utf16(QChar(0xFEFF) + QStringLiteral("7"), big) << all
                                   << Lines{"\xEF\xBB\xBF"
                                            "7"}
                                   << QString();
        row("limit") << utf16(QStringLiteral("1\n2\n3\n"), big) << 2ull << Lines{"1", "2"}
                     << QString();
        // Without its last byte the final LF is only half there. No lines are returned, not even
        // the complete first one.
        row("odd length") << utf16(preset, big).chopped(1) << all << Lines{}
                          << QStringLiteral("в нём нечётное число байтов (файл обрезан?)");
        row("odd length past the limit")
            << utf16(preset, big) + 'x' << 1ull << Lines{}
            << QStringLiteral("в нём нечётное число байтов (файл обрезан?)");
        row("lone high surrogate")
            << utf16(QStringLiteral("1\r\n2") + QChar(0xD83C) + 'x', big) << all << Lines{}
            << QStringLiteral("половина суррогатной пары без второй "
                              "половины в строке 2");
        row("lone low surrogate") << utf16(QString(QChar(0xDF25)), big) << all << Lines{}
                                  << QStringLiteral("половина суррогатной пары без второй "
                                                    "половины в строке 1");
        row("high surrogate at the end")
            << utf16(QStringLiteral("1") + QChar(0xD83C), big) << all << Lines{}
            << QStringLiteral("половина суррогатной пары без второй "
                              "половины в строке 1");
        // The fault lies beyond the one line asked for, so the expected message gives no line
        // number.
        row("lone surrogate past the limit")
            << utf16(QStringLiteral("1\n2\n") + QChar(0xDC00), big) << 1ull << Lines{}
            << QStringLiteral("половина суррогатной пары без второй половины");
    }
    // Where the reader's chunks meet: a line break, a surrogate pair and the
    // odd last byte split between two reads.
    const QString x(32767, QLatin1Char('x'));
    // The mark takes 2 bytes and the 32766 letters 65532, so CR fills offsets 65534 and 65535 and
    // LF starts at 65536, the next chunk. The pair in the following row is split at the same
    // place.
    QTest::newRow("CR LF across chunks")
        << utf16(x.chopped(1) + QStringLiteral("\r\nЖ")) << all
        << Lines{x.chopped(1).toStdString(), "\xD0\x96"} << QString();
    QTest::newRow("pair across chunks")
        << utf16(x.chopped(1) + QStringLiteral("\U0001F3A5")) << all
        << Lines{x.chopped(1).toStdString() + "\xF0\x9F\x8E\xA5"} << QString();
    // Mark, 32766 letters and "y" make exactly 65536 bytes, so the odd byte comes alone in the
    // next read.
    QTest::newRow("odd byte opens the next chunk")
        << utf16(x.chopped(1) + QStringLiteral("y")) + 'z' << all << Lines{}
        << QStringLiteral("в нём нечётное число байтов (файл обрезан?)");
}

void TestLineFile::readLineFile_utf16() {
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, maxLines);
    QFETCH(Lines, lines);
    QFETCH(QString, fault);
    const QString file = makeFile("unicode.cameras", bytes);
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    // The byte-order mark decides the encoding, so Bytes and Utf8 must give the same lines and the
    // same errors here.
    for (const cams::LineText mode : {cams::LineText::Bytes, cams::LineText::Utf8}) {
        const auto fromFile = [&] { return cams::readLineFile(file, std::size_t(maxLines), mode); };
        // The last argument names the source within the message, in the place where a file's
        // message has the word "файла" and the path.
        const auto fromInput = [&] {
            return cams::parseLines(text, std::size_t(maxLines), mode, "стандартного ввода");
        };
        if (fault.isEmpty()) {
            QCOMPARE(fromFile(), lines);
            QCOMPARE(fromInput(), lines);
            continue;
        }
        // The sentence is shared by both sources and differs just in the fault. The path is filled
        // in separately, before this tail is appended.
        const QString tail = QStringLiteral(" в кодировке UTF-16 повреждён: %1. Сохраните файл "
                                            "заново как текст в кодировке UTF-8 или UTF-16.")
                                 .arg(fault);
        QCOMPARE(messageOf([&] { (void)fromFile(); }),
                 QStringLiteral("Текст файла «%1»").arg(QDir::toNativeSeparators(file)) + tail);
        QCOMPARE(messageOf([&] { (void)fromInput(); }),
                 QStringLiteral("Текст стандартного ввода") + tail);
    }
}

void TestLineFile::writeLineFile_bytes_data() {
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("one path") << Lines{"/home/user/game/Cameras.bin"}
                              << QByteArray("/home/user/game/Cameras.bin\r\n");
    QTest::newRow("utf-8 path") << Lines{"/дом/Cameras.bin"} << QByteArray("/дом/Cameras.bin\r\n");
    // No lines give a file of zero bytes, which reads back as no lines. One empty line is
    // different: it is written as a lone CR LF.
    QTest::newRow("empty list") << Lines{} << QByteArray();
    QTest::newRow("empty lines") << Lines{"", ""} << QByteArray("\r\n\r\n");
    QTest::newRow("texts as they stand")
        << Lines{" 1 ", "12,5", "abc"} << QByteArray(" 1 \r\n12,5\r\nabc\r\n");
}

void TestLineFile::writeLineFile_bytes() {
    QFETCH(Lines, lines);
    QFETCH(QByteArray, bytes);
    // Formatting in memory and writing to disk are held against the same bytes. Reading back then
    // returns the same list, which works because no line in the table contains a break or a zero
    // byte.
    QCOMPARE(QByteArray::fromStdString(cams::formatLines(lines)), bytes);
    const QString file = path("Cameras.txt");
    cams::writeLineFile(file, lines);
    QCOMPARE(readAll(file), bytes);
    QCOMPARE(cams::readLineFile(file), lines);
}

void TestLineFile::writeLineFile_replacesWholeFile() {
    // The earlier content is longer than the new one, so overwriting in place without truncation
    // would leave a visible tail.
    const QString file = makeFile("Cameras.txt", "a much longer earlier content\r\nsecond\r\n");
    cams::writeLineFile(file, {"new"});
    QCOMPARE(readAll(file), QByteArray("new\r\n"));
    // Nothing is left behind next to it.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"Cameras.txt"});
}

// A line file in a folder of Cyrillic names, as a user's own folders are
// named: written, replaced and read by its QString path.
void TestLineFile::cyrillicPath() {
    // mkpath creates both folder levels; writeLineFile does not create missing folders, as the
    // "missing folder" row further down shows.
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("Игры/Пресеты")));
    const QString file = path(QStringLiteral("Игры/Пресеты/Камеры.cameras"));
    cams::writeLineFile(file, {"1", "2"});
    // The second write goes over an existing file, so replacing is tried with a Cyrillic path and
    // not just creating.
    cams::writeLineFile(file, {"/дом/Cameras.bin"});
    QCOMPARE(readAll(file), QByteArray("/дом/Cameras.bin\r\n"));
    QCOMPARE(cams::readLineFile(file), Lines{"/дом/Cameras.bin"});
    QCOMPARE(QDir(path(QStringLiteral("Игры/Пресеты"))).entryList(QDir::AllEntries |
                                                                   QDir::NoDotAndDotDot |
                                                                   QDir::Hidden),
             QStringList{QStringLiteral("Камеры.cameras")});
}

void TestLineFile::writeLineFile_failuresKeepEarlierContent_data() {
    QTest::addColumn<QString>("target");
    // The names refer to what the test body sets up: "folder" is a directory with a file inside,
    // and "plain.txt" is a regular file, so no path can lead through it.
    QTest::newRow("target is a directory") << "folder";
    QTest::newRow("through a regular file") << "plain.txt/Cameras.txt";
    QTest::newRow("missing folder") << "missing/Cameras.txt";
}

void TestLineFile::writeLineFile_failuresKeepEarlierContent() {
    QFETCH(QString, target);
    const QByteArray earlier("earlier\r\n");
    const QString plain = makeFile("plain.txt", earlier);
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    // Needs the folder from the line above. Its content shows whether a failed write to "folder"
    // has touched what the directory holds.
    const QString inFolder = makeFile("folder/inside.txt", earlier);

    const QString full = path(target);
    const QString message = messageOf([&] { cams::writeLineFile(full, {"new"}); });
    QVERIFY2(message.startsWith(QStringLiteral("Не удалось")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(full)), qPrintable(message));

    QCOMPARE(readAll(plain), earlier);
    QVERIFY(QFileInfo(path("folder")).isDir());
    QCOMPARE(readAll(inFolder), earlier);
    QVERIFY(!QFileInfo::exists(path("missing")));
    // The exact listing would also reveal a temporary file left by the failed write. The list
    // stands in parentheses because the preprocessor would otherwise split the macro's arguments
    // at the comma between the braces.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"folder", "plain.txt"}));
}

void TestLineFile::writeLineFile_fileSizeLimitKeepsEarlierContent_data() {
    QTest::addColumn<int>("lineCount");
    // Small content is buffered and reaches the disk only at commit; large
    // content is written straight away. A short write must fail either way.
    QTest::newRow("small, cut short") << 5;
    QTest::newRow("large, cut short") << 1000;
}

void TestLineFile::writeLineFile_fileSizeLimitKeepsEarlierContent() {
#ifdef _WIN32
    QSKIP("Not on Windows: no file size limit (RLIMIT_FSIZE) to make the write fail");
#else
    QFETCH(int, lineCount);
    // A file size limit makes the write itself fail, for root as well.
    const QByteArray earlier("short\r\n");
    const QString file = makeFile("limited.cameras", earlier);
    const Lines big(std::size_t(lineCount), std::string(100, '7'));

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write call returns an error instead, which the writer can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft one again afterwards.
    limited.rlim_cur = 200;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The message is kept and checked after the limit and the handler are restored. A failing
    // check returns from the function at once and would leave the limit in force for the whole
    // process, so later writes to files could fail too.
    const QString message = messageOf([&] { cams::writeLineFile(file, big); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY2(message.startsWith(QStringLiteral("Не удалось записать файл")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(file)), qPrintable(message));
    // The limit hit while the new content was being written, and the old file must still be
    // complete. The listing below checks that no partly written file stays beside it.
    QCOMPARE(readAll(file), earlier);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"limited.cameras"});
#endif
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc file is included
// after it because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestLineFile)
#include "tst_linefile.moc"
