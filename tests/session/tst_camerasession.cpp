/*
 * Tests a camera session over real files: a load finds a camera's record and shows its nine
 * values, and a write puts new ones in that record. Before each test or row two files are made,
 * one with a record for camera 101 and one with none. The tests run short chains of loads and
 * writes, some meant to fail, then compare the session's state, the messages or the files' bytes.
 * A write needs a record found by an earlier load and uses it up, so the next write needs a new
 * load.
 */
#include "camerafiles.h"
#include "camerasession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace cams;

namespace {

// 266 and 65535 take both bytes of a slot, so a value cut to one byte or read with its bytes
// swapped would show. The fifth value is 5 in both sets; the other eight differ.
const std::array<std::uint16_t, kSlotCount> kOld{1, 2, 3, 4, 5, 266, 7, 8, 65535};
const std::array<std::uint16_t, kSlotCount> kNew{9, 8, 7, 6, 5, 4, 3, 2, 1};

std::array<std::string, kSlotCount> hexTexts(const std::array<std::uint16_t, kSlotCount> &v) {
    std::array<std::string, kSlotCount> texts;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        // A 16-bit value has at most four hex digits, so with the final zero 5 of the 8 bytes are
        // used.
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04x", v[i]); // either case is accepted
        texts[i] = buf;
    }
    return texts;
}

// Another program's save: its new file renamed over the name. The file is
// open meanwhile (the session holds it), which on Windows MoveFileExW
// refuses and ReplaceFileW, as Windows programs save, accepts. An empty
// text when done, else why not.
QString renamedOver(const QString &from, const QString &to) {
#ifdef _WIN32
    // ReplaceFileW takes the file to be replaced first and the new one second, the reverse of
    // rename below. The strings made by toNativeSeparators last until the full expression ends, so
    // their pointers stay valid during the call.
    if (ReplaceFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(to).utf16()),
                     reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(from).utf16()), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return {};
    return QStringLiteral("ReplaceFileW: error %1").arg(GetLastError());
#else
    // The rename gives the name to the new file, while a descriptor already open keeps referring
    // to the old one.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

} // namespace

class TestCameraSession : public QObject {
    Q_OBJECT

private slots:
    void init();
    void loadShowsSlotTexts();
    void sequences_data();
    void sequences();
    void loadDropsTheLastFile();
    void cancelledLoadLoadsNothing();
    void badHexNamesTheSlot();
    void badHexQuotesAtMost64Characters();
    void nothingToWriteSaysWhy_data();
    void nothingToWriteSaysWhy();

private:
    std::string path(const char *name) const {
        return QFile::encodeName(dir_->filePath(QString::fromLatin1(name))).toStdString();
    }
    std::unique_ptr<QTemporaryDir> dir_;
    // The starting bytes of both files, kept to compare with what is on disk later; step R also
    // saves withRecord_ anew.
    QByteArray withRecord_;
    QByteArray withoutRecord_;
};

void TestCameraSession::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The record lies at byte 40, belongs to camera 101 and holds kOld. Other.bin is nothing but
    // the filler 0x55, so a search there finds no record.
    withRecord_ = testfiles::cameraFile(600, 40, kOld, 101, kDefaultBaseOffset, '\x55');
    withoutRecord_ = QByteArray(600, '\x55');
    QVERIFY(testfiles::writeAll(dir_->filePath("Cameras.bin"), withRecord_));
    QVERIFY(testfiles::writeAll(dir_->filePath("Other.bin"), withoutRecord_));
}

void TestCameraSession::loadShowsSlotTexts() {
    CameraSession session;
    // $65 is 101 in hex, 6 × 16 + 5, so the camera ID may be typed in either notation: the other
    // tests give it as 101.
    const auto texts = session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "$65");
    QVERIFY(texts);
    // Each slot has a decimal text and one of four upper-case hex digits: 266 is 1 × 256 + 10, or
    // 010A.
    QCOMPARE((*texts)[0], (SlotTexts{"1", "0001"}));
    QCOMPARE((*texts)[5], (SlotTexts{"266", "010A"}));
    QCOMPARE((*texts)[8], (SlotTexts{"65535", "FFFF"}));
    QVERIFY(session.fileOpen());
    // The base is the record's position plus the offset typed in: 40 + 24 = 64.
    QCOMPARE(session.locatedRecord()->base, std::int64_t(40 + 24));
}

