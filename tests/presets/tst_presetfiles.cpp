#include "linefile.h"
#include "presets.h"

#include <QtTest>

#include <functional>
#include <random>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using Lines = std::vector<std::string>;

class TestPresetFiles : public QObject {
    Q_OBJECT

private slots:
    void init();

    // Line files
    void parseLines_data();
    void parseLines();
    void readLineFile_matchesParse_data();
    void readLineFile_matchesParse();
    void readLineFile_chunkedEqualsWhole();
    void readLineFile_bigFileStopsEarly();
    void readLineFile_failures_data();
    void readLineFile_failures();
    void writeLineFile_bytes_data();
    void writeLineFile_bytes();
    void writeLineFile_replacesWholeFile();
    void writeLineFile_failuresKeepEarlierContent_data();
    void writeLineFile_failuresKeepEarlierContent();
    void writeLineFile_fileSizeLimitKeepsEarlierContent_data();
    void writeLineFile_fileSizeLimitKeepsEarlierContent();
    void fileExists_data();
    void fileExists();
    void fileExists_relativeToCurrentDirectory();

    // Presets
    void export_bytes_data();
    void export_bytes();
    void export_ontoExistingFile();
    void export_failureKeepsFile();
    void import_data();
    void import();
    void import_roundTrip();
    void import_missingLines_data();
    void import_missingLines();
    void import_missingFile();

private:
    QString path(const QString &name) const { return dir_->filePath(name); }
    QString makeFile(const QString &name, const QByteArray &bytes) const;

    std::unique_ptr<QTemporaryDir> dir_;
};

Q_DECLARE_METATYPE(Lines)

namespace QTest {
template <> char *toString(const Lines &lines) {
    QByteArray text = "{";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 20) {
            text += ", ... (" + QByteArray::number(qulonglong(lines.size())) + " lines)";
            break;
        }
        text += (i ? ", \"" : "\"") +
                QByteArray::fromStdString(lines[i]).left(40).toPercentEncoding(" ") + '"';
    }
    return qstrdup(text + "}");
}
} // namespace QTest

namespace {

// A literal's bytes, zero bytes inside included.
template <std::size_t N> QByteArray withZero(const char (&text)[N]) {
    return QByteArray(text, qsizetype(N - 1));
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

QString messageOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

Lines nineNumbers() {
    Lines l;
    for (int i = 1; i <= 9; ++i)
        l.push_back(std::to_string(i));
    return l;
}

std::array<std::string, cams::kPresetLines> toArray(const Lines &l) {
    std::array<std::string, cams::kPresetLines> a;
    std::copy_n(l.begin(), a.size(), a.begin());
    return a;
}

// The reading rule, written index by index, to compare the reader with.
Lines referenceParse(const QByteArray &b) {
    Lines lines;
    qsizetype pos = 0;
    while (pos < b.size() && b[pos] != '\0') {
        qsizetype end = pos;
        while (end < b.size() && b[end] != '\r' && b[end] != '\n' && b[end] != '\0')
            ++end;
        lines.emplace_back(b.constData() + pos, std::size_t(end - pos));
        pos = end;
        if (pos < b.size() && b[pos] == '\r')
            ++pos;
        if (pos < b.size() && b[pos] == '\n')
            ++pos;
    }
    return lines;
}

} // namespace

QString TestPresetFiles::makeFile(const QString &name, const QByteArray &bytes) const {
    const QString p = path(name);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot prepare %s", qPrintable(p));
    return p;
}

void TestPresetFiles::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// ---------------------------------------------------------------------------
// Line files

void TestPresetFiles::parseLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qulonglong>("maxLines");
    QTest::addColumn<Lines>("lines");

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
    QTest::newRow("CR after last CR LF") << QByteArray("a\r\n\r") << all << Lines{"a", ""};
    QTest::newRow("zero byte mid-line") << withZero("ab\0cd\r\nef") << all << Lines{"ab"};
    QTest::newRow("zero byte at line start") << withZero("a\r\n\0b\r\n") << all << Lines{"a"};
    QTest::newRow("zero byte first") << withZero("\0abc") << all << Lines{};
    QTest::newRow("zero byte after CR") << withZero("a\r\0b") << all << Lines{"a"};
    QTest::newRow("blanks and tabs kept") << QByteArray(" 42 \r\n\t") << all << Lines{" 42 ", "\t"};
    QTest::newRow("utf-8 kept") << QByteArray("/дом/игра/Cameras.bin\r\n") << all
                                << Lines{"/дом/игра/Cameras.bin"};
    QTest::newRow("max 2 of 3") << QByteArray("a\nb\nc\n") << 2ull << Lines{"a", "b"};
    QTest::newRow("max 0") << QByteArray("a\nb\n") << 0ull << Lines{};
    QTest::newRow("max above count") << QByteArray("a\nb") << 9ull << Lines{"a", "b"};
    QTest::newRow("max reached by empty line") << QByteArray("a\n\nc") << 2ull << Lines{"a", ""};
}

