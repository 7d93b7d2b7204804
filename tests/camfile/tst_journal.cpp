// The write journal: its encoding, where it goes, and the crash table. A
// write is recorded step by step through the write and sync seams; every
// prefix of those steps is what a process killed at that point leaves, and
// dropping any of the writes made since the last sync of their file (or the
// journal's name since the last sync of its folder) is what a power cut may
// leave. After a new open, the camera file must be byte for byte the old one
// or the new one.

#include "camerafile.h"
#include "camerafile_testing.h"
#include "history.h"
#include "journal.h"

#include "camerafiles.h"
#include "fdcalls.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <pwd.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

using namespace cams;
using testfiles::randomBytes;
using testfiles::readAll;
using testfiles::writeAll;

namespace {

// `records` records of IDs 1000, 1001, ... 400 bytes apart.
QByteArray cameraFile(int records) {
    QByteArray data = randomBytes(400 * records + 400, quint32(records));
    for (int k = 0; k < records; ++k)
        data = testfiles::withRecord(data, 100 + 400 * k, quint16(1000 + k));
    return data;
}

std::vector<std::int32_t> idsOf(int records) {
    std::vector<std::int32_t> ids;
    for (int k = 0; k < records; ++k)
        ids.push_back(1000 + k);
    return ids;
}

SlotValues newValues(int k) {
    SlotValues v{};
    for (std::size_t i = 0; i < kSlotCount; ++i)
        v[i] = std::uint16_t(0x1111 * (i + 1) + k);
    return v;
}

// The batch that gives every record of the file its new values.
std::vector<RecordWrite> batchFor(CameraFile &file, int records) {
    const std::vector<std::int32_t> ids = idsOf(records);
    const auto found = file.locateAll(ids, kDefaultBaseOffset);
    std::vector<RecordWrite> batch;
    for (int k = 0; k < records; ++k) {
        if (!found[std::size_t(k)])
            qFatal("record %d not found", k);
        batch.push_back({*found[std::size_t(k)], newValues(k)});
    }
    return batch;
}

QByteArray patched(QByteArray data, const std::vector<RecordWrite> &batch) {
    for (const RecordWrite &w : batch)
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            data[qsizetype(w.record.base + kSlots[i].offset)] = char(w.values[i] & 0xFF);
            data[qsizetype(w.record.base + kSlots[i].offset + 1)] = char(w.values[i] >> 8);
        }
    return data;
}

std::string nativePath(const QString &path) { return testfiles::fsName(path).toStdString(); }

// A path as messages show it (backslashes on Windows).
QString shown(const QString &path) { return QDir::toNativeSeparators(path); }
QString shown(const std::string &path) { return shown(QString::fromStdString(path)); }

