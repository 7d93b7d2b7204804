#include "camerafile.h"
#include "camerafile_testing.h"

#include "camerafiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

using namespace cams;
using testfiles::withRecord;

namespace {

// Random bytes without 0x17, so the only record is the one planted.
QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray d(n, 0);
    for (char &c : d) {
        c = char(rng.bounded(256));
        if (c == 0x17)
            c = 0x18;
    }
    return d;
}

std::string writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return QFile::encodeName(path).toStdString();
}

QByteArray readFile(const std::string &path) {
    QFile f(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

// The message of the exception `f` throws; empty if it throws none.
template <class F> QString failure(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

constexpr std::array<std::uint16_t, kSlotCount> kNewValues{
    0x1A2B, 0x0000, 0xFFFF, 0x0102, 0x8000, 0x00FF, 0x7F00, 0xABCD, 0x0001};

// Applies `values` to `data` as the record format lays them out.
QByteArray patched(QByteArray data, std::int64_t base,
                   const std::array<std::uint16_t, kSlotCount> &values) {
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        data[qsizetype(base + kSlots[i].offset)] = char(values[i] & 0xFF);
        data[qsizetype(base + kSlots[i].offset + 1)] = char(values[i] >> 8);
    }
    return data;
}

// The pwrite seam is process-wide: restore it whatever the test does.
struct PwriteOverride {
    explicit PwriteOverride(testing::PwriteFunction fn) { testing::setPwriteFunction(fn); }
    ~PwriteOverride() { testing::setPwriteFunction(nullptr); }
};

int g_calls = 0;
std::vector<std::pair<std::int64_t, std::size_t>> g_writes;

} // namespace

class TestCameraFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void openFailures_data();
    void openFailures();
    void openLeavesFileAlone();
    void lockedByAnotherProcess();
    void secondOpenInSameProcess();
    void locateReadsSlots();
    void locateNoRecord();
    void locateSlotsOutside_data();
    void locateSlotsOutside();
    void writeChangesOnlySlotBytes();
    void writeInSlotOrder();
    void writeRefusesChangedFile_data();
    void writeRefusesChangedFile();
    void writeRefusesRecordOutside();
    void writeFailureSurfaces_data();
    void writeFailureSurfaces();
    void writeRetriesShortAndInterrupted();
    void writeAfterClose();

private:
    QTemporaryDir dir_;
    std::string path_;
    QByteArray content_;
};

void TestCameraFile::init() {
    QVERIFY(dir_.isValid());
    content_ = withRecord(randomBytes(2000, 7), 500, 101);
    path_ = writeFile(dir_.filePath(QStringLiteral("Cameras.bin")), content_);
}

void TestCameraFile::openFailures_data() {
    QTest::addColumn<QString>("name"); // inside the temporary folder
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "none.bin" << "файл не найден";
    QTest::newRow("directory") << "folder" << "это папка";
    QTest::newRow("path through a regular file") << "Cameras.bin/inner.bin"
                                                 << "часть пути не является папкой";
    QTest::newRow("fifo") << "pipe" << "это не обычный файл";
}

void TestCameraFile::openFailures() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("folder")));
    QVERIFY(::mkfifo(QFile::encodeName(dir_.filePath(QStringLiteral("pipe"))).constData(), 0600) ==
                0 ||
            errno == EEXIST);
    const std::string path = QFile::encodeName(dir_.filePath(name)).toStdString();
    const QString message = failure([&] { (void)CameraFile::open(path); });
    QVERIFY2(message.startsWith(QStringLiteral("Не удалось открыть файл «")), qPrintable(message));
    QVERIFY2(message.contains(QString::fromStdString(path)), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral(": ") + reason), qPrintable(message));
}

void TestCameraFile::openLeavesFileAlone() {
    // Never created, never truncated.
    const std::string missing = QFile::encodeName(dir_.filePath(QStringLiteral("new.bin"))).toStdString();
    QVERIFY(!failure([&] { (void)CameraFile::open(missing); }).isEmpty());
    QVERIFY(!QFile::exists(QString::fromStdString(missing)));

    CameraFile file = CameraFile::open(path_);
    QVERIFY(file.fd() >= 0);
    QCOMPARE(file.path(), path_);
    file.close();
    QCOMPARE(readFile(path_), content_);
}