void TestPresetFiles::parseLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, maxLines);
    QFETCH(Lines, lines);
    QCOMPARE(cams::parseLines(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                              std::size_t(maxLines)),
             lines);
    if (maxLines == cams::kAllLines)
        QCOMPARE(referenceParse(bytes), lines);
}

void TestPresetFiles::readLineFile_matchesParse_data() {
    parseLines_data();

    // Breaks and zero bytes placed where the reader's chunks meet.
    const qulonglong all = cams::kAllLines;
    const QByteArray x(65535, 'x');
    QTest::newRow("CR LF across chunks") << x + "\r\ny" << all << Lines{x.toStdString(), "y"};
    QTest::newRow("LF CR across chunks") << x + "\n\ry" << all << Lines{x.toStdString(), "", "y"};
    QTest::newRow("CR at chunk end, no LF") << x + "\ry" << all << Lines{x.toStdString(), "y"};
    QTest::newRow("CR LF ends file at chunk edge") << x + "\r\n" << all << Lines{x.toStdString()};
    QTest::newRow("zero byte opens next chunk")
        << x + "y" + QByteArray(1, '\0') + "z" << all << Lines{x.toStdString() + "y"};
    QTest::newRow("line over three chunks")
        << QByteArray(200000, 'q') + "\nend" << all << Lines{std::string(200000, 'q'), "end"};
}

void TestPresetFiles::readLineFile_matchesParse() {
    QFETCH(QByteArray, bytes);
    QFETCH(qulonglong, maxLines);
    QFETCH(Lines, lines);
    const QString file = makeFile("lines.txt", bytes);
    QCOMPARE(cams::readLineFile(file, std::size_t(maxLines)), lines);
}

void TestPresetFiles::readLineFile_chunkedEqualsWhole() {
    // Random text made of breaks, zero-free, over many chunk edges.
    std::mt19937 random(20240611);
    const char alphabet[] = {'a', 'b', '\r', '\n'};
    QByteArray bytes;
    for (int i = 0; i < 400000; ++i)
        bytes += alphabet[random() % 4];
    const QString file = makeFile("random.txt", bytes);
    const Lines expected = referenceParse(bytes);
    QVERIFY(expected.size() > 100000);
    QCOMPARE(cams::readLineFile(file), expected);
    QCOMPARE(cams::parseLines(std::string_view(bytes.constData(), std::size_t(bytes.size()))),
             expected);
    const Lines first = cams::readLineFile(file, 70000);
    QCOMPARE(first, Lines(expected.begin(), expected.begin() + 70000));
}

void TestPresetFiles::readLineFile_bigFileStopsEarly() {
    // About 50 MB of lines; only the first nine are wanted.
    const QString file = path("big.cameras");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int i = 0; i < 100000; ++i)
            block += QByteArray::number(i).rightJustified(8, '0') + "\r\n";
        for (int i = 0; i < 50; ++i)
            QCOMPARE(f.write(block), block.size());
    }
    QVERIFY(QFileInfo(file).size() >= 50'000'000);

    const Lines lines = cams::readLineFile(file, 9);
    QCOMPARE(lines.size(), std::size_t(9));
    QCOMPARE(lines.front(), std::string("00000000"));
    QCOMPARE(lines.back(), std::string("00000008"));
}

void TestPresetFiles::readLineFile_failures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("makeDirectory");
    QTest::newRow("directory") << "folder.cameras" << true;
    QTest::newRow("missing file") << "missing.cameras" << false;
    QTest::newRow("through missing folder") << "nowhere/x.cameras" << false;
}

