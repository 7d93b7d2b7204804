// The record of a write in place, tested directly: its bytes and those of
// the two formats before it, and how a file is judged against it (before,
// after, a mix that only a write cut short leaves, anything else), and the
// earlier bytes put back.

#include "rollback.h"

#include "syscalls.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

using cams::rollback::Change;
using cams::rollback::Holds;
using cams::rollback::Record;

Q_DECLARE_METATYPE(cams::rollback::Holds)

namespace {

void putLe(std::string &out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
}

std::string withChecksum(std::string body) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : body) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    putLe(body, h, 8);
    return body;
}

#ifdef _WIN32
// Windows has no fork: the child that asks is this program run again, the
// writer to ask about in this variable ("boot pid start").
constexpr char kAskAbout[] = "CAMEDIT_TEST_ASK_ABOUT_WRITER";

// The child's answer: 0 when `self` runs and a writer of another start, or
// none at all, does not.
int askAboutWriter(const QByteArray &writer) {
    const QList<QByteArray> parts = writer.split(' ');
    if (parts.size() != 3)
        return 2;
    cams::rollback::Writer self;
    self.boot = parts[0].toStdString();
    self.pid = parts[1].toLongLong();
    self.start = parts[2].toULongLong();
    cams::rollback::Writer ended = self;
    ended.start += 1;
    return cams::rollback::stillRunning(self) && !cams::rollback::stillRunning(ended) &&
                   !cams::rollback::stillRunning({})
               ? 0
               : 1;
}
#endif

} // namespace

class TestRollback : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip();
    void runningWriters();
    void earlierFormats();
    void damagedRecords_data();
    void damagedRecords();
    void judge_data();
    void judge();
    void putBack();

private:
    int fileWith(const std::string &bytes);
    std::unique_ptr<QTemporaryDir> dir_;
    int fd_ = -1;
};

void TestRollback::init() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// The file is closed before its folder goes: Windows removes no folder
// that holds an open file.
void TestRollback::cleanup() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    dir_.reset();
}

int TestRollback::fileWith(const std::string &bytes) {
    const std::string path = QFile::encodeName(dir_->filePath("f")).toStdString();
#ifdef _WIN32
    // The C runtime has no pwrite: the file layer's own calls.
    fd_ = cams::sys::open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd_ >= 0)
        cams::sys::writeFull(cams::sys::Target::Other, fd_, bytes.data(), bytes.size(), 0);
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::pwrite(fd_, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
        return -1;
#endif
    return fd_;
}

void TestRollback::roundTrip() {
    Record r;
    r.inode = 1234567;
    r.path = "/games/Cameras.bin";
    r.lengthBefore = 9;
    r.lengthAfter = 11;
    r.changes = {{0, "abc", "xyzw"}, {7, std::string("\0\1", 2), std::string("\xFF\xFE", 2)}};
    r.writer = cams::rollback::thisProcess();
    QVERIFY(!r.writer.boot.empty());
    QCOMPARE(cams::rollback::decode(cams::rollback::encode(r)), std::optional<Record>(r));
    QCOMPARE(cams::rollback::writerOf(cams::rollback::encode(r)), std::optional(r.writer));
    // The writer's own header still names it when the rest is torn.
    const std::string torn = cams::rollback::encode(r).substr(0, 100);
    QVERIFY(!cams::rollback::decode(torn));
    QCOMPARE(cams::rollback::writerOf(torn), std::optional(r.writer));
}

// Whether a record's writer still runs: this process is, for another one
// (a child asks); a record's own writer is done whenever it looks; the same
// PID with another start, and no writer at all, are not running.
void TestRollback::runningWriters() {
    const cams::rollback::Writer self = cams::rollback::thisProcess();
    QVERIFY(!cams::rollback::stillRunning(self));
#ifdef _WIN32
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kAskAbout), QStringLiteral("%1 %2 %3")
                                             .arg(QString::fromStdString(self.boot))
                                             .arg(self.pid)
                                             .arg(self.start));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
#else
    const pid_t child = ::fork();
    if (child == 0) {
        cams::rollback::Writer ended = self;
        ended.start += 1;
        ::_exit(cams::rollback::stillRunning(self) && !cams::rollback::stillRunning(ended) &&
                        !cams::rollback::stillRunning({})
                    ? 0
                    : 1);
    }
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
#endif
}

// What a crash of the earlier version left is still read: the camera
// journal's slots of two bytes, and the saver's copy of the whole content.
void TestRollback::earlierFormats() {
    std::string journal("CAMJRNL2");
    putLe(journal, 77, 8);
    putLe(journal, 4000, 8);
    putLe(journal, 4, 4);
    journal += "/a/b";
    putLe(journal, 1, 4);
    putLe(journal, 130, 8);
    journal += std::string("\x01\x02\x03\x04", 4);
    const std::optional<Record> j = cams::rollback::decode(withChecksum(journal));
    QVERIFY(j);
    QCOMPARE(j->inode, 77u);
    QCOMPARE(j->lengthBefore, 4000);
    QCOMPARE(j->lengthAfter, 4000);
    QCOMPARE(j->path, std::string("/a/b"));
    QCOMPARE(j->changes, (std::vector<Change>{{130, "\x01\x02", "\x03\x04"}}));

    std::string copy("CAMEDIT-COPY-v1\n");
    putLe(copy, 88, 8);
    putLe(copy, 2, 8);
    copy += "/p";
    putLe(copy, 3, 8);
    putLe(copy, 5, 8);
    copy += "old";
    copy += "fresh";
    const std::optional<Record> c = cams::rollback::decode(withChecksum(copy));
    QVERIFY(c);
    QCOMPARE(c->inode, 88u);
    QCOMPARE(c->lengthBefore, 3);
    QCOMPARE(c->lengthAfter, 5);
    QCOMPARE(c->changes, (std::vector<Change>{{0, "old", "fresh"}}));
}