// Puts a journal's bytes at `path` as the program makes it: the user's own,
// mode 0600.
bool plantJournal(const std::string &path, const QByteArray &bytes) {
#ifdef _WIN32
    // Mode 0600 is a DACL of its own there, given when the file is made.
    (void)::unlink(path.c_str());
    const int fd = testfiles::openFd(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    const bool written =
        testfiles::writeFd(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    return testfiles::closeFd(fd) == 0 && written;
#else
    return writeAll(QFile::decodeName(QByteArray::fromStdString(path)), bytes) &&
           ::chmod(path.c_str(), 0600) == 0;
#endif
}

// A journal of the earlier format: device, inode, length and each slot's
// position and old bytes, under the same checksum.
QByteArray earlierJournal(quint64 device, quint64 inode, qint64 length,
                          const std::vector<JournalSlot> &entries) {
    QByteArray out("CAMJRNL1");
    const auto put = [&out](quint64 v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.append(char(v >> (8 * i)));
    };
    put(device, 8);
    put(inode, 8);
    put(quint64(length), 8);
    put(entries.size(), 4);
    for (const JournalSlot &s : entries) {
        put(quint64(s.position), 8);
        out.append(char(s.oldLow)).append(char(s.oldHigh));
    }
    quint64 h = 0xcbf29ce484222325ULL;
    for (const char c : std::as_const(out)) {
        h ^= quint8(c);
        h *= 0x100000001b3ULL;
    }
    put(h, 8);
    return out;
}

#ifndef _WIN32
// What `fn` reports when run in a child that has dropped to uid and gid
// 65534 (when the tests run as root: a user other than the file's), or
// "<child failed>".
QByteArray asAnotherUser(const std::function<std::string()> &fn) {
    int pipeFd[2];
    if (::pipe(pipeFd) != 0)
        return "<child failed>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFd[0]);
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        std::string report;
        try {
            report = fn();
        } catch (const std::exception &e) {
            report = e.what();
        }
        (void)!::write(pipeFd[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    QByteArray report;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;)
        report.append(buf, n);
    ::close(pipeFd[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "<child failed>";
    return report;
}

// A writer that has ended: a child that exited, reaped.
JournalWriter deadWriter() {
    JournalWriter w = currentJournalWriter();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    w.pid = child;
    return w;
}
#else
// A writer that has ended: a child that exited.
JournalWriter deadWriter() {
    JournalWriter w = currentJournalWriter();
    QProcess child;
    child.start(QStringLiteral("cmd.exe"), {QStringLiteral("/c"), QStringLiteral("exit")});
    if (!child.waitForStarted())
        qFatal("cannot start cmd.exe");
    w.pid = child.processId();
    child.waitForFinished();
    return w;
}
#endif

// Decodes the journal at `path`, lets `change` alter it, and puts it back.
bool rewriteJournal(const std::string &path, const std::function<void(JournalContent &)> &change) {
    const QByteArray was = readAll(QFile::decodeName(QByteArray::fromStdString(path)));
    std::optional<JournalContent> content = decodeJournal(std::span(
        reinterpret_cast<const std::uint8_t *>(was.constData()), std::size_t(was.size())));
    if (!content)
        return false;
    change(*content);
    const std::vector<std::uint8_t> bytes = encodeJournal(*content);
    return plantJournal(
        path, QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
}

// --- the recorded steps of a write ------------------------------------------

enum class Kind { CameraWrite, JournalWrite, CameraSync, JournalSync, FolderSync };

struct Step {
    Kind kind;
    std::int64_t offset = 0;
    QByteArray bytes;
    bool journalThere = false; // the journal's name, just before this step
};

std::vector<Step> g_steps;
std::string g_journal;
// Steps to let through before the next one throws Stop; -1: never.
int g_stopAfter = -1;

// A process that stops dead: no rollback, no clean-up may run.
struct Stop {};

bool journalThere() { return ::access(g_journal.c_str(), F_OK) == 0; }

void take(Kind kind, std::int64_t offset = 0, const void *buf = nullptr, size_t count = 0) {
    if (g_stopAfter >= 0 && int(g_steps.size()) == g_stopAfter)
        throw Stop{};
    g_steps.push_back({kind, offset, QByteArray(static_cast<const char *>(buf), qsizetype(count)),
                       journalThere()});
}

ssize_t recordedCameraWrite(int fd, const void *buf, size_t count, sys::Off offset) {
    take(Kind::CameraWrite, offset, buf, count);
    return ::pwrite(fd, buf, count, offset);
}

ssize_t recordedJournalWrite(int fd, const void *buf, size_t count, sys::Off offset) {
    take(Kind::JournalWrite, offset, buf, count);
    return ::pwrite(fd, buf, count, offset);
}

int recordedSync(testing::SyncTarget target, int fd) {
    take(target == testing::SyncTarget::CameraFile ? Kind::CameraSync
         : target == testing::SyncTarget::Journal  ? Kind::JournalSync
                                                   : Kind::FolderSync);
    return testfiles::syncFd(target, fd);
}

// Replays need no disk: the model says what is on it.
int noSync(testing::SyncTarget, int) { return 0; }

struct Seams {
    Seams(testing::PwriteFunction camera, testing::PwriteFunction journal,
          testing::SyncFunction sync) {
        testing::setPwriteFunction(camera);
        testing::setJournalPwriteFunction(journal);
        testing::setSyncFunction(sync);
    }
    ~Seams() {
        testing::setPwriteFunction(nullptr);
        testing::setJournalPwriteFunction(nullptr);
        testing::setSyncFunction(nullptr);
    }
};

void applyWrite(QByteArray &data, const Step &s, qsizetype keep = -1) {
    const QByteArray bytes = keep < 0 ? s.bytes : s.bytes.left(keep);
    if (data.size() < s.offset + bytes.size())
        data.resize(qsizetype(s.offset) + bytes.size(), '\0');
    data.replace(qsizetype(s.offset), bytes.size(), bytes);
}

// What the disk may hold after a stop before step `k`.
struct DiskState {
    QByteArray camera;
    bool journal = false;
    QByteArray journalBytes;
};

// Everything up to the last sync of `kind`'s file before step `k`, and the
// writes since (their indices).
struct Split {
    QByteArray durable;
    std::vector<int> pending;
};

Split split(const QByteArray &start, Kind write, Kind sync, int k) {
    int lastSync = -1;
    for (int j = 0; j < k; ++j)
        if (g_steps[std::size_t(j)].kind == sync)
            lastSync = j;
    Split s{start, {}};
    for (int j = 0; j < k; ++j) {
        if (g_steps[std::size_t(j)].kind != write)
            continue;
        if (j < lastSync)
            applyWrite(s.durable, g_steps[std::size_t(j)]);
        else
            s.pending.push_back(j);
    }
    return s;
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void encoding();
    void crashTable_data();
    void crashTable();
    void stopDuringRecovery();
    void failedFlushRollsBack_data();
    void failedFlushRollsBack();
    void stateFolderWhenFolderRefuses_data();
    void stateFolderWhenFolderRefuses();
    void readerRecovers();
    void readerWithoutWriteRights();
    void rules_data();
    void rules();
    void longName();
    void readerRemovesTornJournal_data();
    void readerRemovesTornJournal();
    void stateFolderOfTheRunningUser_data();
    void stateFolderOfTheRunningUser();
    void folderSyncFails_data();
    void folderSyncFails();

private:
    // Puts `state` on disk at the camera file's path (same inode) and opens
    // it: the file as the next open leaves it.
    QByteArray recovered(const DiskState &state, bool *notice = nullptr);
    // Puts each of `files` at the camera file's path (same inode) with the
    // journal of `state`, and opens it: empty when the open left each file
    // as it was and no journal behind, else what went wrong.
    QString filesLeftAlone(const DiskState &state, const QList<QByteArray> &files);

    // The state folder the programs use here: the test's own on Linux; on
    // Windows the user's %LOCALAPPDATA%\camedit, which no variable moves.
    std::string stateFolder() const {
#ifdef _WIN32
        return userStateFolder();
#else
        return nativePath(dir_->filePath(QStringLiteral("state/camedit")));
#endif
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString bin_;
};

void TestJournal::init() {
    ::umask(0); // the journal's mode must not depend on it
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    bin_ = dir_->filePath(QStringLiteral("Cameras.bin"));
    g_journal = nativePath(bin_) + ".camedit-journal";
    // Never the user's own state folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("state"))));
    g_steps.clear();
    g_stopAfter = -1;
}

void TestJournal::cleanup() { qunsetenv("XDG_STATE_HOME"); }

void TestJournal::encoding() {
    JournalContent content;
    content.file = {0xA1B2C3D4E5F60718ULL, 0x123456789A, "/игры/Cameras.bin"};
    content.entries = {{0, 0x00, 0xFF, 0x01, 0x02},
                       {0x7FFFFFFFFFFFFFF0LL, 0x17, 0x65, 0xFF, 0x00},
                       {524 + 194, 1, 2, 3, 4}};
    const std::vector<std::uint8_t> bytes = encodeJournal(content);
    QVERIFY(decodeJournal(bytes) == content);
    JournalContent empty;
    QVERIFY(decodeJournal(encodeJournal(empty)) == empty);

    // Anything short of the whole journal, and any bit flipped, is no journal.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        QVERIFY2(!decodeJournal(std::span(bytes).first(n)), qPrintable(QString::number(n)));
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    QVERIFY(!decodeJournal(longer));
    for (std::size_t at = 0; at < bytes.size(); ++at)
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<std::uint8_t> flipped = bytes;
            flipped[at] ^= std::uint8_t(1 << bit);
            QVERIFY(!decodeJournal(flipped));
        }
    QVERIFY(!decodeJournal(std::vector<std::uint8_t>(bytes.size(), 0)));
    // The earlier format, which kept the old bytes only, is not this one.
    const QByteArray earlier = earlierJournal(1, 2, 3, {{4, 5, 6, 0, 0}});
    QVERIFY(!decodeJournal(std::span(reinterpret_cast<const std::uint8_t *>(earlier.data()),
                                     std::size_t(earlier.size()))));
}

QByteArray TestJournal::recovered(const DiskState &state, bool *notice) {
    if (!writeAll(bin_, state.camera))
        qFatal("cannot write the camera file");
    ::unlink(g_journal.c_str());
    if (state.journal && !plantJournal(g_journal, state.journalBytes))
        qFatal("cannot write the journal");
    {
        Seams seams(nullptr, nullptr, noSync);
        const CameraFile file = CameraFile::open(nativePath(bin_));
        if (notice)
            *notice = file.recoveryNotice().has_value();
    }
    if (::access(g_journal.c_str(), F_OK) == 0)
        return "<journal left>";
    return readAll(bin_);
}

QString TestJournal::filesLeftAlone(const DiskState &state, const QList<QByteArray> &files) {
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!writeAll(bin_, files[i]))
            qFatal("cannot write the camera file");
        ::unlink(g_journal.c_str());
        if (state.journal && !plantJournal(g_journal, state.journalBytes))
            qFatal("cannot write the journal");
        {
            Seams seams(nullptr, nullptr, noSync);
            (void)CameraFile::open(nativePath(bin_));
        }
        if (readAll(bin_) != files[i])
            return QStringLiteral("file %1 changed").arg(i);
        if (journalThere())
            return QStringLiteral("journal left with file %1").arg(i);
    }
    return {};
}

void TestJournal::crashTable_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("powerCutEvery"); // power cuts at every n-th stop
    QTest::addColumn<int>("samples");       // subsets of the pending writes when they are many

    QTest::newRow("nine slots") << 1 << 1 << 0;
    QTest::newRow("151 records") << 151 << 25 << 6;
}

void TestJournal::crashTable() {
    QFETCH(int, records);
    QFETCH(int, powerCutEvery);
    QFETCH(int, samples);
    const QByteArray old = cameraFile(records);
    QVERIFY(writeAll(bin_, old));

    // The history of the file is there already (made by an earlier write),
    // so that its folder's syncs are not among the steps.
    const std::string state = stateFolder();
    {
        history::Entry earlier;
        earlier.path = resolvedCameraPath(nativePath(bin_));
        (void)history::append(state, earlier);
    }

    // The whole write, step by step.
    std::vector<RecordWrite> batch;
    bool journalAtEnd = true;
    {
        CameraFile file = CameraFile::open(nativePath(bin_));
        batch = batchFor(file, records);
        Seams seams(recordedCameraWrite, recordedJournalWrite, recordedSync);
        file.writeRecords(batch);
        journalAtEnd = journalThere();
    }
    const QByteArray written = patched(old, batch);
    QCOMPARE(readAll(bin_), written);
    QVERIFY(!journalAtEnd);
    // The history's entry of the write, on disk before its first slot
    // changed: whatever a crash leaves, it is "in the file" exactly when
    // the file holds the write.
    const history::Log log = history::read(state, resolvedCameraPath(nativePath(bin_)));
    QCOMPARE(int(log.entries.size()), 2);
    const history::Entry entry = log.entries.back();
    const auto inFile = [&] {
        const int fd = testfiles::openFd(nativePath(bin_), O_RDONLY);
        sys::Stat st {};
        const bool held = fd >= 0 && testfiles::fstatFd(fd, &st) == 0 &&
                          history::judge(fd, st, entry) == history::State::InFile;
        if (fd >= 0)
            testfiles::closeFd(fd);
        return held;
    };
    // One journal write, its sync and its folder's; the slots; one flush;
    // the folder's sync after the journal is removed.
    const int slotWrites = records * int(kSlotCount);
    QCOMPARE(int(g_steps.size()), 3 + slotWrites + 1 + 1);
    QCOMPARE(g_steps.front().kind, Kind::JournalWrite);
    QCOMPARE(g_steps[std::size_t(slotWrites + 3)].kind, Kind::CameraSync);

    // What may lie at the file's path by the next open instead: a mod
    // copied over it, with other values in the same records, and an
    // unrelated file of the same length (another disk in the same place).
    // Both keep the inode; neither may be touched.
    std::vector<RecordWrite> modBatch = batch;
    for (std::size_t k = 0; k < modBatch.size(); ++k)
        modBatch[k].values = newValues(int(k) + 0x4321);
    const QList<QByteArray> others{patched(old, modBatch), randomBytes(old.size(), 7)};

    QRandomGenerator rng(42);
    int checked = 0;
    const int steps = int(g_steps.size());
    for (int k = 0; k <= steps; ++k) {
        const bool nameNow = k < steps ? g_steps[std::size_t(k)].journalThere : journalAtEnd;
        const Split camera = split(old, Kind::CameraWrite, Kind::CameraSync, k);
        const Split journal = split({}, Kind::JournalWrite, Kind::JournalSync, k);

        // Killed: every step before k reached the page cache.
        DiskState killed{camera.durable, nameNow, journal.durable};
        for (int j : camera.pending)
            applyWrite(killed.camera, g_steps[std::size_t(j)]);
        for (int j : journal.pending)
            applyWrite(killed.journalBytes, g_steps[std::size_t(j)]);
        bool notice = false;
        const QByteArray after = recovered(killed, &notice);
        ++checked;
        // The old file until every slot is written, the new one after: a
        // journal of a write that completed changes nothing, silently.
        const bool committed = k == steps || (k == steps - 1 && !nameNow);
        const bool allWritten = killed.camera == written;
        QVERIFY2(after == (allWritten ? written : old),
                 qPrintable(QStringLiteral("killed before step %1 of %2").arg(k).arg(steps)));
        QCOMPARE(inFile(), after == written);
        QVERIFY(!committed || allWritten);
        const std::vector<std::uint8_t> journalBytes(killed.journalBytes.begin(),
                                                     killed.journalBytes.end());
        QCOMPARE(notice, killed.journal && decodeJournal(journalBytes).has_value() && !allWritten);
        QVERIFY(!notice || !committed);
        const QString killedOver = filesLeftAlone(killed, others);
        QVERIFY2(killedOver.isEmpty(), qPrintable(QStringLiteral("killed before step %1: %2")
                                                      .arg(k)
                                                      .arg(killedOver)));

        if (k % powerCutEvery != 0 && k != steps)
            continue;
        // Power cut: the name as of the folder's last sync or as now; of
        // the unsynced writes, any subset (torn for the journal's).
        int lastFolderSync = -1;
        for (int j = 0; j < k; ++j)
            if (g_steps[std::size_t(j)].kind == Kind::FolderSync)
                lastFolderSync = j;
        const bool nameDurable =
            lastFolderSync >= 0 && g_steps[std::size_t(lastFolderSync)].journalThere;

        std::vector<QByteArray> journals{journal.durable};
        for (int j : journal.pending) {
            const Step &s = g_steps[std::size_t(j)];
            for (qsizetype keep : {s.bytes.size(), s.bytes.size() / 2, s.bytes.size() - 1,
                                   qsizetype(1)}) {
                QByteArray torn = journal.durable;
                applyWrite(torn, s, keep);
                journals.push_back(torn);
            }
            QByteArray zeros = journal.durable; // blocks allocated, data never written
            applyWrite(zeros, {Kind::JournalWrite, s.offset, QByteArray(s.bytes.size(), '\0')});
            journals.push_back(zeros);
        }

        const std::size_t n = camera.pending.size();
        std::vector<std::vector<bool>> keeps;
        if (n <= 10) {
            for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
                std::vector<bool> keep(n);
                for (std::size_t b = 0; b < n; ++b)
                    keep[b] = (mask >> b) & 1;
                keeps.push_back(keep);
            }
        } else {
            keeps.push_back(std::vector<bool>(n, false));
            keeps.push_back(std::vector<bool>(n, true));
            std::vector<bool> allButFirst(n, true), allButLast(n, true);
            allButFirst.front() = false;
            allButLast.back() = false;
            keeps.push_back(allButFirst);
            keeps.push_back(allButLast);
            for (int s = 0; s < samples; ++s) {
                std::vector<bool> keep(n);
                for (std::size_t b = 0; b < n; ++b)
                    keep[b] = rng.bounded(2) == 1;
                keeps.push_back(keep);
            }
        }

        for (const bool name : {nameDurable, nameNow}) {
            for (const QByteArray &journalBytes : journals) {
                if (!name && &journalBytes != &journals.front())
                    break; // no name, no content
                const QString cutOver =
                    filesLeftAlone({camera.durable, name, journalBytes}, others);
                QVERIFY2(cutOver.isEmpty(), qPrintable(QStringLiteral("power cut before step %1: %2")
                                                          .arg(k)
                                                          .arg(cutOver)));
                for (const std::vector<bool> &keep : keeps) {
                    DiskState cut{camera.durable, name, journalBytes};
                    for (std::size_t b = 0; b < n; ++b)
                        if (keep[b])
                            applyWrite(cut.camera, g_steps[std::size_t(camera.pending[b])]);
                    const QByteArray result = recovered(cut);
                    ++checked;
                    QVERIFY2(result == old || result == written,
                             qPrintable(QStringLiteral("power cut before step %1 of %2")
                                            .arg(k)
                                            .arg(steps)));
                    QCOMPARE(inFile(), result == written);
                }
            }
            if (nameDurable == nameNow)
                break;
        }
    }
    qInfo("%d states checked", checked);
}

// A recovery stopped at any of its own steps is recovered by the next open.
void TestJournal::stopDuringRecovery() {
    const QByteArray old = cameraFile(3);
    QVERIFY(writeAll(bin_, old));
    std::vector<RecordWrite> batch;
    {
        CameraFile file = CameraFile::open(nativePath(bin_));
        batch = batchFor(file, 3);
        g_stopAfter = 3 + 13; // the journal's three steps, then 13 of 27 slots
        Seams seams(recordedCameraWrite, recordedJournalWrite, recordedSync);
        try {
            file.writeRecords(batch);
            QFAIL("not stopped");
        } catch (const Stop &) {
        }
    }
    const QByteArray torn = readAll(bin_);
    QVERIFY(torn != old && torn != patched(old, batch));
    const QByteArray journal = readAll(QFile::decodeName(QByteArray::fromStdString(g_journal)));

    // The recovery's steps: 27 slots, the flush, the folder's sync.
    for (int stop = 0; stop <= 29; ++stop) {
        QVERIFY(writeAll(bin_, torn));
        QVERIFY(plantJournal(g_journal, journal));
        g_steps.clear();
        g_stopAfter = stop;
        {
            Seams seams(recordedCameraWrite, recordedJournalWrite, recordedSync);
            try {
                (void)CameraFile::open(nativePath(bin_));
                QCOMPARE(stop, 29);
            } catch (const Stop &) {
                QVERIFY(stop < 29);
            }
        }
        g_stopAfter = -1;
        const CameraFile again = CameraFile::open(nativePath(bin_));
        QCOMPARE(readAll(bin_), old);
        QCOMPARE(again.recoveryNotice().has_value(), stop < 28); // removed at step 28
        QVERIFY(!journalThere());
    }
}

namespace {
int g_syncFailures = 0; // camera file flushes to fail from now on
int failingSync(testing::SyncTarget target, int fd) {
    if (target == testing::SyncTarget::CameraFile && g_syncFailures > 0) {
        --g_syncFailures;
        errno = EIO;
        return -1;
    }
    return testfiles::syncFd(target, fd);
}
} // namespace

// A failed flush after the slots were written: the batch is put back from
// memory and synced; when that flush fails too, the journal stays and the
// next open puts the old values back.
void TestJournal::failedFlushRollsBack_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("once") << 1 << "Прежние значения восстановлены, файл не изменён.";
    QTest::newRow("for good")
        << 100
        << "Часть значений могла быть уже записана; прежние значения будут восстановлены из "
           "журнала записи «%1» при следующем открытии файла.";
}

void TestJournal::failedFlushRollsBack() {
    QFETCH(int, failures);
    QFETCH(QString, outcome);
    const QByteArray old = cameraFile(151);
    QVERIFY(writeAll(bin_, old));
    QString message;
    {
        CameraFile file = CameraFile::open(nativePath(bin_));
        const std::vector<RecordWrite> batch = batchFor(file, 151);
        g_syncFailures = failures;
        Seams seams(nullptr, nullptr, failingSync);
        try {
            file.writeRecords(batch);
        } catch (const std::runtime_error &e) {
            message = QString::fromUtf8(e.what());
        }
        g_syncFailures = 0;
    }
    QCOMPARE(message, QStringLiteral("Не удалось сохранить изменения в файле «%1» на диск: ошибка "
                                     "ввода-вывода. ")
                              .arg(shown(bin_)) +
                          (outcome.contains(QLatin1String("%1"))
                               ? outcome.arg(shown(g_journal))
                               : outcome));
    QCOMPARE(journalThere(), failures > 1);
    if (failures == 1)
        QCOMPARE(readAll(bin_), old);
    const CameraFile again = CameraFile::open(nativePath(bin_));
    QCOMPARE(again.recoveryNotice().has_value(), failures > 1);
    QCOMPARE(readAll(bin_), old);
}

// The camera file is writable, its folder is not: the journal goes to the
// state folder, and the next open (by anyone with the same state folder)
// finds it there. When the state folder refuses too, nothing is written.
// Run in a child that drops to another uid when the tests run as root.
void TestJournal::stateFolderWhenFolderRefuses_data() {
    QTest::addColumn<bool>("stateWritable");
    QTest::newRow("state folder takes it") << true;
    QTest::newRow("neither place takes it") << false;
}

void TestJournal::stateFolderWhenFolderRefuses() {
#ifdef _WIN32
    QSKIP("Not on Windows: folders refused by chmod, and another user");
#else
    QFETCH(bool, stateWritable);
    const QString game = dir_->filePath(QStringLiteral("game"));
    const QString state = dir_->filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(game) && QDir().mkpath(state));
    const QString bin = game + QStringLiteral("/Cameras.bin");
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin, old));
    // The user owns the camera file and the state folder, not the game's folder.
    for (const auto &[path, mode] : {std::pair{dir_->path(), 0755}, {game, 0555}, {bin, 0644},
                                     {state, stateWritable ? 0755 : 0555}})
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    if (::getuid() == 0) {
        QCOMPARE(::chown(QFile::encodeName(bin).constData(), 65534, 65534), 0);
        QCOMPARE(::chown(QFile::encodeName(state).constData(), 65534, 65534), 0);
    }
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));

    const QByteArray report = asAnotherUser([&] {
        CameraFile file = CameraFile::open(nativePath(bin));
        const std::vector<RecordWrite> batch = batchFor(file, 2);
        g_journal = "/nonexistent";
        g_stopAfter = 3 + 5; // the journal's three steps, five slots
        Seams seams(recordedCameraWrite, recordedJournalWrite, recordedSync);
        try {
            file.writeRecords(batch);
            return std::string("written");
        } catch (const Stop &) {
            return std::string("stopped");
        }
    });
    QCOMPARE(::chmod(QFile::encodeName(game).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(state).constData(), 0755), 0);
    // The state folder back to the test's user, whose open looks there too.
    QCOMPARE(::chown(QFile::encodeName(state).constData(), ::getuid(), ::getgid()), 0);

    // Named after the file's path, never its device number.
    const std::vector<JournalPlace> places = journalPlaces(resolvedCameraPath(nativePath(bin)));
    QCOMPARE(places.size(), std::size_t(2));
    QCOMPARE(places[1].folder, nativePath(state) + "/camedit");
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}\\.journal$"))
                .match(QString::fromStdString(places[1].name))
                .hasMatch());
    const std::string stateJournal = places[1].path();
    if (!stateWritable) {
        const QString message = QString::fromUtf8(report);
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось записать в файл «%1»: негде "
                                                   "сохранить журнал записи")
                                        .arg(bin)),
                 report.constData());
        QVERIFY2(message.endsWith(QStringLiteral("Ничего не записано.")), report.constData());
        QCOMPARE(readAll(bin), old);
        QVERIFY(!QFile::exists(QString::fromStdString(stateJournal)));
        return;
    }
    QCOMPARE(report, QByteArray("stopped"));
    QVERIFY(readAll(bin) != old);
    QVERIFY(QFile::exists(QString::fromStdString(stateJournal)));
    QVERIFY(!QFile::exists(bin + QStringLiteral(".camedit-journal")));
    const CameraFile file = CameraFile::open(nativePath(bin));
    QCOMPARE(*file.recoveryNotice(),
             QStringLiteral("Последняя запись в файл «%1» была прервана. Прежние значения "
                            "восстановлены.")
                 .arg(bin)
                 .toStdString());
    QCOMPARE(readAll(bin), old);
    QVERIFY(!QFile::exists(QString::fromStdString(stateJournal)));