void TestPresetFiles::readLineFile_failures() {
    QFETCH(QString, name);
    QFETCH(bool, makeDirectory);
    const QString target = path(name);
    if (makeDirectory)
        QVERIFY(QDir().mkdir(target));
    const QString message = messageOf([&] { (void)cams::readLineFile(target); });
    QVERIFY2(message.startsWith(QStringLiteral("Не удалось")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(target)), qPrintable(message));
}

void TestPresetFiles::writeLineFile_bytes_data() {
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("one path") << Lines{"/home/user/game/Cameras.bin"}
                              << QByteArray("/home/user/game/Cameras.bin\r\n");
    QTest::newRow("utf-8 path") << Lines{"/дом/Cameras.bin"} << QByteArray("/дом/Cameras.bin\r\n");
    QTest::newRow("empty list") << Lines{} << QByteArray();
    QTest::newRow("empty lines") << Lines{"", ""} << QByteArray("\r\n\r\n");
    QTest::newRow("texts as they stand")
        << Lines{" 1 ", "12,5", "abc"} << QByteArray(" 1 \r\n12,5\r\nabc\r\n");
}

void TestPresetFiles::writeLineFile_bytes() {
    QFETCH(Lines, lines);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QByteArray::fromStdString(cams::formatLines(lines)), bytes);
    const QString file = path("Cameras.txt");
    cams::writeLineFile(file, lines);
    QCOMPARE(readAll(file), bytes);
    QCOMPARE(cams::readLineFile(file), lines);
}

void TestPresetFiles::writeLineFile_replacesWholeFile() {
    const QString file = makeFile("Cameras.txt", "a much longer earlier content\r\nsecond\r\n");
    cams::writeLineFile(file, {"new"});
    QCOMPARE(readAll(file), QByteArray("new\r\n"));
    // Nothing is left behind next to it.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"Cameras.txt"});
}

void TestPresetFiles::writeLineFile_failuresKeepEarlierContent_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("target is a directory") << "folder";
    QTest::newRow("through a regular file") << "plain.txt/Cameras.txt";
    QTest::newRow("missing folder") << "missing/Cameras.txt";
}

void TestPresetFiles::writeLineFile_failuresKeepEarlierContent() {
    QFETCH(QString, target);
    const QByteArray earlier("earlier\r\n");
    const QString plain = makeFile("plain.txt", earlier);
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    const QString inFolder = makeFile("folder/inside.txt", earlier);

    const QString full = path(target);
    const QString message = messageOf([&] { cams::writeLineFile(full, {"new"}); });
    QVERIFY2(message.startsWith(QStringLiteral("Не удалось")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(full)), qPrintable(message));

    QCOMPARE(readAll(plain), earlier);
    QVERIFY(QFileInfo(path("folder")).isDir());
    QCOMPARE(readAll(inFolder), earlier);
    QVERIFY(!QFileInfo::exists(path("missing")));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList({"folder", "plain.txt"}));
}

void TestPresetFiles::writeLineFile_fileSizeLimitKeepsEarlierContent_data() {
    QTest::addColumn<int>("lineCount");
    // Small content is buffered and reaches the disk only at commit; large
    // content is written straight away. A short write must fail either way.
    QTest::newRow("small, cut short") << 5;
    QTest::newRow("large, cut short") << 1000;
}

void TestPresetFiles::writeLineFile_fileSizeLimitKeepsEarlierContent() {
#ifdef Q_OS_UNIX
    QFETCH(int, lineCount);
    // A file size limit makes the write itself fail, for root as well.
    const QByteArray earlier("short\r\n");
    const QString file = makeFile("limited.cameras", earlier);
    const Lines big(std::size_t(lineCount), std::string(100, '7'));

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 200;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString message = messageOf([&] { cams::writeLineFile(file, big); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY2(message.startsWith(QStringLiteral("Не удалось записать файл")), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(file)), qPrintable(message));
    QCOMPARE(readAll(file), earlier);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"limited.cameras"});
#else
    QSKIP("needs RLIMIT_FSIZE");
#endif
}