void TestRollback::damagedRecords_data() {
    QTest::addColumn<int>("cut");  // bytes cut off the end
    QTest::addColumn<int>("flip"); // a byte changed at this place, or -1
    QTest::newRow("torn") << 5 << -1;
    QTest::newRow("empty") << -1 << -1;
    QTest::newRow("a changed byte") << 0 << 30;
    QTest::newRow("a changed checksum") << 0 << -2;
}

void TestRollback::damagedRecords() {
    QFETCH(int, cut);
    QFETCH(int, flip);
    Record r;
    r.path = "/p";
    r.changes = {{4, "ab", "cd"}};
    std::string bytes = cams::rollback::encode(r);
    if (cut < 0)
        bytes.clear();
    else
        bytes.resize(bytes.size() - std::size_t(cut));
    if (flip == -2)
        bytes.back() ^= 1;
    else if (flip >= 0)
        bytes[std::size_t(flip)] ^= 1;
    QVERIFY(!cams::rollback::decode(bytes));
}

// A record of "0123456789" becoming "0AB34567XY" (two changes, the same
// length), and one of a whole content "abcdef" becoming "XYZ" (shorter).
void TestRollback::judge_data() {
    QTest::addColumn<bool>("shorter");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("sameInode");
    QTest::addColumn<Holds>("holds");
    QTest::newRow("slots: before") << false << QByteArray("0123456789") << true << Holds::Before;
    QTest::newRow("slots: after") << false << QByteArray("0AB34567XY") << true << Holds::After;
    QTest::newRow("slots: one change done")
        << false << QByteArray("0AB3456789") << true << Holds::Mix;
    QTest::newRow("slots: a change torn between its bytes")
        << false << QByteArray("0A234567X9") << true << Holds::Mix;
    QTest::newRow("slots: another byte in a change")
        << false << QByteArray("0AB34567XZ") << true << Holds::Other;
    QTest::newRow("slots: bytes outside the changes do not count")
        << false << QByteArray("#AB#####XY") << true << Holds::After;
    QTest::newRow("slots: another length")
        << false << QByteArray("0AB34567XY!") << true << Holds::Other;
    QTest::newRow("slots: another inode")
        << false << QByteArray("0AB34567XY") << false << Holds::Other;
    QTest::newRow("whole: before") << true << QByteArray("abcdef") << true << Holds::Before;
    QTest::newRow("whole: after") << true << QByteArray("XYZ") << true << Holds::After;
    QTest::newRow("whole: written, not yet cut")
        << true << QByteArray("XYZdef") << true << Holds::Mix;
    QTest::newRow("whole: half written") << true << QByteArray("XYcdef") << true << Holds::Mix;
    QTest::newRow("whole: cut, other bytes") << true << QByteArray("XQZd") << true << Holds::Other;
    QTest::newRow("whole: longer than both")
        << true << QByteArray("abcdefg") << true << Holds::Other;
}

void TestRollback::judge() {
    QFETCH(bool, shorter);
    QFETCH(QByteArray, file);
    QFETCH(bool, sameInode);
    QFETCH(Holds, holds);
    const int fd = fileWith(file.toStdString());
    QVERIFY(fd >= 0);
    cams::sys::Stat st{};
#ifdef _WIN32
    QCOMPARE(cams::sys::calls().fstat(fd, &st), 0); // the C runtime's has no file index
#else
    QCOMPARE(::fstat(fd, &st), 0);
#endif
    Record r;
    r.inode = std::uint64_t(st.st_ino) + (sameInode ? 0 : 1);
    if (shorter) {
        r.lengthBefore = 6;
        r.lengthAfter = 3;
        r.changes = {{0, "abcdef", "XYZ"}};
    } else {
        r.lengthBefore = r.lengthAfter = 10;
        r.changes = {{1, "12", "AB"}, {8, "89", "XY"}};
    }
    QCOMPARE(cams::rollback::judge(fd, st, r), holds);
}

// The bytes before go back, the file is cut (or grown back) to its length
// before, and what was put back reads back.
void TestRollback::putBack() {
    const int fd = fileWith("XYcdef");
    QVERIFY(fd >= 0);
    Record r;
    r.lengthBefore = 8;
    r.lengthAfter = 3;
    r.changes = {{0, "abcdefgh", "XYZ"}};
    cams::rollback::putBack(fd, r, cams::sys::Target::Other);
    char bytes[16] = {};
#ifdef _WIN32
    QCOMPARE(cams::sys::readFull(fd, bytes, sizeof bytes, 0), std::size_t(8));
#else
    QCOMPARE(::pread(fd, bytes, sizeof bytes, 0), ssize_t(8));
#endif
    QCOMPARE(QByteArray(bytes, 8), QByteArray("abcdefgh"));
}

#ifdef _WIN32
int main(int argc, char *argv[]) {
    if (const QByteArray writer = qgetenv(kAskAbout); !writer.isEmpty())
        return askAboutWriter(writer);
    QCoreApplication app(argc, argv);
    TestRollback test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#else
QTEST_GUILESS_MAIN(TestRollback)
#endif
#include "tst_rollback.moc"
