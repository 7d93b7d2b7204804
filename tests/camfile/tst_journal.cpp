// The write journal: its encoding, where it goes, and the crash table. A
// write is recorded step by step through the write and sync seams; every
// prefix of those steps is what a process killed at that point leaves, and
// dropping any of the writes made since the last sync of their file (or the
// journal's name since the last sync of its folder) is what a power cut may
// leave. After a new open, the camera file must be byte for byte the old one
// or the new one.

#include "camerafile.h"
#include "camerafile_testing.h"
#include "journal.h"

#include "camerafiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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

std::string nativePath(const QString &path) { return QFile::encodeName(path).toStdString(); }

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

ssize_t recordedCameraWrite(int fd, const void *buf, size_t count, off_t offset) {
    take(Kind::CameraWrite, offset, buf, count);
    return ::pwrite(fd, buf, count, offset);
}

ssize_t recordedJournalWrite(int fd, const void *buf, size_t count, off_t offset) {
    take(Kind::JournalWrite, offset, buf, count);
    return ::pwrite(fd, buf, count, offset);
}

int recordedSync(testing::SyncTarget target, int fd) {
    take(target == testing::SyncTarget::CameraFile ? Kind::CameraSync
         : target == testing::SyncTarget::Journal  ? Kind::JournalSync
                                                   : Kind::FolderSync);
    return target == testing::SyncTarget::CameraFile ? ::fdatasync(fd) : ::fsync(fd);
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
    void journalOfAnotherFile();
    void stateFolderWhenFolderRefuses_data();
    void stateFolderWhenFolderRefuses();
    void readerRecovers();
    void readerWithoutWriteRights();

private:
    // Puts `state` on disk at the camera file's path (same inode) and opens
    // it: the file as the next open leaves it.
    QByteArray recovered(const DiskState &state, bool *notice = nullptr);

    std::unique_ptr<QTemporaryDir> dir_;
    QString bin_;
};

void TestJournal::init() {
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
    content.file = {0x0102030405060708ULL, 0xA1B2C3D4E5F60718ULL, 0x123456789A};
    content.entries = {{0, 0x00, 0xFF}, {0x7FFFFFFFFFFFFFF0LL, 0x17, 0x65}, {524 + 194, 1, 2}};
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
}

QByteArray TestJournal::recovered(const DiskState &state, bool *notice) {
    if (!writeAll(bin_, state.camera))
        qFatal("cannot write the camera file");
    ::unlink(g_journal.c_str());
    if (state.journal && !writeAll(QFile::decodeName(QByteArray::fromStdString(g_journal)),
                                   state.journalBytes))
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
    // One journal write, its sync and its folder's; the slots; one flush;
    // the folder's sync after the journal is removed.
    const int slotWrites = records * int(kSlotCount);
    QCOMPARE(int(g_steps.size()), 3 + slotWrites + 1 + 1);
    QCOMPARE(g_steps.front().kind, Kind::JournalWrite);
    QCOMPARE(g_steps[std::size_t(slotWrites + 3)].kind, Kind::CameraSync);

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
        // The old file until the journal is gone, the new one after.
        const bool committed = k == steps || (k == steps - 1 && !nameNow);
        QVERIFY2(after == (committed ? written : old),
                 qPrintable(QStringLiteral("killed before step %1 of %2").arg(k).arg(steps)));
        const std::vector<std::uint8_t> journalBytes(killed.journalBytes.begin(),
                                                     killed.journalBytes.end());
        QCOMPARE(notice, killed.journal && decodeJournal(journalBytes).has_value());
        QVERIFY(!notice || !committed);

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
        QVERIFY(writeAll(QFile::decodeName(QByteArray::fromStdString(g_journal)), journal));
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
    return target == testing::SyncTarget::CameraFile ? ::fdatasync(fd) : ::fsync(fd);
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
                              .arg(bin_) +
                          (outcome.contains(QLatin1String("%1"))
                               ? outcome.arg(QString::fromStdString(g_journal))
                               : outcome));
    QCOMPARE(journalThere(), failures > 1);
    if (failures == 1)
        QCOMPARE(readAll(bin_), old);
    const CameraFile again = CameraFile::open(nativePath(bin_));
    QCOMPARE(again.recoveryNotice().has_value(), failures > 1);
    QCOMPARE(readAll(bin_), old);
}

