#include "savefile.h"

#include "camerafiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestSaveFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void replacesContentKeepsMode();
    void followsSymlink();
    void refusals_data();
    void refusals();
    void writesInPlaceWhereFolderRefusesTemporaryFile();
    void readsInChunksAndStops();
    void readRefusals_data();
    void readRefusals();

private:
    QString path(const QString &name) const { return dir_->filePath(name); }
    static std::string local(const QString &p) { return QFile::encodeName(p).toStdString(); }
    static QString failure(const std::function<void()> &f) {
        try {
            f();
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestSaveFile::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestSaveFile::replacesContentKeepsMode() {
    const QString file = path("a.cameras");
    QVERIFY(testfiles::writeAll(file, "old content that is longer"));
    QCOMPARE(::chmod(local(file).c_str(), 0640), 0);
    cams::saveFile(local(file), "new");
    QCOMPARE(testfiles::readAll(file), QByteArray("new"));
    struct stat st {};
    QCOMPARE(::stat(local(file).c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.cameras"});
}

void TestSaveFile::followsSymlink() {
    QVERIFY(QDir(dir_->path()).mkdir("real"));
    QVERIFY(testfiles::writeAll(path("real/Cameras.txt"), "old"));
    QVERIFY(QFile::link(path("real/Cameras.txt"), path("Cameras.txt")));
    cams::saveFile(local(path("Cameras.txt")), "new");
    QVERIFY(QFileInfo(path("Cameras.txt")).isSymLink());
    QCOMPARE(testfiles::readAll(path("real/Cameras.txt")), QByteArray("new"));
}

void TestSaveFile::refusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder"
                            << "это папка, а не файл";
    QTest::newRow("through a file") << "plain/x"
                                    << "часть пути не является папкой";
    QTest::newRow("missing folder") << "nowhere/x"
                                    << "файл не найден";
    QTest::newRow("pipe") << "pipe"
                          << "это не обычный файл";
}

void TestSaveFile::refusals() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    QVERIFY(testfiles::writeAll(path("plain"), "kept"));
    QCOMPARE(::mkfifo(local(path("pipe")).c_str(), 0600), 0);
    const QString message = failure([&] { cams::saveFile(local(path(name)), "x"); });
    QVERIFY2(message.endsWith(QStringLiteral("«%1»: %2").arg(path(name), reason)),
             qPrintable(message));
    QCOMPARE(testfiles::readAll(path("plain")), QByteArray("kept"));
}

// A file the user may write in a folder the user may not (a shared game
// folder): no temporary file can be made, so the file is written in place.
// Run in a child without root's rights, which would ignore the folder's mode.
void TestSaveFile::writesInPlaceWhereFolderRefusesTemporaryFile() {
    QVERIFY(QDir(dir_->path()).mkdir("shared"));
    const QString file = path("shared/Cameras.txt");
    QVERIFY(testfiles::writeAll(file, "old content"));
    QCOMPARE(::chmod(local(file).c_str(), 0666), 0);
    QCOMPARE(::chmod(local(dir_->path()).c_str(), 0755), 0);
    QCOMPARE(::chmod(local(path("shared")).c_str(), 0555), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        try {
            cams::saveFile(local(file), "new");
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(::chmod(local(path("shared")).c_str(), 0755), 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(testfiles::readAll(file), QByteArray("new"));
}

void TestSaveFile::readsInChunksAndStops() {
    const QByteArray big(200 * 1024, 'x');
    QVERIFY(testfiles::writeAll(path("big"), big));
    QByteArray all;
    cams::readFileChunks(local(path("big")), [&](std::string_view c) {
        all.append(c.data(), qsizetype(c.size()));
        return true;
    });
    QCOMPARE(all, big);
    int calls = 0;
    cams::readFileChunks(local(path("big")), [&](std::string_view) { return ++calls < 2; });
    QCOMPARE(calls, 2);
}

void TestSaveFile::readRefusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder") << "folder"
                            << "это папка, а не файл";
    QTest::newRow("missing") << "missing"
                             << "файл не найден";
    // Opening a pipe for reading would wait for a writer: refused at once.
    QTest::newRow("pipe without writer") << "pipe"
                                         << "это не обычный файл";
    QTest::newRow("device") << "/dev/null"
                            << "это не обычный файл";
}

void TestSaveFile::readRefusals() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    QCOMPARE(::mkfifo(local(path("pipe")).c_str(), 0600), 0);
    const QString target = name.startsWith('/') ? name : path(name);
    const QString message = failure(
        [&] { cams::readFileChunks(local(target), [](std::string_view) { return true; }); });
    QCOMPARE(message, QStringLiteral("Не удалось открыть файл «%1»: %2").arg(target, reason));
}

QTEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
