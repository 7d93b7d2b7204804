// Small texts read whole from any source, and outputs written as streams.

#include "readsource.h"

#include "camerafiles.h"
#include "lines.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#endif

using testfiles::messageOf;
using testfiles::readAll;
using testfiles::writeAll;

class TestReadSource : public QObject {
    Q_OBJECT

private slots:
    void init();
    void readsFilesAndPipesWhole();
    void refusals_data();
    void refusals();
    void streams();

private:
    QString path(const QString &name) const { return dir_->filePath(name); }
    std::string local(const QString &name) const {
        return QFile::encodeName(path(name)).toStdString();
    }

    std::unique_ptr<QTemporaryDir> dir_;
};

void TestReadSource::init() {
    // Each test and each refusals() row reuses names such as "file" and "folder"; mkdir and mkfifo
    // would fail on names left from before.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// A file, a FIFO and a pipe give the same bytes; a source of exactly the
// limit is whole. Windows has no FIFO in a folder: a file and a pipe there.
void TestReadSource::readsFilesAndPipesWhole() {
    const QByteArray bytes = testfiles::randomBytes(200000, 7);
    const std::string expected = bytes.toStdString();
    QVERIFY(writeAll(path("file"), bytes));
    QCOMPARE(cams::readSource(local("file")), expected);
    QCOMPARE(cams::readSource(local("file"), expected.size()), expected);

#ifndef _WIN32
    QCOMPARE(::mkfifo(local("fifo").c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(local("fifo").c_str(), O_WRONLY);
        (void)::write(fd, expected.data(), expected.size());
        ::close(fd);
    });
    const std::string fromFifo = cams::readSource(local("fifo"));
    writer.join();
    QCOMPARE(fromFifo, expected);
#endif

    int ends[2];
#ifdef _WIN32
    QCOMPARE(::_pipe(ends, 64 * 1024, _O_BINARY), 0);
#else
    QCOMPARE(::pipe(ends), 0);
#endif
    std::thread pipeWriter([&] {
        (void)::write(ends[1], expected.data(), expected.size());
        ::close(ends[1]);
    });
    const std::string fromPipe = cams::readSource(ends[0], "стандартный ввод");
    pipeWriter.join();
    ::close(ends[0]);
    QCOMPARE(fromPipe, expected);
}

void TestReadSource::refusals_data() {
    QTest::addColumn<QString>("name"); // in the temporary folder
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("message"); // after the path in «»

    QTest::newRow("a folder") << "folder" << 100 << ": это папка, а не файл";
    QTest::newRow("missing") << "missing" << 100 << ": файл не найден";
    // The file holds ten bytes, "0123456789", against a limit of 9; the message names the limit,
    // not the size.
    QTest::newRow("one byte past the limit")
        << "file" << 9 << ": в нём больше 9 байт, а это слишком много для пресета";
}

void TestReadSource::refusals() {
    QFETCH(QString, name);
    QFETCH(int, limit);
    QFETCH(QString, message);
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    QVERIFY(writeAll(path("file"), "0123456789"));
    const QString got = messageOf([&] { (void)cams::readSource(local(name), std::size_t(limit)); });
    QVERIFY2(got.endsWith("«" + QDir::toNativeSeparators(path(name)) + "»" + message),
             qPrintable(got));
}

// Devices and FIFOs are streams; files and folders are not. A FIFO that no
// program reads is refused at once, never waited for; one with a reader
// gets the bytes as they are. Windows has its devices (NUL), no FIFO in a
// folder.
void TestReadSource::streams() {
#ifdef _WIN32
    QVERIFY(cams::isStream("NUL"));
    QCOMPARE(messageOf([&] { cams::writeStream("NUL", "1\r\n"); }), QString());
#else
    QVERIFY(cams::isStream("/dev/null"));
#endif
    QVERIFY(writeAll(path("file"), "x"));
    QVERIFY(!cams::isStream(local("file")));
    QVERIFY(!cams::isStream(dir_->path().toStdString()));
    QVERIFY(!cams::isStream(local("missing")));
#ifndef _WIN32
    QCOMPARE(::mkfifo(local("fifo").c_str(), 0600), 0);
    QVERIFY(cams::isStream(local("fifo")));
    const QString unread =
        QStringLiteral("Не удалось записать файл «%1»: это канал (FIFO), который "
                       "сейчас никто не читает")
            .arg(path("fifo"));
    QCOMPARE(messageOf([&] { cams::writeStream(local("fifo"), "x"); }), unread);
    std::string got;
    std::thread reader([&] { got = cams::readSource(local("fifo")); });
    // Until the reader has opened its end, the FIFO has none.
    for (QString message = unread; message == unread; QThread::msleep(5))
        message = messageOf([&] { cams::writeStream(local("fifo"), "1\r\n2\r\n"); });
    reader.join();
    QCOMPARE(got, std::string("1\r\n2\r\n"));
#endif
}

QTEST_GUILESS_MAIN(TestReadSource)
#include "tst_readsource.moc"