void TestCameraFile::lockedByAnotherProcess() {
    int toParent[2], toChild[2];
    QVERIFY(::pipe(toParent) == 0 && ::pipe(toChild) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const int fd = ::open(path_.c_str(), O_RDONLY);
        char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'L' : 'E';
        (void)!::write(toParent[1], &c, 1);
        (void)!::read(toChild[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    QCOMPARE(::read(toParent[0], &c, 1), ssize_t(1));
    const QString message = failure([&] { (void)CameraFile::open(path_); });
    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        ::close(fd);

    QCOMPARE(c, 'L');
    QCOMPARE(message, QStringLiteral("Не удалось открыть файл «%1»: файл используется другой программой")
                          .arg(QString::fromStdString(path_)));
    // Released with the other program's exit.
    QVERIFY(CameraFile::open(path_).fd() >= 0);
}

void TestCameraFile::secondOpenInSameProcess() {
    CameraFile first = CameraFile::open(path_);
    QVERIFY(failure([&] { (void)CameraFile::open(path_); }).contains(QStringLiteral("другой программой")));
    CameraFile moved = std::move(first); // the lock moves with the file
    QCOMPARE(first.fd(), -1);
    QVERIFY(!failure([&] { (void)CameraFile::open(path_); }).isEmpty());
    moved.close();
    QVERIFY(CameraFile::open(path_).fd() >= 0);
}

void TestCameraFile::locateReadsSlots() {
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    QCOMPARE(record->base, std::int64_t(524));
    QCOMPARE(record->fileLength, std::int64_t(content_.size()));
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const qsizetype pos = qsizetype(record->base + kSlots[i].offset);
        QCOMPARE(record->values[i].low, std::uint8_t(content_[pos]));
        QCOMPARE(record->values[i].high, std::uint8_t(content_[pos + 1]));
    }
    QCOMPARE(readFile(path_), content_); // reading changes nothing
}

void TestCameraFile::locateNoRecord() {
    CameraFile file = CameraFile::open(path_);
    QVERIFY(!file.locate(102, kDefaultBaseOffset));
    QVERIFY(!file.locate(-5, kDefaultBaseOffset));
    QVERIFY(!file.locate(70000, kDefaultBaseOffset));
}

void TestCameraFile::locateSlotsOutside_data() {
    QTest::addColumn<int>("marker");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("baseOffset");
    QTest::addColumn<bool>("fits");

    QTest::newRow("last slot ends at the end") << 100 << 404 << 24 << true;
    QTest::newRow("last slot one byte past the end") << 100 << 403 << 24 << false;
    QTest::newRow("marker in the last five bytes") << 395 << 400 << 24 << false;
    QTest::newRow("first slot at byte 0") << 10 << 400 << -116 << true;
    QTest::newRow("first slot before byte 0") << 10 << 400 << -117 << false;
    QTest::newRow("largest base offset") << 10 << 400 << INT_MAX << false;
    QTest::newRow("smallest base offset") << 10 << 400 << INT_MIN << false;
}

void TestCameraFile::locateSlotsOutside() {
    QFETCH(int, marker);
    QFETCH(int, length);
    QFETCH(int, baseOffset);
    QFETCH(bool, fits);
    const QByteArray data = withRecord(QByteArray(length, '\x33'), marker, 101);
    path_ = writeFile(dir_.filePath(QStringLiteral("short.bin")), data);
    CameraFile file = CameraFile::open(path_);
    std::optional<LocatedRecord> record;
    const QString message = failure([&] { record = file.locate(101, baseOffset); });
    if (fits) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QVERIFY(record);
        QCOMPARE(record->base, std::int64_t(marker) + baseOffset);
        for (const SlotValue &v : record->values)
            QVERIFY(v.low == 0x33 && v.high == 0x33);
    } else {
        QVERIFY(!record);
        QVERIFY2(message.contains(QStringLiteral("за пределы файла")), qPrintable(message));
        QVERIFY2(message.contains(QString::fromStdString(path_)), qPrintable(message));
    }
}

void TestCameraFile::writeChangesOnlySlotBytes() {
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.write(*record, kNewValues);
    file.close();

    const QByteArray after = readFile(path_);
    QCOMPARE(after.size(), content_.size());
    QCOMPARE(after, patched(content_, record->base, kNewValues));
    // CameraX 1A2B: low byte at +194, high byte at +195.
    QCOMPARE(quint8(after[524 + 194]), quint8(0x2B));
    QCOMPARE(quint8(after[524 + 195]), quint8(0x1A));
    int changed = 0;
    for (qsizetype i = 0; i < after.size(); ++i)
        changed += after[i] != content_[i];
    QVERIFY(changed <= 18);
}

void TestCameraFile::writeInSlotOrder() {
    g_writes.clear();
    PwriteOverride seam([](int fd, const void *buf, size_t count, off_t offset) -> ssize_t {
        g_writes.emplace_back(offset, count);
        return ::pwrite(fd, buf, count, offset);
    });
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.write(*record, kNewValues);

    const std::int64_t expected[] = {194, 198, 202, 210, 214, 218, 106, 110, 278};
    QCOMPARE(g_writes.size(), std::size(expected));
    for (std::size_t i = 0; i < g_writes.size(); ++i) {
        QCOMPARE(g_writes[i].first, record->base + expected[i]);
        QCOMPARE(g_writes[i].second, std::size_t(2));
    }
}

void TestCameraFile::writeRefusesChangedFile_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("file shrank") << "shrink";
    QTest::newRow("file grew") << "grow";
    QTest::newRow("slot byte changed") << "slot";
    QTest::newRow("slot byte rewritten with the same value") << "same";
}