#endif
}

namespace {
// Leaves Cameras.bin as a write stopped after `slotWrites` slot writes leaves it:
// the file torn, the journal beside it. The batch it was writing.
std::vector<RecordWrite> stopWrite(const std::string &path, int records, int slotWrites) {
    CameraFile file = CameraFile::open(path);
    std::vector<RecordWrite> batch = batchFor(file, records);
    g_stopAfter = 3 + slotWrites;
    Seams seams(recordedCameraWrite, recordedJournalWrite, recordedSync);
    try {
        file.writeRecords(batch);
        qFatal("not stopped");
    } catch (const Stop &) {
    }
    g_stopAfter = -1;
    // The journal as a killed writer leaves it: its process is gone.
    if (!rewriteJournal(g_journal, [](JournalContent &c) { c.writer = deadWriter(); }))
        qFatal("cannot rewrite the journal");
    return batch;
}
} // namespace

// A read-only open never shows a torn record: it takes the exclusive lock,
// puts the old values back, and goes on reading.
void TestJournal::readerRecovers() {
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin_, old));
    (void)stopWrite(nativePath(bin_), 2, 12);
    QVERIFY(readAll(bin_) != old);
    CameraFile file = CameraFile::open(nativePath(bin_), {Access::ReadOnly});
    QCOMPARE(file.access(), Access::ReadOnly);
    QVERIFY(file.recoveryNotice());
    QCOMPARE(readAll(bin_), old);
    QVERIFY(!journalThere());
    const auto found = file.locateAll(idsOf(2), kDefaultBaseOffset);
    QVERIFY(found[0] && found[1]);
}

