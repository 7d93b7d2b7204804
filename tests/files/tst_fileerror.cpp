/*
 * Checks the texts that file failures are reported with and the test for whether a name is a
 * regular file. One group compares messages built from errno values, both returned as text and
 * thrown as an exception, and the texts made from standard library exceptions. The other group
 * builds files, folders, links and a pipe on disk and asks cams::fileExists about them. Qt Test
 * calls init() before each test function and again before each data row, so whatever one row makes
 * on disk is gone for the next.
 */
#include "fileerror.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <sys/stat.h>

class TestFileError : public QObject {
    Q_OBJECT

private slots:
    void init();
    void wording_data();
    void wording();
    void everyReasonIsRussian();
    void failureText();
    void fileExists_data();
    void fileExists();
    void fileExists_relativeToCurrentDirectory();

private:
    QString path(const QString &name) const { return dir_->filePath(name); }
    // The size comparison catches a short write; with empty bytes it is 0 == 0, which leaves an
    // empty file behind.
    void makeFile(const QString &name, const QByteArray &bytes) const {
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    // The functions under test and mkfifo take 8-bit paths, so the QString is encoded as Qt
    // encodes file names.
    static std::string local(const QString &p) { return QFile::encodeName(p).toStdString(); }

    std::unique_ptr<QTemporaryDir> dir_;
};

void TestFileError::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestFileError::wording_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("text");
    // %1: the path as messages show it (backslashes on Windows).
    QTest::newRow("missing") << ENOENT << "Не удалось открыть файл «%1»: файл не найден";
    QTest::newRow("read-only fs") << EROFS
                                  << "Не удалось открыть файл «%1»: файловая "
                                     "система доступна только для чтения";
    // EAGAIN and EWOULDBLOCK are one number on Linux, two on Windows.
    QTest::newRow("in use, try again") << EAGAIN
                                       << "Не удалось открыть файл «%1»: файл используется "
                                          "другой программой";
    QTest::newRow("in use, would block") << EWOULDBLOCK
                                         << "Не удалось открыть файл «%1»: файл используется "
                                            "другой программой";
    // A number with no wording of its own must still give a reason, with the number itself in it.
    QTest::newRow("unknown") << 100000
                             << "Не удалось открыть файл «%1»: системная ошибка 100000";
}

void TestFileError::wording() {
    QFETCH(int, err);
    QFETCH(QString, text);
    // The path goes in with forward slashes on every platform, while the expected text has the
    // native ones: «/игра/Cameras.bin» stays as it is on Linux and becomes «\игра\Cameras.bin» on
    // Windows.
    text = text.arg(QDir::toNativeSeparators(QStringLiteral("/игра/Cameras.bin")));
    QCOMPARE(QString::fromStdString(cams::fileErrorText(
                 "Не удалось открыть файл", "/игра/Cameras.bin", cams::systemReason(err))),
             text);
    // The thrown message has to match the returned one exactly, so the same row checks both ways
    // of reporting.
    try {
        cams::throwFileError("Не удалось открыть файл", "/игра/Cameras.bin", err);
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), text);
    }
}

// Every errno is worded without Latin letters: nothing of the C library's
// English reaches a box.
void TestFileError::everyReasonIsRussian() {
    // Starts at 1, since 0 means no error, and ends at 133.
    for (int err = 1; err < 134; ++err) {
        const QString reason = QString::fromStdString(cams::systemReason(err));
        QVERIFY2(!reason.isEmpty(), qPrintable(QString::number(err)));
        // Only ASCII letters are refused. Digits and punctuation pass, so a reason that falls back
        // to the bare number is accepted.
        for (QChar c : reason)
            QVERIFY2(!(c.isLetter() && c.unicode() < 0x80), qPrintable(reason));
    }
}

// The standard library's own failures reach the user in Russian too.
void TestFileError::failureText() {
    QCOMPARE(QString::fromStdString(cams::failureText(std::bad_alloc())),
             QStringLiteral("Недостаточно памяти."));
    // std::system_error is itself a std::runtime_error, so it has to be told apart before the
    // plain case below; the expected text comes from the code EIO, and the "read" prefix does not
    // appear in it.
    QCOMPARE(QString::fromStdString(
                 cams::failureText(std::system_error(EIO, std::generic_category(), "read"))),
             QStringLiteral("Системная ошибка: ошибка ввода-вывода."));
    QCOMPARE(QString::fromStdString(cams::failureText(std::runtime_error("Свой текст"))),
             QStringLiteral("Свой текст"));
}

void TestFileError::fileExists_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("file") << "Cameras.bin" << true;
    QTest::newRow("empty file") << "empty.bin" << true;
    QTest::newRow("directory") << "folder" << false;
    QTest::newRow("missing") << "missing.bin" << false;
    // Here a parent in the path is a file, so the lookup fails differently from a plain missing
    // name, yet the answer is still false.
    QTest::newRow("through a file") << "Cameras.bin/x" << false;
    QTest::newRow("link to file") << "link-to-file" << true;
    QTest::newRow("link to directory") << "link-to-folder" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    QTest::newRow("named pipe") << "pipe" << false;
}

void TestFileError::fileExists() {
    QFETCH(QString, name);
    QFETCH(bool, exists);
#ifdef _WIN32
    // QFile::link makes a shortcut there, a file of its own.
    if (name.startsWith(QLatin1String("link")) || name == QLatin1String("dangling"))
        QSKIP("Not on Windows: symbolic links made by the test");
    if (name == QLatin1String("pipe"))
        QSKIP("Not on Windows: named pipes (FIFOs) in a folder");
#endif
    makeFile("Cameras.bin", "data");
    makeFile("empty.bin", {});
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
#ifndef _WIN32
    QVERIFY(QFile::link(path("Cameras.bin"), path("link-to-file")));
    QVERIFY(QFile::link(path("folder"), path("link-to-folder")));
    // "gone" is never created, so the link exists while its target does not.
    QVERIFY(QFile::link(path("gone"), path("dangling")));
    // Opening a pipe for reading normally waits for a writer, so this row would hang if the check
    // opened the file.
    QCOMPARE(::mkfifo(local(path("pipe")).c_str(), 0600), 0);
#endif
    QCOMPARE(cams::fileExists(local(path(name))), exists);
}

void TestFileError::fileExists_relativeToCurrentDirectory() {
    QVERIFY(!cams::fileExists(std::string()));
    makeFile("Cameras.bin", "data");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->path()));
    // The answers are collected first and verified after the old directory is restored: a failing
    // QVERIFY returns at once and would leave the process inside the temporary folder for later
    // tests.
    const bool here = cams::fileExists("Cameras.bin");
    const bool missing = cams::fileExists("Cameras.txt");
    const bool dot = cams::fileExists(".");
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(here);
    QVERIFY(!missing);
    QVERIFY(!dot);
}

QTEST_GUILESS_MAIN(TestFileError)
#include "tst_fileerror.moc"
