// camedit-cli as a process on a file system that cannot lock (every flock
// fails with EOPNOTSUPP, through the fault library): the journal's place
// beside the file keeps writers apart, a running writer's journal is never
// applied, and --wait waits for it as for a lock.

#include "camerafiles.h"
#include "processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using testfiles::readAll;
using testfiles::Run;
using testfiles::withValues;
using testfiles::writeAll;

namespace {

using Values = std::array<std::uint16_t, cams::kSlotCount>;

constexpr Values kAc{1, 2, 3, 4, 5, 266, 7, 8, 65535};
constexpr Values kBrera{10, 20, 30, 40, 50, 60, 70, 80, 90};

QByteArray cameraFile(const Values &ac = kAc) {
    QByteArray data(4000, '\x55');
    data = withValues(data, 100, 101, ac);
    return withValues(data, 1000, 275, kBrera);
}

Values withCameraX(std::uint16_t x) {
    Values v = kAc;
    v[0] = x;
    return v;
}

const QString kWritten = QStringLiteral("Значения записаны в файл «Cameras.bin» (записей: 1).\n");
const QString kUnchanged =
    QStringLiteral("Файл «Cameras.bin»: без изменений, ничего не записано.\n");
const QString kBusy =
    QStringLiteral("Не удалось открыть файл «Cameras.bin»: файл используется другой программой");

} // namespace

class TestUnlocked : public QObject {
    Q_OBJECT

private slots:
    void init();
    void parallelWriters_data();
    void parallelWriters();
    void runningWriterKeepsOthersOut();

private:
    // camedit-cli in the game folder, flock failing, with `faults` besides.
    std::unique_ptr<QProcess> start(const QStringList &args, const QStringList &faults = {}) const;
    Run run(const QStringList &args, const QStringList &faults = {}) const;
    QString path(const QString &name) const { return game_ + QLatin1Char('/') + name; }
    // Every journal left: beside the file and in the state folder.
    QStringList journals() const {
        QStringList left = QDir(game_).entryList({QStringLiteral("*journal*")},
                                                 QDir::Files | QDir::Hidden | QDir::System);
        // The history of writes lies there too, and is no journal.
        for (const QString &name :
             QDir(state_ + QStringLiteral("/camedit")).entryList(QDir::Files | QDir::Hidden))
            if (!name.endsWith(QLatin1String(".history")))
                left << name;
        return left;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString game_;
    QString state_;
};

void TestUnlocked::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    game_ = QFileInfo(dir_->path()).canonicalFilePath() + QStringLiteral("/game");
    state_ = QFileInfo(dir_->path()).canonicalFilePath() + QStringLiteral("/state");
    QVERIFY(QDir().mkpath(game_));
    QVERIFY(writeAll(path("Cameras.bin"), cameraFile()));
}

std::unique_ptr<QProcess> TestUnlocked::start(const QStringList &args,
                                              const QStringList &faults) const {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testfiles::useCUtf8(env);
    env.insert(QStringLiteral("XDG_STATE_HOME"), state_);
    testfiles::withFaultLibrary(env, QStringLiteral(CAMEDIT_FAULT_PRELOAD),
                                QStringList{"CAMEDIT_FAULT_FLOCK_ERRNO=95"} + faults);
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(game_);
    p->start(QStringLiteral(CAMEDIT_CLI), args);
    return p;
}

Run TestUnlocked::run(const QStringList &args, const QStringList &faults) const {
    const std::unique_ptr<QProcess> p = start(args, faults);
    if (!p->waitForStarted(60000) || !p->waitForFinished(60000))
        return {};
    return testfiles::collected(*p);
}

// Forty writers at once, each waiting up to 30 s: each one reports success
// or says why it wrote nothing; the record holds the value of one that
// reported success, whole; no journal is left behind.
void TestUnlocked::parallelWriters_data() {
    QTest::addColumn<bool>("sameValue");
    QTest::newRow("each its own value") << false;
    QTest::newRow("all the same value") << true;
}