// Where the user may not write the file, the reader refuses and says how
// to put it right; the file and its journal stay for that.
void TestJournal::readerWithoutWriteRights() {
#ifdef _WIN32
    QSKIP("Not on Windows: another user, who may not write the file");
#else
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin_, old));
    (void)stopWrite(nativePath(bin_), 2, 12);
    const QByteArray torn = readAll(bin_);
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(nativePath(bin_).c_str(), 0444), 0);
    QCOMPARE(::chmod(g_journal.c_str(), 0644), 0);

    const QByteArray report = asAnotherUser([&] {
        (void)CameraFile::open(nativePath(bin_), {Access::ReadOnly});
        return std::string("opened");
    });
    QCOMPARE(QString::fromUtf8(report),
             QStringLiteral("Файл «%1» хранит незавершённую запись: последняя запись в него была "
                            "прервана, и часть значений в нём может быть новой, а часть прежней. "
                            "Значения не показаны. Чтобы вернуть прежние значения, выполните один "
                            "раз любую команду с этим файлом с правами на запись в него и в его "
                            "папку (нет прав доступа).")
                 .arg(bin_));
    QCOMPARE(readAll(bin_), torn);
    QVERIFY(journalThere());
    // Anyone with the rights puts it right.
    QCOMPARE(::chmod(nativePath(bin_).c_str(), 0644), 0);
    QVERIFY(CameraFile::open(nativePath(bin_), {Access::ReadOnly}).recoveryNotice());
    QCOMPARE(readAll(bin_), old);