void TestCameraFile::writeRefusesChangedFile() {
    QFETCH(QString, change);
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);

    // Another program that ignores the lock.
    QByteArray changed = content_;
    const qsizetype binocular = qsizetype(record->base + 279);
    if (change == QLatin1String("shrink"))
        changed.chop(1);
    else if (change == QLatin1String("grow"))
        changed.append('\0');
    else if (change == QLatin1String("slot"))
        changed[binocular] = char(changed[binocular] ^ 0x01);
    writeFile(QString::fromStdString(path_), changed);

    const QString message = failure([&] { file.write(*record, kNewValues); });
    if (change == QLatin1String("same")) {
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QCOMPARE(readFile(path_), patched(content_, record->base, kNewValues));
        return;
    }
    QVERIFY2(message.contains(QStringLiteral("изменился после загрузки")), qPrintable(message));
    QVERIFY2(message.endsWith(QStringLiteral("Ничего не записано.")), qPrintable(message));
    QCOMPARE(readFile(path_), changed);
}

void TestCameraFile::writeRefusesRecordOutside() {
    CameraFile file = CameraFile::open(path_);
    LocatedRecord record;
    record.fileLength = content_.size();
    for (const std::int64_t base : {record.fileLength - 279, std::int64_t(-107), std::int64_t(INT_MIN)}) {
        record.base = base;
        QVERIFY(!failure([&] { file.write(record, kNewValues); }).isEmpty());
    }
    QCOMPARE(readFile(path_), content_);
}

void TestCameraFile::writeFailureSurfaces_data() {
    QTest::addColumn<int>("failingCall");
    QTest::addColumn<bool>("persistent"); // every write from then on fails too
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    QTest::newRow("first write, no space") << 1 << false << -1 << ENOSPC << "на диске нет места";
    QTest::newRow("third write, I/O error") << 3 << false << -1 << EIO << "ошибка ввода-вывода";
    QTest::newRow("last write, quota") << 9 << false << -1 << EDQUOT << "превышена дисковая квота";
    QTest::newRow("write makes no progress") << 5 << false << 0 << 0 << "ошибка ввода-вывода";
    QTest::newRow("disk gone for good") << 4 << true << -1 << EIO << "ошибка ввода-вывода";
}

namespace {
int g_failingCall = 0;
bool g_persistent = false;
ssize_t g_result = 0;
int g_error = 0;
} // namespace

void TestCameraFile::writeFailureSurfaces() {
    QFETCH(int, failingCall);
    QFETCH(bool, persistent);
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(QString, reason);
    g_calls = 0;
    g_failingCall = failingCall;
    g_persistent = persistent;
    g_result = result;
    g_error = error;
    PwriteOverride seam([](int fd, const void *buf, size_t count, off_t offset) -> ssize_t {
        ++g_calls;
        if (g_calls == g_failingCall || (g_persistent && g_calls > g_failingCall)) {
            errno = g_error;
            return g_result;
        }
        return ::pwrite(fd, buf, count, offset);
    });
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    const QString message = failure([&] { file.write(*record, kNewValues); });
    const QString outcome = persistent ? QStringLiteral("Часть значений могла быть уже записана.")
                                       : QStringLiteral("Прежние значения восстановлены, файл не изменён.");
    QCOMPARE(message, QStringLiteral("Не удалось записать в файл «%1»: %2. %3")
                          .arg(QString::fromStdString(path_), reason, outcome));
    // Stopped at the failure, then put back every slot it had touched.
    QCOMPARE(g_calls, 2 * failingCall);
    QCOMPARE(readFile(path_).size(), content_.size());
    if (!persistent)
        QCOMPARE(readFile(path_), content_);
}

void TestCameraFile::writeRetriesShortAndInterrupted() {
    g_calls = 0;
    PwriteOverride seam([](int fd, const void *buf, size_t, off_t offset) -> ssize_t {
        if (++g_calls % 3 == 1) {
            errno = EINTR;
            return -1;
        }
        return ::pwrite(fd, buf, 1, offset); // one byte at a time
    });
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.write(*record, kNewValues);
    QCOMPARE(readFile(path_), patched(content_, record->base, kNewValues));
}

void TestCameraFile::writeAfterClose() {
    CameraFile file = CameraFile::open(path_);
    const std::optional<LocatedRecord> record = file.locate(101, kDefaultBaseOffset);
    QVERIFY(record);
    file.close();
    QVERIFY(!failure([&] { file.write(*record, kNewValues); }).isEmpty());
    QVERIFY(!failure([&] { (void)file.locate(101, kDefaultBaseOffset); }).isEmpty());
    QCOMPARE(readFile(path_), content_);
}

QTEST_GUILESS_MAIN(TestCameraFile)
#include "tst_camerafile.moc"
