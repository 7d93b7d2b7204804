// camedit-cli as scripts call it: the built program run as a process in a
// temporary folder, under LANG=C.UTF-8, on camera files built by the test.
// Each case compares stdout, stderr and the exit status exactly, and the
// camera file byte by byte.

#include "camerafile.h"
#include "camerafiles.h"
#include "catalogue.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace cams;
using testfiles::readAll;
using testfiles::writeAll;

namespace {

using Values = std::array<std::uint16_t, kSlotCount>;

// Three records: two catalogue vehicles (AC 289, and ALFA BRERA whose
// catalogue name ends with a blank) and an ID the catalogue does not know.
constexpr Values kAc{1, 2, 3, 4, 5, 266, 7, 8, 65535};
constexpr Values kBrera{10, 20, 30, 40, 50, 60, 70, 80, 90};
constexpr Values kOther{100, 100, 100, 100, 100, 100, 100, 100, 100};
constexpr int kAcMarker = 100;
constexpr int kBreraMarker = 1000;
constexpr int kOtherMarker = 2000;

// What "set ... CameraX=300 LookZ=$FFFF" and the test preset make of AC 289.
constexpr Values kAcSet{300, 2, 3, 4, 5, 65535, 7, 8, 65535};
constexpr Values kPreset{300, 300, 0, 65535, 1, 2, 3, 4, 5};
const QByteArray kPresetText = "300\r\n$12C\r\n0\r\n65535\r\n1\r\n2\r\n3\r\n4\r\n5\r\n";

QByteArray withValues(QByteArray data, int marker, int id, const Values &values,
                      int baseOffset = kDefaultBaseOffset) {
    data = testfiles::withRecord(data, marker, quint16(id));
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const qsizetype at = marker + baseOffset + qsizetype(kSlots[i].offset);
        data[at] = char(values[i] & 0xFF);
        data[at + 1] = char(values[i] >> 8);
    }
    return data;
}

QByteArray cameraFile(const Values &ac = kAc, const Values &brera = kBrera) {
    QByteArray data(4000, '\x55');
    data = withValues(data, kAcMarker, 101, ac);
    data = withValues(data, kBreraMarker, 275, brera);
    return withValues(data, kOtherMarker, 4242, kOther);
}

// The file after a command, by name.
QByteArray fileAfter(const QString &state) {
    if (state == QLatin1String("set AC"))
        return cameraFile(kAcSet);
    if (state == QLatin1String("preset AC"))
        return cameraFile(kPreset);
    if (state == QLatin1String("preset AC, BRERA"))
        return cameraFile(kPreset, kPreset);
    if (state == QLatin1String("unchanged"))
        return cameraFile();
    qFatal("unknown state %s", qPrintable(state));
}

QByteArray presetText(const Values &values) {
    QByteArray text;
    for (std::uint16_t v : values)
        text += QByteArray::number(v) + "\r\n";
    return text;
}

// What stderr says of the catalogue vehicles without a record when --all
// skips them: every one but AC 289 and ALFA BRERA.
QString skippedByAll() {
    QString text =
        QStringLiteral("В файле «Cameras.bin» нет записи камеры у этих машин, они пропущены:\n");
    for (const cams::Vehicle &v : kVehicles) {
        if (v.cameraId == "101" || v.cameraId == "275")
            continue;
        text += QStringLiteral("  %1 (ID %2)\n")
                    .arg(QString::fromUtf8(v.name.data(), qsizetype(v.name.size())).trimmed(),
                         QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size())));
    }
    return text;
}

const QString kShowAc = QStringLiteral("AC 289 (ID 101)\n"
                                       "  Позиция маркера: 100\n"
                                       "  Камера, ось X  CameraX        1  0001\n"
                                       "  Камера, ось Y  CameraY        2  0002\n"
                                       "  Камера, ось Z  CameraZ        3  0003\n"
                                       "  Взгляд, ось X  LookX          4  0004\n"
                                       "  Взгляд, ось Y  LookY          5  0005\n"
                                       "  Взгляд, ось Z  LookZ        266  010A\n"
                                       "  Поворот руля   WheelTurn      7  0007\n"
                                       "  Наклон руля    WheelTilt      8  0008\n"
                                       "  Бинокль        Binocular  65535  FFFF\n");
const QString kShowBrera = QStringLiteral("ALFA BRERA (ID 275)\n"
                                          "  Позиция маркера: 1000\n"
                                          "  Камера, ось X  CameraX       10  000A\n"
                                          "  Камера, ось Y  CameraY       20  0014\n"
                                          "  Камера, ось Z  CameraZ       30  001E\n"
                                          "  Взгляд, ось X  LookX         40  0028\n"
                                          "  Взгляд, ось Y  LookY         50  0032\n"
                                          "  Взгляд, ось Z  LookZ         60  003C\n"
                                          "  Поворот руля   WheelTurn     70  0046\n"
                                          "  Наклон руля    WheelTilt     80  0050\n"
                                          "  Бинокль        Binocular     90  005A\n");