#endif
}

namespace {

// What happens to the file and its journal after a write was killed, before
// the next open.
enum class Change {
    Nothing,
    TornByte,       // one more slot half written: its low byte new, its high byte old
    AllNew,         // every slot written, the journal not yet removed
    CopiedOver,     // a mod copied over the file: same inode, same length
    RenamedOver,    // a mod saved over it by rename
    Longer,         // the same file, two bytes longer
    HardLink,       // a write through another name of the same file, done
    OtherUser,      // the journal belongs to another user
    FileOwner,      // the journal and the file belong to another user
    GroupWritable,  // the journal's mode 0620
    OtherWritable,  // 0602
    Link,           // a link to the journal at its place
    Folder,         // a folder at the journal's place
    Empty,          // the journal emptied
    Earlier,        // a journal of the earlier format
    EarlierUnused,  // one of the earlier format, the file all old
    OtherPath,      // the journal names another path (the folder moved, or another file's)
};

// What the next open must do.
enum class Outcome {
    Restored,  // the old file, the journal gone, the notice
    Unapplied, // the file as it is, the journal gone, said once
    Silent,    // the file as it is, the journal gone, nothing said
    Earlier,   // as Unapplied, with the earlier format's notice
    Foreign,   // the file as it is, the thing at the journal's place left, named
};

} // namespace