// A valid journal beside the name, left by a file that has since been
// replaced, is not applied to the new file; the new file's write goes to
// the state folder instead of overwriting it.
void TestJournal::journalOfAnotherFile() {
    const QByteArray old = cameraFile(1);
    QVERIFY(writeAll(bin_, old));
    JournalContent foreign;
    foreign.file = {1, 1, old.size()};
    foreign.entries = {{100 + 24 + 194, 0xEE, 0xEE}};
    const std::vector<std::uint8_t> bytes = encodeJournal(foreign);
    const QString journal = QFile::decodeName(QByteArray::fromStdString(g_journal));
    QVERIFY(writeAll(journal, QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                         qsizetype(bytes.size()))));
    CameraFile file = CameraFile::open(nativePath(bin_));
    QVERIFY(!file.recoveryNotice());
    QCOMPARE(readAll(bin_), old);

    const std::vector<RecordWrite> batch = batchFor(file, 1);
    g_stopAfter = 4; // the journal written and synced, one slot
    g_journal = journalInStateFolder(0, 0); // only so that take() can look
    {
        Seams seams(recordedCameraWrite, recordedJournalWrite, recordedSync);
        try {
            file.writeRecords(batch);
            QFAIL("not stopped");
        } catch (const Stop &) {
        }
    }
    file.close();
    struct stat st {};
    QCOMPARE(::stat(nativePath(bin_).c_str(), &st), 0);
    QVERIFY(QFile::exists(QFile::decodeName(
        QByteArray::fromStdString(journalInStateFolder(st.st_dev, st.st_ino)))));
    QVERIFY(readAll(bin_) != old);
    QVERIFY(CameraFile::open(nativePath(bin_)).recoveryNotice());
    QCOMPARE(readAll(bin_), old);
    QVERIFY(QFile::exists(journal)); // the other file's journal, untouched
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
    QFETCH(bool, stateWritable);
    const QString game = dir_->filePath(QStringLiteral("game"));
    const QString state = dir_->filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(game) && QDir().mkpath(state));
    const QString bin = game + QStringLiteral("/Cameras.bin");
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin, old));
    for (const auto &[path, mode] : {std::pair{dir_->path(), 0755}, {game, 0555}, {bin, 0666},
                                     {state, stateWritable ? 0777 : 0555}})
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));

    int pipeFd[2];
    QCOMPARE(::pipe(pipeFd), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeFd[0]);
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        std::string report;
        try {
            CameraFile file = CameraFile::open(nativePath(bin));
            const std::vector<RecordWrite> batch = batchFor(file, 2);
            g_journal = "/nonexistent";
            g_stopAfter = 3 + 5; // the journal's three steps, five slots
            Seams seams(recordedCameraWrite, recordedJournalWrite, recordedSync);
            try {
                file.writeRecords(batch);
                report = "written";
            } catch (const Stop &) {
                report = "stopped";
            }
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
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(::chmod(QFile::encodeName(game).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(state).constData(), 0755), 0);

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(bin).constData(), &st), 0);
    const std::string stateJournal = journalInStateFolder(st.st_dev, st.st_ino);
    QCOMPARE(stateJournal, nativePath(state) + "/camedit/" + std::to_string(st.st_dev) + "-" +
                               std::to_string(st.st_ino) + ".journal");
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
    const QByteArray old = cameraFile(2);
    QVERIFY(writeAll(bin_, old));
    (void)stopWrite(nativePath(bin_), 2, 12);
    const QByteArray torn = readAll(bin_);
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(nativePath(bin_).c_str(), 0444), 0);
    QCOMPARE(::chmod(g_journal.c_str(), 0644), 0);

    int pipeFd[2];
    QCOMPARE(::pipe(pipeFd), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeFd[0]);
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        std::string report = "opened";
        try {
            (void)CameraFile::open(nativePath(bin_), {Access::ReadOnly});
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
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