const QString kShowOther = QStringLiteral("ID 4242\n"
                                          "  Позиция маркера: 2000\n"
                                          "  Камера, ось X  CameraX      100  0064\n"
                                          "  Камера, ось Y  CameraY      100  0064\n"
                                          "  Камера, ось Z  CameraZ      100  0064\n"
                                          "  Взгляд, ось X  LookX        100  0064\n"
                                          "  Взгляд, ось Y  LookY        100  0064\n"
                                          "  Взгляд, ось Z  LookZ        100  0064\n"
                                          "  Поворот руля   WheelTurn    100  0064\n"
                                          "  Наклон руля    WheelTilt    100  0064\n"
                                          "  Бинокль        Binocular    100  0064\n");

const QString kPresetOnAc = QStringLiteral(
    "AC 289 (ID 101): CameraX 1 → 300, CameraY 2 → 300, CameraZ 3 → 0, LookX 4 → 65535, LookY 5 "
    "→ 1, LookZ 266 → 2, WheelTurn 7 → 3, WheelTilt 8 → 4, Binocular 65535 → 5\n");
const QString kPresetOnBrera = QStringLiteral(
    "ALFA BRERA (ID 275): CameraX 10 → 300, CameraY 20 → 300, CameraZ 30 → 0, LookX 40 → 65535, "
    "LookY 50 → 1, LookZ 60 → 2, WheelTurn 70 → 3, WheelTilt 80 → 4, Binocular 90 → 5\n");

struct Run {
    int status = -1;
    QString out;
    QString err;
    int signal = 0; // the signal that killed it (status is -1 then)
};

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void init();
    void commands_data();
    void commands();
    void usageErrors_data();
    void usageErrors();
    void failures_data();
    void failures();
    void exports_data();
    void exports();
    void lockedFile_data();
    void lockedFile();
    void listTable();
    void listCsv();
    void backUpAndPutBack();
    void helpAndVersion();
    void stdoutThatCannotBeWritten();
    void killedWhileWriting_data();
    void killedWhileWriting();
    void signalsWhileWriting_data();
    void signalsWhileWriting();
    void changesThatCannotBeShown_data();
    void changesThatCannotBeShown();

private:
    Run run(const QStringList &args, const QString &stdoutFile = {}) const;
    // run with the fault library loaded and `faults` in the environment;
    // `meanwhile` is called once the process has started.
    Run runFaulty(const QStringList &args, const QStringList &faults,
                  const std::function<void(QProcess &)> &meanwhile = {}) const;
    QString path(const QString &name) const { return dir_->filePath(name); }

    std::unique_ptr<QTemporaryDir> dir_;
};

void TestCli::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(writeAll(path("Cameras.bin"), cameraFile()));
    QVERIFY(writeAll(path("preset.cameras"), kPresetText));
}

Run TestCli::run(const QStringList &args, const QString &stdoutFile) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QLatin1String(name));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(QStringLiteral(CAMEDIT_CLI), args);
    Run r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The main path of every command, and what a script sees when a vehicle has