// The byte rule and the owner rule, for a journal beside the file and for
// one in the state folder: the camera file compared byte by byte.
void TestJournal::rules_data() {
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("inStateFolder");
    QTest::addColumn<int>("outcome");
    enum Where { Both, Beside, State };
    const std::vector<std::tuple<const char *, Change, Outcome, Where>> rows{
        {"interrupted write", Change::Nothing, Outcome::Restored, Both},
        {"a slot torn between its bytes", Change::TornByte, Outcome::Restored, Both},
        // A write that completed (killed before its journal went, or the
        // journal linked back after it): nothing to put back.
        {"every slot new", Change::AllNew, Outcome::Silent, Both},
        {"copied over", Change::CopiedOver, Outcome::Unapplied, Both},
        {"renamed over", Change::RenamedOver, Outcome::Unapplied, Both},
        {"longer", Change::Longer, Outcome::Unapplied, Both},
        {"written through a hard link", Change::HardLink, Outcome::Unapplied, Both},
        {"another user's journal", Change::OtherUser, Outcome::Foreign, Both},
        {"the file owner's journal", Change::FileOwner, Outcome::Restored, Both},
        {"group-writable journal", Change::GroupWritable, Outcome::Foreign, Both},
        {"journal others may write", Change::OtherWritable, Outcome::Foreign, Both},
        {"a link", Change::Link, Outcome::Foreign, Both},
        {"a folder", Change::Folder, Outcome::Foreign, Both},
        {"empty journal", Change::Empty, Outcome::Silent, Both},
        {"earlier format", Change::Earlier, Outcome::Earlier, Both},
        {"earlier format, file unchanged", Change::EarlierUnused, Outcome::Silent, Both},
        // The journal beside the file is found by the file's name; the
        // one in the state folder must name the file's path.
        {"another path", Change::OtherPath, Outcome::Restored, Beside},
        {"another path", Change::OtherPath, Outcome::Unapplied, State},
    };
    for (const bool state : {false, true})
        for (const auto &[name, change, outcome, where] : rows)
            if (where == Both || (where == State) == state)
                QTest::addRow("%s, %s", name, state ? "state folder" : "beside")
                    << int(change) << state << int(outcome);
}

void TestJournal::rules() {
    QFETCH(int, change);
    QFETCH(bool, inStateFolder);
    QFETCH(int, outcome);
    const auto what = Change(change);
#ifdef _WIN32
    if (what == Change::OtherUser || what == Change::FileOwner)
        QSKIP("Not on Windows: giving a file to another user");
    if (what == Change::Link)
        QSKIP("Not on Windows: symbolic links made by the test");
#else
    if ((what == Change::OtherUser || what == Change::FileOwner) && ::getuid() != 0)
        QSKIP("only root can give a file to another user");
#endif
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin_, old));
    const std::vector<RecordWrite> batch = stopWrite(nativePath(bin_), 2, 12);
    const QByteArray torn = readAll(bin_);
    QVERIFY(torn != old);
    sys::Stat made {};
    QCOMPARE(testfiles::statPath(g_journal, &made), 0);
    QCOMPARE(made.st_mode & 07777, mode_t(0600)); // whatever the umask

    const std::vector<JournalPlace> places = journalPlaces(resolvedCameraPath(nativePath(bin_)));
    QCOMPARE(places.size(), std::size_t(2));
    const JournalPlace &place = places[inStateFolder ? 1 : 0];
    const std::string journal = place.path();
    if (inStateFolder) {
        QVERIFY(QDir().mkpath(QFile::decodeName(QByteArray::fromStdString(place.folder))));
        QCOMPARE(testfiles::renamePath(g_journal, journal), 0);
        g_journal = journal;
    }
    QCOMPARE(g_journal, journal);

    std::vector<RecordWrite> modBatch = batch;
    for (std::size_t k = 0; k < modBatch.size(); ++k)
        modBatch[k].values = newValues(int(k) + 0x4321);
    const QByteArray mod = patched(old, modBatch);
    const QString elsewhere = dir_->filePath(QStringLiteral("elsewhere"));
    switch (what) {
    case Change::Nothing:
        break;
    case Change::TornByte: {
        QByteArray data = torn;
        const std::int64_t at = batch[1].record.base + kSlots[5].offset; // not yet written
        QVERIFY(char(batch[1].values[5] & 0xFF) != data[qsizetype(at)]);
        data[qsizetype(at)] = char(batch[1].values[5] & 0xFF);
        QVERIFY(writeAll(bin_, data));
        break;
    }
    case Change::AllNew:
        QVERIFY(writeAll(bin_, patched(old, batch)));
        break;
    case Change::CopiedOver:
        QVERIFY(writeAll(bin_, mod));
        break;
    case Change::RenamedOver:
        QVERIFY(writeAll(elsewhere, mod));
        QCOMPARE(testfiles::renamePath(nativePath(elsewhere), nativePath(bin_)), 0);
        break;
    case Change::Longer:
        QVERIFY(writeAll(bin_, torn + QByteArray(2, '\0')));
        break;
    case Change::HardLink: {
        QCOMPARE(testfiles::linkPath(nativePath(bin_), nativePath(elsewhere)), 0);
        CameraFile other = CameraFile::open(nativePath(elsewhere));
        QVERIFY(!other.recoveryNotice());
        const std::optional<LocatedRecord> found = other.locate(1000, kDefaultBaseOffset);
        QVERIFY(found);
        other.writeRecords({{*found, newValues(99)}});
        QCOMPARE(readAll(bin_), patched(torn, {{*found, newValues(99)}}));
        break;
    }
#ifndef _WIN32
    case Change::FileOwner:
        QCOMPARE(::chown(nativePath(bin_).c_str(), 65534, 65534), 0);
        [[fallthrough]];
    case Change::OtherUser:
        // A user who may not write the file (made 0666 under the umask of 0).
        QCOMPARE(::chmod(nativePath(bin_).c_str(), 0644), 0);
        QCOMPARE(::chown(journal.c_str(), 65534, 65534), 0);
        break;
    case Change::GroupWritable:
        QCOMPARE(::chmod(journal.c_str(), 0620), 0);
        break;
    case Change::OtherWritable:
        QCOMPARE(::chmod(journal.c_str(), 0602), 0);
        break;
    case Change::Link:
        QCOMPARE(::rename(journal.c_str(), QFile::encodeName(elsewhere).constData()), 0);
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), journal.c_str()), 0);
        break;
#else
    // Others' rights are entries of the DACL there, for everyone alike.
    case Change::GroupWritable:
    case Change::OtherWritable:
        QVERIFY(testfiles::grantEveryone(journal, FILE_GENERIC_WRITE));
        break;
    case Change::FileOwner:
    case Change::OtherUser:
    case Change::Link:
        break; // skipped above