void TestPresetFiles::fileExists_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("file") << "Cameras.bin" << true;
    QTest::newRow("empty file") << "empty.bin" << true;
    QTest::newRow("directory") << "folder" << false;
    QTest::newRow("missing") << "missing.bin" << false;
    QTest::newRow("through a file") << "Cameras.bin/x" << false;
    QTest::newRow("link to file") << "link-to-file" << true;
    QTest::newRow("link to directory") << "link-to-folder" << false;
    QTest::newRow("dangling link") << "dangling" << false;
}

void TestPresetFiles::fileExists() {
    QFETCH(QString, name);
    QFETCH(bool, exists);
    makeFile("Cameras.bin", "data");
    makeFile("empty.bin", {});
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    QVERIFY(QFile::link(path("Cameras.bin"), path("link-to-file")));
    QVERIFY(QFile::link(path("folder"), path("link-to-folder")));
    QVERIFY(QFile::link(path("gone"), path("dangling")));
    QCOMPARE(cams::fileExists(path(name)), exists);
}

void TestPresetFiles::fileExists_relativeToCurrentDirectory() {
    QVERIFY(!cams::fileExists(QString()));
    makeFile("Cameras.bin", "data");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    const bool here = cams::fileExists("Cameras.bin");
    const bool missing = cams::fileExists("Cameras.txt");
    const bool dot = cams::fileExists(".");
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(here);
    QVERIFY(!missing);
    QVERIFY(!dot);
}

// ---------------------------------------------------------------------------
// Presets

void TestPresetFiles::export_bytes_data() {
    QTest::addColumn<Lines>("texts");
    QTest::addColumn<QByteArray>("bytes");

    QByteArray nineBreaks;
    for (int i = 0; i < 9; ++i)
        nineBreaks += "\r\n";
    QTest::newRow("nine empty fields") << Lines(9) << nineBreaks;
    QTest::newRow("one to nine") << nineNumbers()
                                 << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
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
    const QString file = makeFile("front.cameras", QByteArray(1000, 'z'));
    cams::exportPreset(file, toArray(nineNumbers()));
    QCOMPARE(QFileInfo(file).size(), 27);
    QCOMPARE(cams::importPreset(file), nineNumbers());
}

void TestPresetFiles::export_failureKeepsFile() {
    QVERIFY(QDir(dir_->path()).mkdir("front.cameras"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             cams::exportPreset(path("front.cameras"), toArray(nineNumbers())));
    QVERIFY(QFileInfo(path("front.cameras")).isDir());
}

void TestPresetFiles::import_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Lines>("lines");

    QTest::newRow("CR LF") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n")
                           << nineNumbers();
    QTest::newRow("LF only") << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n9\n") << nineNumbers();
    QTest::newRow("CR only") << QByteArray("1\r2\r3\r4\r5\r6\r7\r8\r9\r") << nineNumbers();
    QTest::newRow("no final break")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9") << nineNumbers();
    QTest::newRow("twelve lines")
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n")
        << nineNumbers();
    QTest::newRow("empty lines and text kept")
        << QByteArray("1\r\nabc\r\n\r\n 4\r\n5 \r\n\r\n7\r\n8\r\n9\r\n")
        << Lines{"1", "abc", "", " 4", "5 ", "", "7", "8", "9"};
    QTest::newRow("zero byte after fourth line")
        << withZero("1\r\n2\r\n3\r\n4\0\r\n5\r\n6\r\n7\r\n8\r\n9\r\n") << Lines{"1", "2", "3", "4"};
    QTest::newRow("five lines") << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n")
                                << Lines{"1", "2", "3", "4", "5"};
    QTest::newRow("empty file") << QByteArray() << Lines{};
}

void TestPresetFiles::import() {
    QFETCH(QByteArray, bytes);
    QFETCH(Lines, lines);
    QCOMPARE(cams::importPreset(makeFile("any.name", bytes)), lines);
}

void TestPresetFiles::import_roundTrip() {
    const Lines texts{"100", "", "65535", "12,", "-1", "  42", "x", "0", "70000"};
    const QString file = path("round.cameras");
    cams::exportPreset(file, toArray(texts));
    const Lines back = cams::importPreset(file);
    QCOMPARE(back, texts);
    for (std::size_t i = 0; i < cams::kPresetLines; ++i)
        QCOMPARE(cams::presetLine(back, i), texts[i]);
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

QTEST_GUILESS_MAIN(TestPresetFiles)
#include "tst_presetfiles.moc"