// no record or the preset holds a bad line.
void TestCli::commands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("file");

    const QString written =
        QStringLiteral("Значения записаны в файл «Cameras.bin» (записей: %1).\n");
    const QString dryRun = QStringLiteral("Пробный запуск: файл «Cameras.bin» не изменён.\n");

    QTest::newRow("show by ID") << QStringList{"show", "Cameras.bin", "101"} << 0 << kShowAc << ""
                                << "unchanged";
    QTest::newRow("show by hex ID, by name in another case with blanks, by unknown ID")
        << QStringList{"show", "Cameras.bin", "$65", "alfa brera  ", "4242"} << 0
        << kShowAc + "\n" + kShowBrera + "\n" + kShowOther << ""
        << "unchanged";
    QTest::newRow("show, options after the arguments")
        << QStringList{"show", "Cameras.bin", "ALFA BRERA", "--offset", "$18"} << 0 << kShowBrera
        << ""
        << "unchanged";
    QTest::newRow("show a vehicle without a record")
        << QStringList{"show", "Cameras.bin", "101", "AC 427"} << 1 << kShowAc
        << "В файле «Cameras.bin» нет записи камеры у этих машин, они пропущены:\n  AC 427 (ID "
           "102)\n"
        << "unchanged";
    QTest::newRow("show, same vehicle by ID and by name")
        << QStringList{"show", "Cameras.bin", "AC 289", "101"} << 0 << kShowAc << ""
        << "unchanged";

    QTest::newRow("set") << QStringList{"set", "Cameras.bin", "ac 289", "CameraX=300",
                                        "lookz=$FFFF"}
                         << 0 << "AC 289 (ID 101): CameraX 1 → 300, LookZ 266 → 65535\n"
                         << written.arg(1) << "set AC";
    QTest::newRow("set, dry run") << QStringList{"set", "--dry-run",   "Cameras.bin",
                                                 "101", "CameraX=300", "LookZ=65535"}
                                  << 0 << "AC 289 (ID 101): CameraX 1 → 300, LookZ 266 → 65535\n"
                                  << dryRun << "unchanged";
    QTest::newRow("set the values it has") << QStringList{"set", "Cameras.bin", "101", "CameraX=1"}
                                           << 0 << "AC 289 (ID 101): без изменений\n"
                                           << written.arg(1) << "unchanged";
    QTest::newRow("set, vehicle without a record")
        << QStringList{"set", "Cameras.bin", "102", "CameraX=300"} << 1 << ""
        << "В файле «Cameras.bin» нет записи камеры: AC 427 (ID 102). Ничего не записано.\n"
        << "unchanged";

    QTest::newRow("apply to named vehicles")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "ALFA BRERA"} << 0
        << kPresetOnAc + kPresetOnBrera << written.arg(2) << "preset AC, BRERA";
    QTest::newRow("apply to a vehicle named twice")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "AC 289"} << 0
        << kPresetOnAc << written.arg(1) << "preset AC";
    QTest::newRow("apply to all") << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all"}
                                  << 0 << kPresetOnAc + kPresetOnBrera
                                  << skippedByAll() + written.arg(2) << "preset AC, BRERA";
    QTest::newRow("apply to all, dry run")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all", "--dry-run"} << 0
        << kPresetOnAc + kPresetOnBrera << skippedByAll() + dryRun << "unchanged";
    QTest::newRow("apply, one named vehicle without a record")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "AC 427", "102"} << 1 << ""
        << "В файле «Cameras.bin» нет записи камеры: AC 427 (ID 102). Ничего не записано.\n"
        << "unchanged";
    QTest::newRow("apply, ID the catalogue does not know")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "4242", "--dry-run"} << 0
        << "ID 4242: CameraX 100 → 300, CameraY 100 → 300, CameraZ 100 → 0, LookX 100 → 65535, "
           "LookY 100 → 1, LookZ 100 → 2, WheelTurn 100 → 3, WheelTilt 100 → 4, Binocular 100 → 5\n"
        << dryRun << "unchanged";
}

void TestCli::commands() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, file);
    const Run r = run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter(file));
}