#endif
    case Change::Folder:
        QCOMPARE(::unlink(journal.c_str()), 0);
        QCOMPARE(testfiles::mkdirPath(journal, 0700), 0);
        break;
    case Change::Empty:
        QCOMPARE(::truncate(journal.c_str(), 0), 0);
        break;
    case Change::OtherPath: {
        const QByteArray was = readAll(QString::fromStdString(journal));
        std::optional<JournalContent> content = decodeJournal(std::span(
            reinterpret_cast<const std::uint8_t *>(was.constData()), std::size_t(was.size())));
        QVERIFY(content);
        content->file.path = "/elsewhere/Cameras.bin";
        const std::vector<std::uint8_t> bytes = encodeJournal(*content);
        QVERIFY(plantJournal(journal, QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                                 qsizetype(bytes.size()))));
        break;
    }
    case Change::EarlierUnused:
        QVERIFY(writeAll(bin_, old));
        [[fallthrough]];
    case Change::Earlier: {
        sys::Stat st {};
        QCOMPARE(testfiles::statPath(nativePath(bin_), &st), 0);
        std::vector<JournalSlot> entries;
        for (const RecordWrite &w : batch)
            for (std::size_t i = 0; i < kSlotCount; ++i)
                entries.push_back({w.record.base + kSlots[i].offset, w.record.values[i].low,
                                   w.record.values[i].high, 0, 0});
        QVERIFY(plantJournal(journal, earlierJournal(st.st_dev, st.st_ino, st.st_size, entries)));
        break;
    }
    }
    const QByteArray before = readAll(bin_);
    const QString bin = shown(QFile::decodeName(QByteArray::fromStdString(nativePath(bin_))));
    const QString journalName = shown(QFile::decodeName(QByteArray::fromStdString(journal)));
    sys::Stat st {};

    if (Outcome(outcome) == Outcome::Foreign) {
        // Not ours: it blocks no read, and a reader says nothing of it.
        const CameraFile reader = CameraFile::open(nativePath(bin_), {Access::ReadOnly});
        QVERIFY(!reader.recoveryNotice());
    }
    CameraFile file = CameraFile::open(nativePath(bin_));
    const QString notice = QString::fromStdString(file.recoveryNotice().value_or(""));
    switch (Outcome(outcome)) {
    case Outcome::Restored:
        QCOMPARE(notice, QStringLiteral("Последняя запись в файл «%1» была прервана. Прежние "
                                        "значения восстановлены.")
                             .arg(bin));
        QCOMPARE(readAll(bin_), old);
        break;
    case Outcome::Unapplied:
        QCOMPARE(notice, QStringLiteral("Журнал записи «%1» не относится к файлу «%2» в нынешнем "
                                        "виде: после записи, которую он описывает, файл был "
                                        "заменён или изменён. Журнал не применён и удалён.")
                             .arg(journalName, bin));
        QCOMPARE(readAll(bin_), before);
        break;
    case Outcome::Earlier:
        QCOMPARE(notice, QStringLiteral("Журнал записи «%1» оставлен прежней версией программы: по "
                                        "нему нельзя проверить, хранит ли файл «%2» ту запись, "
                                        "поэтому он не применён и удалён. Если та запись была "
                                        "прервана, часть её значений в файле может быть новой, а "
                                        "часть прежней: проверьте значения.")
                             .arg(journalName, bin));
        QCOMPARE(readAll(bin_), before);
        break;
    case Outcome::Silent:
        QCOMPARE(notice, QString());
        QCOMPARE(readAll(bin_), before);
        break;
    case Outcome::Foreign: {
        QVERIFY2(notice.startsWith(QStringLiteral("На месте журнала записи файла «%1» лежит «%2»: ")
                                       .arg(bin, journalName)),
                 qPrintable(notice));
        QVERIFY(notice.contains(QStringLiteral("Это не журнал этой программы: он не применён и "
                                               "оставлен как есть")));
        QCOMPARE(readAll(bin_), before);
        QCOMPARE(testfiles::lstatPath(journal, &st), 0);
        // A write goes on, its journal in the other place.
        const std::optional<LocatedRecord> found = file.locate(1001, kDefaultBaseOffset);
        QVERIFY(found);
        file.writeRecords({{*found, newValues(77)}});
        QCOMPARE(readAll(bin_), patched(before, {{*found, newValues(77)}}));
        QCOMPARE(testfiles::lstatPath(journal, &st), 0);
        QCOMPARE(testfiles::lstatPath(places[inStateFolder ? 0 : 1].path(), &st), -1);
        return;
    }
    }
    QCOMPARE(testfiles::lstatPath(journal, &st), -1);
    // Said once: the next open finds nothing.
    file.close();
    QVERIFY(!CameraFile::open(nativePath(bin_)).recoveryNotice());
}

// A file whose name leaves no room for the journal's suffix (255 bytes at
// most): reads go on, and a write keeps its journal in the state folder,
// where the next open finds it.
void TestJournal::longName() {
    const QString bin = dir_->filePath(QString(244, QLatin1Char('c')) + QStringLiteral(".bin"));
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin, old));
    QVERIFY(!CameraFile::open(nativePath(bin), {Access::ReadOnly}).recoveryNotice());
    const std::vector<JournalPlace> places = journalPlaces(resolvedCameraPath(nativePath(bin)));
    QVERIFY(places.at(0).name.size() > 255);
    g_journal = places.at(1).path();
    (void)stopWrite(nativePath(bin), 2, 12);
    QVERIFY(journalThere());
    QVERIFY(readAll(bin) != old);
    const CameraFile file = CameraFile::open(nativePath(bin), {Access::ReadOnly});
    QVERIFY(file.recoveryNotice());
    QCOMPARE(readAll(bin), old);
    QVERIFY(!journalThere());
}

namespace {
std::vector<std::pair<testing::SyncTarget, qint64>> g_syncs; // each sync and the size synced
bool g_failEmptying = false;
// The first folder sync fails (the folder beside the file); with
// g_failEmptying, so does the sync of the emptied journal after it.
int failingFolderSync(testing::SyncTarget target, int fd) {
    sys::Stat st {};
    testfiles::fstatFd(fd, &st);
    g_syncs.emplace_back(target, st.st_size);
    const bool firstFolder = target == testing::SyncTarget::Folder && g_syncs.size() == 2;
    const bool emptying = target == testing::SyncTarget::Journal && g_syncs.size() == 3;
    if (firstFolder || (emptying && g_failEmptying)) {
        errno = EIO;
        return -1;
    }
    return testfiles::syncFd(target, fd);
}
} // namespace

// The folder beside the file cannot be synced, so the journal's name there
// may or may not last: the journal is emptied and synced before its name
// goes, so that it can never come back to undo the write made under the
// state folder's journal. Where even that fails, nothing is written.
void TestJournal::folderSyncFails_data() {
    QTest::addColumn<bool>("failEmptying");
    QTest::newRow("emptied, then the state folder") << false;
    QTest::newRow("cannot be emptied") << true;
}