void TestUnlocked::parallelWriters() {
    QFETCH(bool, sameValue);
    constexpr int kWriters = 40;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int i = 0; i < kWriters; ++i) {
        const int value = sameValue ? 4242 : 4000 + i;
        writers.push_back(start(
            {"set", "--wait=30", "Cameras.bin", "101", QStringLiteral("CameraX=%1").arg(value)}));
    }
    QSet<int> succeeded; // the values acknowledged
    int acknowledged = 0;
    int failed = 0;
    for (int i = 0; i < kWriters; ++i) {
        QProcess &p = *writers[std::size_t(i)];
        QVERIFY(p.waitForStarted(60000));
        QVERIFY(p.waitForFinished(90000));
        const Run r = testfiles::collected(p);
        const int value = sameValue ? 4242 : 4000 + i;
        if (r.status == 0) {
            // The value may be there already: another writer's, the same.
            if (r.err != kUnchanged) {
                QCOMPARE(r.err, kWritten);
                QVERIFY2(r.out.startsWith(QStringLiteral("AC 289 (ID 101): CameraX ")) &&
                             r.out.endsWith(QStringLiteral(" → %1\n").arg(value)),
                         qPrintable(r.out));
            }
            succeeded.insert(value);
            ++acknowledged;
        } else {
            // A clear refusal: it wrote nothing and says so, or says why it waited in vain.
            QVERIFY2(r.status > 0, qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral("Ничего не записано")) ||
                         r.err.startsWith(kBusy),
                     qPrintable(r.err));
            ++failed;
        }
    }
    qInfo("%d writers succeeded, %d refused", acknowledged, failed);
    QVERIFY(!succeeded.isEmpty());
    const QByteArray after = readAll(path("Cameras.bin"));
    bool held = false;
    for (const int value : succeeded)
        held = held || after == cameraFile(withCameraX(std::uint16_t(value)));
    QVERIFY2(held, "the record holds no acknowledged value");
    QCOMPARE(journals(), QStringList());
    // The next reader finds nothing to put right.
    const Run show = run({"show", "Cameras.bin", "101"});
    QCOMPARE(show.err, QString());
    QCOMPARE(show.status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), after);
}

// A slow writer is at work: a reader without --wait is told the file is
// busy, and nothing is put back; one with --wait, and a second writer,
// wait for it; the second writer's value is the one that stays.
void TestUnlocked::runningWriterKeepsOthersOut() {
    const QString journal = path("Cameras.bin.camedit-journal");
    const std::unique_ptr<QProcess> slow =
        start({"set", "Cameras.bin", "101", "CameraX=4242"}, {"CAMEDIT_FAULT_PWRITE_DELAY_MS=150"});
    QVERIFY(slow->waitForStarted(60000));
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(journal) && waited.elapsed() < 30000)
        QTest::qWait(5);
    QVERIFY(QFile::exists(journal));

    const Run busy = run({"show", "Cameras.bin", "101"});
    QVERIFY2(busy.err.startsWith(kBusy), qPrintable(busy.err + busy.out));
    QVERIFY(busy.status > 0);
    QVERIFY(QFile::exists(journal));
    const std::unique_ptr<QProcess> second =
        start({"set", "--wait=30", "Cameras.bin", "101", "CameraX=777"});
    const Run reader = run({"show", "--wait=30", "Cameras.bin", "101"});
    QCOMPARE(reader.status, 0);
    QVERIFY2(!reader.err.contains(QStringLiteral("прервана")), qPrintable(reader.err));

    QVERIFY(slow->waitForFinished(60000));
    const Run first = testfiles::collected(*slow);
    QCOMPARE(first.err, kWritten);
    QCOMPARE(first.status, 0);
    QVERIFY(second->waitForFinished(60000));
    const Run then = testfiles::collected(*second);
    QCOMPARE(then.err, kWritten);
    QCOMPARE(then.status, 0);
    QCOMPARE(then.out, QStringLiteral("AC 289 (ID 101): CameraX 4242 → 777\n"));
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile(withCameraX(777)));
    QCOMPARE(journals(), QStringList());
}

QTEST_GUILESS_MAIN(TestUnlocked)
#include "tst_unlocked.moc"