// Exit status 2, nothing on stdout, the file untouched, and a message that
// says what is wrong and where help is.
void TestCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");

    const QString help = QStringLiteral("\nСправка: camedit-cli --help\n");
    auto commandHelp = [](const char *command) {
        return QStringLiteral("\nСправка: camedit-cli %1 --help\n").arg(QLatin1String(command));
    };

    QTest::newRow("no command") << QStringList{} << "Не указана команда." + help;
    QTest::newRow("unknown command")
        << QStringList{"remove", "Cameras.bin"} << "Неизвестная команда «remove»." + help;
    QTest::newRow("option before the command")
        << QStringList{"--offset", "5", "list", "Cameras.bin"}
        << "Неизвестный параметр «offset»." + help;
    QTest::newRow("unknown option") << QStringList{"list", "Cameras.bin", "--force"}
                                    << "Неизвестный параметр «force»." + commandHelp("list");
    QTest::newRow("option of another command")
        << QStringList{"show", "Cameras.bin", "101", "--dry-run"}
        << "Неизвестный параметр «dry-run»." + commandHelp("show");
    QTest::newRow("offset without its value")
        << QStringList{"list", "Cameras.bin", "--offset"}
        << "Отсутствует значение после «--offset»." + commandHelp("list");
    QTest::newRow("offset not a number")
        << QStringList{"list", "Cameras.bin", "--offset", "2 4"}
        << "Смещение \"2 4\" не является целым числом." + commandHelp("list");
    QTest::newRow("show without vehicles")
        << QStringList{"show", "Cameras.bin"} << "Не хватает аргументов." + commandHelp("show");
    QTest::newRow("list with a second file")
        << QStringList{"list", "Cameras.bin", "Other.bin"}
        << "Лишний аргумент «Other.bin»." + commandHelp("list");
    QTest::newRow("ambiguous name")
        << QStringList{"show", "Cameras.bin", "mclaren f1 g"}
        << "Название «mclaren f1 g» подходит к нескольким машинам: MCLAREN F1 GT, MCLAREN F1 GTR." +
               commandHelp("show");
    QTest::newRow("part of one name picks nothing")
        << QStringList{"set", "Cameras.bin", "brera", "CameraX=1"}
        << "Машины «brera» нет в каталоге. Возможно, имелась в виду ALFA BRERA." +
               commandHelp("set");
    QTest::newRow("unknown name sharing a word")
        << QStringList{"set", "Cameras.bin", "ALFA 147", "CameraX=1"}
        << "Машины «ALFA 147» нет в каталоге. Возможно, имелась в виду одна из этих: ALFA 8C, "
           "ALFA BRERA, ALFA GT 3.2 V6 24V." +
               commandHelp("set");
    QTest::newRow("unknown name")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "101", "Zeppelin"}
        << "Машины «Zeppelin» нет в каталоге. Все названия и ID показывает команда list." +
               commandHelp("apply");
    QTest::newRow("camera ID too large")
        << QStringList{"show", "Cameras.bin", "70000"}
        << "ID камеры 70000 вне пределов от 0 до 65535." + commandHelp("show");
    QTest::newRow("negative camera ID after --")
        << QStringList{"show", "Cameras.bin", "101", "--", "-1"}
        << "ID камеры -1 вне пределов от 0 до 65535." + commandHelp("show");
    QTest::newRow("negative camera ID read as an option")
        << QStringList{"show", "Cameras.bin", "-1"}
        << "Неизвестный параметр «1»." + commandHelp("show");
    QTest::newRow("set without slots") << QStringList{"set", "Cameras.bin", "101"}
                                       << "Не хватает аргументов." + commandHelp("set");
    QTest::newRow("set, no equals sign")
        << QStringList{"set", "Cameras.bin", "101", "CameraX"}
        << "«CameraX» не имеет вида СЛОТ=ЗНАЧЕНИЕ." + commandHelp("set");
    QTest::newRow("set, unknown slot")
        << QStringList{"set", "Cameras.bin", "101", "CameraW=1"}
        << "Слота «CameraW» нет. Слоты: CameraX, CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, "
           "WheelTilt, Binocular." +
               commandHelp("set");
    QTest::newRow("set, slot twice")
        << QStringList{"set", "Cameras.bin", "101", "LookX=1", "lookx=2"}
        << "Слот LookX указан дважды." + commandHelp("set");
    QTest::newRow("set, value too large")
        << QStringList{"set", "Cameras.bin", "101", "CameraX=1", "Binocular=65536"}
        << "Значение \"65536\" для Binocular должно быть целым числом от 0 до 65535." +
               commandHelp("set");
    QTest::newRow("set, negative value")
        << QStringList{"set", "Cameras.bin", "101", "CameraX=-1"}
        << "Значение \"-1\" для CameraX должно быть целым числом от 0 до 65535." +
               commandHelp("set");
    QTest::newRow("set, value not a number")
        << QStringList{"set", "Cameras.bin", "101", "CameraX=3,5"}
        << "Значение \"3,5\" для CameraX должно быть целым числом от 0 до 65535." +
               commandHelp("set");
    QTest::newRow("apply without vehicles") << QStringList{"apply", "Cameras.bin", "preset.cameras"}
                                            << "Укажите машины или --all." + commandHelp("apply");
    QTest::newRow("apply to all and to a vehicle")
        << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all", "101"}
        << "С --all машины не указываются." + commandHelp("apply");
    QTest::newRow("export without output") << QStringList{"export", "Cameras.bin", "101"}
                                           << "Не хватает аргументов." + commandHelp("export");
    QTest::newRow("export all with a vehicle")
        << QStringList{"export", "Cameras.bin", "--all", "101", "backup"}
        << "С --all машина не указывается: нужны только файл и папка." + commandHelp("export");
}

void TestCli::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    const Run r = run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.status, 2);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
    QCOMPARE(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             (QStringList{"Cameras.bin", "preset.cameras"}));
}