// Steps, one letter each:
//   L  Load Cameras.bin (record found)     N  Load Other.bin (no record)
//   M  Load a missing file (fails)         O  Load with a bad offset text (fails)
//   I  Load with a bad camera ID text (fails after opening)
//   W  Write the new values                X  Write with a bad hex text
//   R  another program saves Cameras.bin anew (same bytes, renamed over it)
// `outcome` has a letter per step: + done, ! failed, 0 refused: nothing to write.
// After the last step the session's state and the file are compared.
void TestCameraSession::sequences_data() {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("located");
    QTest::addColumn<bool>("written");

    QTest::newRow("load, write") << "LW"
                                 << "++" << false << false << true;
    QTest::newRow("load only") << "L"
                               << "+" << true << true << false;
    QTest::newRow("load again, write") << "LLW"
                                       << "+++" << false << false << true;
    QTest::newRow("write without load") << "W"
                                        << "0" << false << false << false;
    QTest::newRow("write after failed open") << "MW"
                                             << "!0" << false << false << false;
    // A missing file empties the session even after a good load, so the write can't go to the file
    // loaded before it.
    QTest::newRow("failed open drops the last load") << "LMW"
                                                     << "+!0" << false << false << false;
    // The refused write also lets go of the file: the row with N alone ends with it open, this one
    // does not.
    QTest::newRow("no record, write") << "NW"
                                      << "+0" << false << false << false;
    QTest::newRow("no record drops the last record") << "LNW"
                                                     << "++0" << false << false << false;
    QTest::newRow("no record keeps the file open") << "N"
                                                   << "+" << true << false << false;
    // A bad hex text leaves the file and the record in place, so correcting the text is enough and
    // no new load is needed.
    QTest::newRow("bad hex then corrected") << "LXW"
                                            << "+!+" << false << false << true;
    QTest::newRow("bad hex keeps the session") << "LX"
                                               << "+!" << true << true << false;
    // A bad offset text is refused with the last load still in place, unlike the missing file
    // above, so the W after it writes.
    QTest::newRow("bad offset keeps the last load") << "LOW"
                                                    << "+!+" << false << false << true;
    QTest::newRow("bad camera ID after open") << "LIW"
                                              << "+!0" << false << false << false;
    // The first write drops both the file and the record, so the second is refused rather than
    // repeated.
    QTest::newRow("write twice") << "LWW"
                                 << "++0" << false << false << true;
    // The second load has to find the record again, so a write must leave it recognizable.
    QTest::newRow("load after write") << "LWLW"
                                      << "++++" << false << false << true;
    // R leaves the same bytes under the name, so the failure rests on the file being a different
    // one, not on its content.
    QTest::newRow("file replaced after load") << "LRW"
                                              << "++!" << false << false << false;
    QTest::newRow("file replaced, loaded again") << "LRLW"
                                                 << "++++" << false << false << true;
}

void TestCameraSession::sequences() {
    QFETCH(QString, steps);
    QFETCH(QString, outcome);
    QFETCH(bool, open);
    QFETCH(bool, located);
    QFETCH(bool, written);

    CameraSession session;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const char step = steps[i].toLatin1();
        char result = '+';
        try {
            switch (step) {
            case 'L':
                QVERIFY(session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "101"));
                break;
            case 'N':
                // A file that opens but has no record gives an empty result, not an exception, so
                // this step counts as done.
                QVERIFY(!session.load(CameraSession::prepareLoad(path("Other.bin"), "24"), "101"));
                break;
            case 'M':
                (void)session.load(CameraSession::prepareLoad(path("Missing.bin"), "24"), "101");
                break;
            case 'O':
                (void)session.load(CameraSession::prepareLoad(path("Cameras.bin"), "2 4"), "101");
                break;
            // The middle character of the ID is the letter O, not a zero.
            case 'I':
                (void)session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "1O1");
                break;
            case 'R': {
                QVERIFY(testfiles::writeAll(dir_->filePath("Cameras.bin.tmp"), withRecord_));
                QCOMPARE(renamedOver(dir_->filePath("Cameras.bin.tmp"),
                                     dir_->filePath("Cameras.bin")),
                         QString());
                break;
            }
            case 'W':
                // prepareWrite checks the texts and write stores what it returned. When the check
                // throws, write is never entered.
                session.write(session.prepareWrite(hexTexts(kNew)));
                break;
            case 'X': {
                auto texts = hexTexts(kNew);
                // The text is four characters long, so it is the G and not the length that is
                // refused.
                texts[4] = "12G4";
                session.write(session.prepareWrite(texts));
                break;
            }
            }
        } catch (const NothingToWrite &) {
            // Handlers are tried in order, and with NothingToWrite first a refusal counts as 0
            // even where that type is also a runtime_error.
            result = '0';
        } catch (const std::runtime_error &) {
            result = '!';
        }
        // Comparing after each step points a failure at the step that caused it. mid gives an
        // empty text past the end of outcome, so a row with too few letters fails here.
        QCOMPARE(QString(QChar(result)), outcome.mid(i, 1));
    }
    QCOMPARE(session.fileOpen(), open);
    QCOMPARE(session.locatedRecord().has_value(), located);
    // The same builder with kNew gives the whole file as expected, so a change outside the nine
    // values fails the row as well.
    const QByteArray expected =
        written ? testfiles::cameraFile(600, 40, kNew, 101, kDefaultBaseOffset, '\x55')
                : withRecord_;
    QCOMPARE(testfiles::readAll(dir_->filePath("Cameras.bin")), expected);
    QCOMPARE(testfiles::readAll(dir_->filePath("Other.bin")), withoutRecord_);
}