void TestJournal::folderSyncFails() {
    QFETCH(bool, failEmptying);
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin_, old));
    CameraFile file = CameraFile::open(nativePath(bin_));
    const std::vector<RecordWrite> batch = batchFor(file, 2);
    g_syncs.clear();
    g_failEmptying = failEmptying;
    QString message;
    {
        Seams seams(nullptr, nullptr, failingFolderSync);
        try {
            file.writeRecords(batch);
        } catch (const std::runtime_error &e) {
            message = QString::fromUtf8(e.what());
        }
    }
    const std::vector<JournalPlace> places = journalPlaces(resolvedCameraPath(nativePath(bin_)));
    QVERIFY(!QFile::exists(QString::fromStdString(places[0].path())));
    QVERIFY(!QFile::exists(QString::fromStdString(places[1].path())));
    QVERIFY(g_syncs.size() >= 3);
    using T = testing::SyncTarget;
    QCOMPARE(g_syncs[0].first, T::Journal);
    QVERIFY(g_syncs[0].second > 0);
    QCOMPARE(g_syncs[1].first, T::Folder);
    QCOMPARE(g_syncs[2], std::make_pair(T::Journal, qint64(0))); // emptied before it goes
    if (failEmptying) {
        QCOMPARE(message, QStringLiteral("Не удалось записать в файл «%1»: журнал записи «%2» не "
                                         "удалось ни сохранить, ни надёжно убрать: ошибка "
                                         "ввода-вывода. Ничего не записано.")
                              .arg(shown(bin_), shown(places[0].path())));
        QCOMPARE(readAll(bin_), old);
        return;
    }
    QCOMPARE(message, QString());
    QCOMPARE(readAll(bin_), patched(old, batch));
    // Then the state folder's journal (after the folders made for it),
    // written and synced with its folder.
    const auto next = std::find_if(g_syncs.begin() + 3, g_syncs.end(),
                                   [](const auto &sync) { return sync.first == T::Journal; });
    QVERIFY(next != g_syncs.end() && next + 1 != g_syncs.end());
    QVERIFY(next->second > 0);
    QCOMPARE((next + 1)->first, T::Folder);
}

// A reader that may write the folder removes an empty or torn journal, under
// the exclusive lock, silently; where the lock is held by another reader or
// the folder refuses, the journal stays, silently, and the read goes on.
void TestJournal::readerRemovesTornJournal_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("removed");
    QTest::newRow("nothing in the way") << "" << true;
    QTest::newRow("another reader holds the lock") << "reader" << false;
    QTest::newRow("the folder refuses") << "folder" << false;
}

void TestJournal::readerRemovesTornJournal() {
    QFETCH(QString, obstacle);
    QFETCH(bool, removed);
#ifdef _WIN32
    if (obstacle == QLatin1String("folder"))
        QSKIP("Not on Windows: another user, whom the folder refuses");
#else
    if (obstacle == QLatin1String("folder") && ::getuid() != 0)
        QSKIP("needs root to run a child as another user");
#endif
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin_, old));
    std::optional<CameraFile> other;
    if (obstacle == QLatin1String("reader"))
        other.emplace(CameraFile::open(nativePath(bin_), {Access::ReadOnly}));
    const std::vector<std::uint8_t> whole =
        encodeJournal({{1, 2, "/Cameras.bin"}, {{318, 1, 2, 3, 4}}, std::nullopt});
    // Cut short: never complete.
    QVERIFY(plantJournal(g_journal, QByteArray(reinterpret_cast<const char *>(whole.data()),
                                               qsizetype(whole.size()) - 1)));
    QByteArray report;
#ifndef _WIN32
    if (obstacle == QLatin1String("folder")) {
        // The file and the journal are the user's, the folder is not.
        QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
        QCOMPARE(::chown(nativePath(bin_).c_str(), 65534, 65534), 0);
        QCOMPARE(::chown(g_journal.c_str(), 65534, 65534), 0);
        report = asAnotherUser([&] {
            const CameraFile file = CameraFile::open(nativePath(bin_), {Access::ReadOnly});
            return std::string(file.recoveryNotice() ? "notice" : "read");
        });
    } else
#endif
    {
        const CameraFile file = CameraFile::open(nativePath(bin_), {Access::ReadOnly});
        report = file.recoveryNotice() ? "notice" : "read";
    }
    QCOMPARE(report, QByteArray("read"));
    QCOMPARE(journalThere(), !removed);
    QCOMPARE(readAll(bin_), old);
}

// The state folder is the running user's own: $XDG_STATE_HOME or $HOME
// count only when they belong to that user, as they do not under sudo,
// which keeps the caller's.
void TestJournal::stateFolderOfTheRunningUser_data() {
    QTest::addColumn<QString>("xdg");  // relative to the test's folder; empty: unset
    QTest::addColumn<QString>("home"); // the same
    QTest::addColumn<QString>("expected"); // "passwd": the password database's home
    QTest::newRow("XDG_STATE_HOME of this user") << "mine" << "theirs" << "mine/camedit";
    QTest::newRow("XDG_STATE_HOME yet to be made") << "mine/a/b" << "" << "mine/a/b/camedit";
    QTest::newRow("XDG_STATE_HOME of another user") << "theirs" << "mine"
                                                    << "mine/.local/state/camedit";
    QTest::newRow("HOME of another user") << "" << "theirs" << "passwd";
    QTest::newRow("XDG_STATE_HOME and HOME of another user") << "theirs/s" << "theirs" << "passwd";
}

void TestJournal::stateFolderOfTheRunningUser() {
    QFETCH(QString, xdg);
    QFETCH(QString, home);
    QFETCH(QString, expected);
#ifdef _WIN32
    QSKIP("Not on Windows: the state folder is the user's %LOCALAPPDATA%\\camedit there");
#else
    if (::getuid() != 0)
        QSKIP("only root can give a folder to another user");
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("mine"))));
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("theirs"))));
    QCOMPARE(::chown(QFile::encodeName(dir_->filePath(QStringLiteral("theirs"))).constData(),
                     65534, 65534),
             0);
    const QByteArray oldHome = qgetenv("HOME");
    const auto setOrUnset = [this](const char *name, const QString &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(dir_->filePath(value)));
    };
    setOrUnset("XDG_STATE_HOME", xdg);
    setOrUnset("HOME", home);
    const std::string folder = userStateFolder();
    qputenv("HOME", oldHome);
    if (expected == QLatin1String("passwd")) {
        const struct passwd *pw = ::getpwuid(::geteuid());
        QVERIFY(pw);
        QCOMPARE(folder, std::string(pw->pw_dir) + "/.local/state/camedit");
    } else {
        QCOMPARE(folder, nativePath(dir_->filePath(expected)));
    }
#endif
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