// Exit status 1 with a message and nothing on stdout: files that cannot be
// used, presets the window's Write would refuse.
void TestCli::failures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("preset"); // preset.cameras, replaced when not empty
    QTest::addColumn<QString>("err");

    const QStringList apply{"apply", "Cameras.bin", "preset.cameras", "101"};
    const QString refused =
        QStringLiteral("Строка %1 пресета «preset.cameras» (%2): \"%3\" не "
                       "является целым числом от 0 до 65535. Ничего не записано.\n");

    QTest::newRow("missing camera file")
        << QStringList{"show", "Missing.bin", "101"} << QByteArray()
        << "Не удалось открыть файл «Missing.bin»: файл не найден\n";
    QTest::newRow("folder for a camera file")
        << QStringList{"set", ".", "101", "CameraX=1"} << QByteArray()
        << "Не удалось открыть файл «.»: это папка, а не файл\n";
    QTest::newRow("path through a file")
        << QStringList{"list", "Cameras.bin/Cameras.bin"} << QByteArray()
        << "Не удалось открыть файл «Cameras.bin/Cameras.bin»: часть пути не является папкой\n";
    QTest::newRow("record too near the end for the offset")
        << QStringList{"show", "Cameras.bin", "4242", "--offset", "1800"} << QByteArray()
        << "Запись камеры 4242 найдена в файле «Cameras.bin» на позиции 2000, но при смещении 1800 "
           "её значения выходят за пределы файла: нужны байты с 3906 по 4079, а длина файла 4000 "
           "байт. Значения не загружены.\n";
    QTest::newRow("missing preset")
        << QStringList{"apply", "Cameras.bin", "none.cameras", "101"} << QByteArray()
        << "Не удалось открыть файл «none.cameras»: файл не найден\n";
    QTest::newRow("folder for a preset")
        << QStringList{"apply", "Cameras.bin", ".", "101"} << QByteArray()
        << "Не удалось открыть файл «.»: это папка, а не файл\n";
    QTest::newRow("named pipe for a preset")
        << QStringList{"apply", "Cameras.bin", "pipe.cameras", "101"} << QByteArray()
        << "Не удалось открыть файл «pipe.cameras»: это не обычный файл\n";
    QTest::newRow("preset value too large")
        << apply << QByteArray("1\r\n2\r\n70000\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n")
        << refused.arg("3", "Камера, ось Z", "70000");
    QTest::newRow("preset value negative")
        << apply << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n-1\r\n")
        << refused.arg("9", "Бинокль", "-1");
    QTest::newRow("preset line not a number")
        << apply << QByteArray("1\r\n2\r\n3\r\n4\r\nfive\r\n6\r\n7\r\n8\r\n9\r\n")
        << refused.arg("5", "Взгляд, ось Y", "five");
    QTest::newRow("preset line empty")
        << apply << QByteArray("1\r\n\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n")
        << refused.arg("2", "Камера, ось Y", "");
    QTest::newRow("preset with eight lines")
        << apply << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n")
        << "В пресете «preset.cameras» строк меньше девяти: 8. Ничего не записано.\n";
    QTest::newRow("preset refused for all, before the camera file is opened")
        << QStringList{"apply", "Missing.bin", "preset.cameras", "--all"}
        << QByteArray("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n65536")
        << refused.arg("9", "Бинокль", "65536");
}

void TestCli::failures() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, preset);
    QFETCH(QString, err);
    if (!preset.isEmpty())
        QVERIFY(writeAll(path("preset.cameras"), preset));
    QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.cameras")).constData(), 0600), 0);
    const Run r = run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.status, 1);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

void TestCli::exports_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("files");    // that must exist afterwards
    QTest::addColumn<QList<Values>>("values"); // their contents as presets

    QTest::newRow("one vehicle") << QStringList{"export", "Cameras.bin", "alfa brera",
                                                "brera.cameras"}
                                 << 0 << "brera.cameras\n"
                                 << "" << QStringList{"brera.cameras"} << QList<Values>{kBrera};
    QTest::newRow("one vehicle over an old preset")
        << QStringList{"export", "Cameras.bin", "101", "preset.cameras"} << 0 << "preset.cameras\n"
        << "" << QStringList{"preset.cameras"} << QList<Values>{kAc};
    QTest::newRow("an ID the catalogue does not know")
        << QStringList{"export", "Cameras.bin", "4242", "other.cameras"} << 0 << "other.cameras\n"
        << "" << QStringList{"other.cameras"} << QList<Values>{kOther};
    QTest::newRow("every vehicle into a new folder")
        << QStringList{"export", "Cameras.bin", "--all", "backup/cameras"} << 0
        << "backup/cameras/101_AC_289.cameras\nbackup/cameras/275_ALFA_BRERA.cameras\n"
        << skippedByAll()
        << QStringList{"backup/cameras/101_AC_289.cameras", "backup/cameras/275_ALFA_BRERA.cameras"}
        << QList<Values>{kAc, kBrera};
    QTest::newRow("vehicle without a record")
        << QStringList{"export", "Cameras.bin", "102", "new.cameras"} << 1 << ""
        << "В файле «Cameras.bin» нет записи камеры: AC 427 (ID 102). Ничего не записано.\n"
        << QStringList{} << QList<Values>{};
    QTest::newRow("a file where the folder should be")
        << QStringList{"export", "Cameras.bin", "--all", "preset.cameras"} << 1 << ""
        << skippedByAll() +
               "Не удалось создать папку «preset.cameras»: по этому пути уже есть файл\n"
        << QStringList{} << QList<Values>{};
}