// The last Load's file is closed, so its lock no longer keeps anyone out.
void TestCameraSession::loadDropsTheLastFile() {
    CameraSession session;
    QVERIFY(session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "101"));
    // This load finds no record, yet it must still let go of Cameras.bin.
    QVERIFY(!session.load(CameraSession::prepareLoad(path("Other.bin"), "24"), "101"));
    CameraFile again = CameraFile::open(path("Cameras.bin")); // throws while still locked
    QVERIFY(again.fd() >= 0);
}

void TestCameraSession::cancelledLoadLoadsNothing() {
    CameraSession session;
    QVERIFY(session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "101"));
    // The callback returns false to stop the load: on the first call ++calls > 1 is 1 > 1. A
    // second call would raise the count, so calls staying at 1 also shows that the load does not
    // ask again.
    int calls = 0;
    try {
        (void)session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "101",
                           [&](std::int64_t, std::int64_t) { return ++calls > 1; });
        QFAIL("not cancelled");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("Загрузка прервана: значения не загружены, файл не изменён."));
    }
    QCOMPARE(calls, 1);
    // The good load before the cancelled one is gone as well, so the write below has nowhere to
    // go.
    QVERIFY(!session.fileOpen());
    QVERIFY(!session.locatedRecord());
    QVERIFY_THROWS_EXCEPTION(NothingToWrite, (void)session.prepareWrite(hexTexts(kNew)));
    QCOMPARE(testfiles::readAll(dir_->filePath("Cameras.bin")), withRecord_);
}

void TestCameraSession::badHexNamesTheSlot() {
    CameraSession session;
    QVERIFY(session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "101"));
    auto texts = hexTexts(kNew);
    // All five digits are valid and only the length is wrong. Index 5 is the slot the message
    // calls «Взгляд, ось Z».
    texts[5] = "12345";
    try {
        (void)session.prepareWrite(texts);
        QFAIL("no refusal");
    } catch (const std::runtime_error &e) {
        QCOMPARE(
            QString::fromUtf8(e.what()),
            QStringLiteral("Новое значение HEX «12345» (Взгляд, ось Z) должно состоять ровно "
                           "из четырёх шестнадцатеричных цифр (0–9, A–F). Ничего не записано."));
    }
    QVERIFY(session.locatedRecord());
}

void TestCameraSession::badHexQuotesAtMost64Characters() {
    CameraSession session;
    QVERIFY(session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "101"));
    auto texts = hexTexts(kNew);
    // The text has 102 characters, of which the message quotes the first 64 and then an ellipsis.
    texts[0] = std::string(100, 'A') + "ZZ";
    try {
        (void)session.prepareWrite(texts);
        QFAIL("no refusal");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Новое значение HEX «") +
                                                        QString(64, 'A') + "…» (Камера, ось X)"),
                 e.what());
    }
}

// Write without a record says what happened before it.
void TestCameraSession::nothingToWriteSaysWhy_data() {
    // steps uses the letters of sequences_data, and reason is the middle part of the message.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing loaded") << ""
                                    << "значения не загружены.";
    QTest::newRow("open failed") << "M"
                                 << "загрузка не удалась, значения не загружены.";
    QTest::newRow("bad camera ID") << "I"
                                   << "загрузка не удалась, значения не загружены.";
    QTest::newRow("no record") << "N"
                               << "запись камеры не найдена.";
    // A finished write gives the same reason as a session that never loaded anything.
    QTest::newRow("already written") << "LW"
                                     << "значения не загружены.";
}

void TestCameraSession::nothingToWriteSaysWhy() {
    QFETCH(QString, steps);
    QFETCH(QString, reason);
    CameraSession session;
    for (QChar step : steps) {
        try {
            if (step == 'L')
                (void)session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "101");
            else if (step == 'N')
                (void)session.load(CameraSession::prepareLoad(path("Other.bin"), "24"), "101");
            else if (step == 'M')
                (void)session.load(CameraSession::prepareLoad(path("Missing.bin"), "24"), "101");
            else if (step == 'I')
                (void)session.load(CameraSession::prepareLoad(path("Cameras.bin"), "24"), "x");
            else if (step == 'W')
                session.write(session.prepareWrite(hexTexts(kNew)));
        } catch (const std::runtime_error &) {
        }
    }
    try {
        (void)session.prepareWrite(hexTexts(kNew));
        QFAIL("no refusal");
    } catch (const NothingToWrite &e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 "Записывать некуда: " + reason +
                     " Нажмите «Загрузить» и дождитесь, пока значения появятся в таблице.");
    }
}

QTEST_GUILESS_MAIN(TestCameraSession)
#include "tst_camerasession.moc"