void TestCli::exports() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, files);
    QFETCH(QList<Values>, values);
    const Run r = run(args);
    QCOMPARE(r.err, err);
    QCOMPARE(r.out, out);
    QCOMPARE(r.status, status);
    for (qsizetype i = 0; i < files.size(); ++i)
        QCOMPARE(readAll(path(files[i])), presetText(values[i]));
    QStringList expected{"Cameras.bin", "preset.cameras"};
    for (const QString &f : files)
        if (!expected.contains(f.section('/', 0, 0)))
            expected << f.section('/', 0, 0);
    expected.sort();
    QCOMPARE(QDir(dir_->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name),
             expected);
    if (status != 0)
        QCOMPARE(readAll(path("preset.cameras")), kPresetText);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

// While the window holds the file loaded (CameraFile::open, as its Load
// does), every command is kept out, writes nothing and creates nothing.
void TestCli::lockedFile_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("show") << QStringList{"show", "Cameras.bin", "101"};
    QTest::newRow("list") << QStringList{"list", "--csv", "Cameras.bin"};
    QTest::newRow("set") << QStringList{"set", "Cameras.bin", "101", "CameraX=5"};
    QTest::newRow("apply") << QStringList{"apply", "Cameras.bin", "preset.cameras", "--all"};
    QTest::newRow("export") << QStringList{"export", "Cameras.bin", "--all", "backup"};
}

void TestCli::lockedFile() {
    QFETCH(QStringList, args);
    std::optional<CameraFile> window;
    window.emplace(CameraFile::open(QFile::encodeName(path("Cameras.bin")).toStdString()));
    const Run r = run(args);
    QCOMPARE(r.err,
             QStringLiteral(
                 "Не удалось открыть файл «Cameras.bin»: файл используется другой программой\n"));
    QCOMPARE(r.out, QString());
    QCOMPARE(r.status, 1);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
    QVERIFY(!QFile::exists(path("backup")));

    // Once the window lets go, the same command goes through.
    window.reset();
    QCOMPARE(run(args).status, 0);
}

void TestCli::listTable() {
    const Run r = run({"list", "Cameras.bin"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    const QStringList lines = r.out.split('\n');
    QCOMPARE(lines.size(), qsizetype(kVehicleCount) + 2); // header, vehicles, final break
    QCOMPARE(lines.back(), QString());
    auto words = [](const QString &line) { return line.simplified(); };
    QCOMPARE(words(lines[0]),
             QStringLiteral("Название ID камеры Позиция маркера CameraX CameraY "
                            "CameraZ LookX LookY LookZ WheelTurn WheelTilt Binocular"));
    QCOMPARE(words(lines[1]), QStringLiteral("AC 289 101 100 1 2 3 4 5 266 7 8 65535"));
    QCOMPARE(words(lines[2]), QStringLiteral("AC 427 102 нет записи"));
    QCOMPARE(words(lines[4]), QStringLiteral("ALFA BRERA 275 1000 10 20 30 40 50 60 70 80 90"));
    // Columns line up: every value ends where its heading ends.
    QCOMPARE(lines[1].size(), lines[0].size());
    QCOMPARE(lines[1].indexOf(QStringLiteral(" 65535")) + 6, lines[0].size());
    QVERIFY(!lines[2].endsWith(' '));
}

void TestCli::listCsv() {
    const Run r = run({"list", "--csv", "Cameras.bin", "--offset", "24"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);

    QString expected = QStringLiteral("Название,ID камеры,Позиция маркера,CameraX,CameraY,CameraZ,"
                                      "LookX,LookY,LookZ,WheelTurn,WheelTilt,Binocular\r\n");
    for (const cams::Vehicle &v : kVehicles) {
        const QString id = QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size()));
        QString row = QString::fromUtf8(v.name.data(), qsizetype(v.name.size())) + ',' + id;
        if (id == QLatin1String("101"))
            row += QStringLiteral(",100,1,2,3,4,5,266,7,8,65535");
        else if (id == QLatin1String("275"))
            row += QStringLiteral(",1000,10,20,30,40,50,60,70,80,90");
        else
            row += QStringLiteral(",,,,,,,,,,");
        expected += row + "\r\n";
    }
    QCOMPARE(r.out, expected);
    // The name with a blank at its end stays whole, as the catalogue has it.
    QVERIFY(r.out.contains(QStringLiteral("\r\nALFA BRERA ,275,1000,")));
}

// The README's example: back up every vehicle, change things, put each
// backup back: the file is as it was, byte for byte.
void TestCli::backUpAndPutBack() {
    QCOMPARE(run({"export", "Cameras.bin", "--all", "backup"}).status, 0);
    QCOMPARE(run({"apply", "Cameras.bin", "preset.cameras", "--all"}).status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter("preset AC, BRERA"));
    const QStringList backups =
        QDir(path("backup")).entryList({"*.cameras"}, QDir::Files, QDir::Name);
    QCOMPARE(backups, (QStringList{"101_AC_289.cameras", "275_ALFA_BRERA.cameras"}));
    for (const QString &b : backups) {
        const QString id = b.section('_', 0, 0);
        const Run r = run({"apply", "Cameras.bin", "backup/" + b, id});
        QCOMPARE(r.status, 0);
    }
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

void TestCli::helpAndVersion() {
    const Run version = run({"--version"});
    QCOMPARE(version.out, QStringLiteral("camedit-cli " CAMEDIT_VERSION "\n"));
    QCOMPARE(version.err, QString());
    QCOMPARE(version.status, 0);

    const Run help = run({"--help"});
    QCOMPARE(help.err, QString());
    QCOMPARE(help.status, 0);
    // Qt's own texts come through the Russian translation.
    QVERIFY2(help.out.contains(QStringLiteral("Параметры:")), qPrintable(help.out));
    for (const char *command : {"show", "list", "set", "apply", "export"})
        QVERIFY2(help.out.contains(QStringLiteral("\n  %1 ").arg(QLatin1String(command))),
                 qPrintable(help.out));

    for (const char *command : {"show", "list", "set", "apply", "export"}) {
        const Run r = run({QLatin1String(command), "--help"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("--offset <N>")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("Аргументы:")), qPrintable(r.out));
    }
    QVERIFY(run({"set", "--help"}).out.contains(QStringLiteral("--dry-run")));
    QVERIFY(run({"list", "--help"}).out.contains(QStringLiteral("--csv")));
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
}

// Data that does not reach stdout is a failure, not a silent success.
void TestCli::stdoutThatCannotBeWritten() {
    const Run r = run({"list", "--csv", "Cameras.bin"}, QStringLiteral("/dev/full"));
    QCOMPARE(
        r.err,
        QStringLiteral("Не удалось вывести данные: стандартный вывод закрыт или диск заполнен.\n"));
    QCOMPARE(r.status, 1);
}

Run TestCli::runFaulty(const QStringList &args, const QStringList &faults,
                       const std::function<void(QProcess &)> &meanwhile) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CAMEDIT_FAULT_PRELOAD));
    // Under the sanitizers their runtime must otherwise come first.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                   QStringLiteral("verify_asan_link_order=0"));
    for (const QString &f : faults)
        env.insert(f.section(QLatin1Char('='), 0, 0), f.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    p.start(QStringLiteral(CAMEDIT_CLI), args);
    Run r;
    if (!p.waitForStarted(60000))
        return r;
    if (meanwhile)
        meanwhile(p);
    if (!p.waitForFinished(60000))
        return r;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() == QProcess::NormalExit)
        r.status = p.exitCode();
    else
        r.signal = p.exitCode(); // QProcess gives the signal as the code of a crash
    return r;
}

namespace {
const QString kRecovered = QStringLiteral(
    "Последняя запись в файл «Cameras.bin» была прервана. Прежние значения восстановлены.\n");
const QStringList kApplyAll{"apply", "Cameras.bin", "preset.cameras", "--all"};
} // namespace

// apply --all writes the journal (one pwrite), then 18 slots; it syncs the
// journal, its folder, the file, and the folder once the journal is gone.
// Killed at any of these, the next command finds the old file, and says so
// when it had to put values back.
void TestCli::killedWhileWriting_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("touched"); // the file differs from the old one when killed
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QString>("state");

    QTest::newRow("journal created, not written")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=1" << false << false << "unchanged";
    QTest::newRow("journal written, not synced")
        << "CAMEDIT_FAULT_KILL_AT_SYNC=1" << false << true << "unchanged";
    QTest::newRow("before the first slot")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=2" << false << true << "unchanged";
    QTest::newRow("after the first slot")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=3" << true << true << "unchanged";
    QTest::newRow("in the second record")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=14" << true << true << "unchanged";
    QTest::newRow("before the last slot")
        << "CAMEDIT_FAULT_KILL_AT_PWRITE=19" << true << true << "unchanged";
    QTest::newRow("every slot written, before the flush")
        << "CAMEDIT_FAULT_KILL_AT_SYNC=3" << true << true << "unchanged";
    QTest::newRow("journal removed") << "CAMEDIT_FAULT_KILL_AT_SYNC=4" << true << false
                                     << "preset AC, BRERA";
}

void TestCli::killedWhileWriting() {
    QFETCH(QString, fault);
    QFETCH(bool, touched);
    QFETCH(bool, notice);
    QFETCH(QString, state);
    const Run killed = runFaulty(kApplyAll, {fault});
    QCOMPARE(killed.signal, int(SIGKILL));
    // The changes were out before the first byte of the file.
    QCOMPARE(killed.out, kPresetOnAc + kPresetOnBrera);
    QCOMPARE(readAll(path("Cameras.bin")) != cameraFile(), touched);

    const Run next = run({"show", "Cameras.bin", "101", "275"});
    QCOMPARE(next.err, notice ? kRecovered : QString());
    QCOMPARE(next.status, 0);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter(state));
    QVERIFY(!QFile::exists(path("Cameras.bin.camedit-journal")));
    QCOMPARE(run({"show", "Cameras.bin", "101"}).err, QString()); // put right once
}

// SIGINT, SIGTERM and SIGHUP in the write phase wait for the batch to end;
// before it they end the command at once.
void TestCli::signalsWhileWriting_data() {
    QTest::addColumn<int>("sig");
    QTest::addColumn<bool>("writing"); // sent in the write phase, else at the open
    QTest::newRow("SIGINT while writing") << int(SIGINT) << true;
    QTest::newRow("SIGTERM while writing") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP while writing") << int(SIGHUP) << true;
    QTest::newRow("SIGINT before writing") << int(SIGINT) << false;
}

void TestCli::signalsWhileWriting() {
    QFETCH(int, sig);
    QFETCH(bool, writing);
    const QString journal = path("Cameras.bin.camedit-journal");
    const QStringList slow = writing ? QStringList{"CAMEDIT_FAULT_PWRITE_DELAY_MS=60"}
                                     : QStringList{"CAMEDIT_FAULT_FLOCK_DELAY_MS=3000"};
    bool sent = false;
    const Run r = runFaulty(kApplyAll, slow, [&](QProcess &p) {
        QElapsedTimer waited;
        waited.start();
        // In the write phase once the journal is there; at the open, while
        // the lock is slow to come.
        while (writing && !QFile::exists(journal) && waited.elapsed() < 30000)
            QThread::msleep(5);
        if (!writing)
            QThread::msleep(300);
        sent = ::kill(pid_t(p.processId()), sig) == 0;
    });
    QVERIFY(sent);
    QVERIFY(!QFile::exists(journal));
    if (!writing) {
        QCOMPARE(r.signal, sig);
        QCOMPARE(r.out, QString());
        QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
        return;
    }
    const QString name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    QCOMPARE(r.err, skippedByAll() +
                        QStringLiteral("Значения записаны в файл «Cameras.bin» (записей: 2).\n"
                                       "Команда прервана сигналом %1 во время записи; запись "
                                       "доведена до конца, файл «Cameras.bin» записан.\n")
                            .arg(name));
    QCOMPARE(r.status, 128 + sig);
    QCOMPARE(r.out, kPresetOnAc + kPresetOnBrera);
    QCOMPARE(readAll(path("Cameras.bin")), fileAfter("preset AC, BRERA"));
}

// What a write would change goes to stdout first; when stdout cannot take
// it, nothing is written and the status is 1 (a closed pipe too: SIGPIPE
// does not end the command unseen).
void TestCli::changesThatCannotBeShown_data() {
    QTest::addColumn<QString>("shell"); // how stdout is broken
    QTest::newRow("full disk") << "exec \"$0\" \"$@\" >/dev/full";
    // The reader closes its end at once and lives on, so the pipe is
    // broken whenever the command writes.
    QTest::newRow("closed pipe")
        << "\"$0\" \"$@\" | { exec 0<&-; sleep 1; }; exit ${PIPESTATUS[0]}";
}

void TestCli::changesThatCannotBeShown() {
    QFETCH(QString, shell);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    p.start(QStringLiteral("bash"), QStringList{"-c", shell, QStringLiteral(CAMEDIT_CLI)} + kApplyAll);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             skippedByAll() + QStringLiteral("Не удалось вывести список изменений: стандартный "
                                             "вывод закрыт или диск заполнен. Файл «Cameras.bin» "
                                             "не изменён, ничего не записано.\n"));
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(readAll(path("Cameras.bin")), cameraFile());
    QVERIFY(!QFile::exists(path("Cameras.bin.camedit-journal")));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
