// The modder's commands of camedit-cli run as a process on camera files
// built by the test: restore (from presets and from tables), diff, copy,
// merge, the --json output, and the bash completion run through bash. Each case compares stdout,
// stderr, the exit status, and every camera file byte by byte.

#include "camerafile.h"
#include "camerafiles.h"
#include "catalogue.h"
#include "lines.h"
#include "processes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#ifdef _WIN32
#include "history.h"
#include "journal.h"
#include "posixfd.h"
#define NOMINMAX
#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>
#else
#include <unistd.h>
#endif

using namespace cams;
using testfiles::readAll;
using testfiles::writeAll;

namespace {

using Values = std::array<std::uint16_t, kSlotCount>;

// A: AC 289 (101), ALFA BRERA (275, its catalogue name ends with a blank)
// and ID 4242, which the catalogue does not know.
// B: AC 289 with CameraZ and LookZ changed, no ALFA BRERA, AC 427 (102)
// added, 4242 as in A. Records sit at other positions in B.
constexpr Values kAc{1, 2, 3, 4, 5, 266, 7, 8, 65535};
// Against kAc only two slots move: CameraZ goes from 3 to 300 and LookZ from 266 to 0. Every
// expected text that compares AC 289 in A and B is built on these two pairs, so changing a number
// here means changing the messages in diff_data, copy_data and diffJson as well.
constexpr Values kAcB{1, 2, 300, 4, 5, 0, 7, 8, 65535};
// These nine values are repeated as text in restore_data, where the preset for 275 has to equal
// the record for the row to print that nothing changed. diff_data also spells them out line by
// line in its CSV.
constexpr Values kBrera{10, 20, 30, 40, 50, 60, 70, 80, 90};
constexpr Values kAc427{9, 9, 9, 9, 9, 9, 9, 9, 9};
constexpr Values kOther{100, 100, 100, 100, 100, 100, 100, 100, 100};

// One camera record to be planted in a test file. The marker is the byte position at which the
// record starts, the same number the program prints as its position: AC 289 of A.bin has marker
// 100, and show, list and log report 100 for it.
struct Record {
    int marker;
    int id;
    Values values;
};

// Starts from a file filled with 0x55 and lets withValues put in one record after another, each
// call working on the result of the one before. Records that overlap would therefore damage each
// other, so markers must be far enough apart. With an empty list the result is pure filler, which
// the tests use as a file that holds no record.
QByteArray cameraFile(const std::vector<Record> &records, qsizetype size = 4000) {
    QByteArray data(size, '\x55');
    for (const Record &r : records)
        data = testfiles::withValues(data, r.marker, r.id, r.values);
    return data;
}

// The two parameters stand for what a mod or a command may have changed, while positions and ID
// 4242 stay fixed. An expected file can then be written as fileA(changed values) and compared byte
// by byte, which also proves that nothing outside the record was touched.
QByteArray fileA(const Values &ac = kAc, const Values &brera = kBrera) {
    return cameraFile({{100, 101, ac}, {1000, 275, brera}, {2000, 4242, kOther}});
}
// The record of AC 289 lies at 400 here and at 100 in A. A command that carried values over by
// position instead of by ID would write into the wrong bytes, and the whole-file comparisons would
// show it.
QByteArray fileB(const Values &ac = kAcB, const Values &ac427 = kAc427) {
    return cameraFile({{400, 101, ac}, {1500, 102, ac427}, {2500, 4242, kOther}});
}

// Files by the name a test row gives them.
QByteArray file(const QString &state) {
    // Data rows hold these names rather than the bytes themselves, so a failing row stays readable
    // and the expected file is built anew when it is compared.
    if (state == QLatin1String("A"))
        return fileA();
    if (state == QLatin1String("B"))
        return fileB();
    if (state == QLatin1String("B with A's AC 289"))
        return fileB(kAc);
    if (state == QLatin1String("A with B's AC 289"))
        return fileA(kAcB);
    // These are the values of the preset in restore_data and of the edited table row in
    // restoreTableRefused_data. The second slot is 300 because the preset types it as $12C, which
    // is hexadecimal: 1 * 256 + 2 * 16 + 12 = 300. The values 0 and 65535 are the two ends of the
    // permitted range.
    if (state == QLatin1String("A with AC 289 from the preset"))
        return fileA(Values{300, 300, 0, 65535, 1, 2, 3, 4, 5});
    // A misspelt state name in a data row ends the test program here instead of being compared
    // with some other file. qFatal does not return, so no value is needed after it.
    qFatal("unknown state %s", qPrintable(state));
}

// Catalogue names may end with a blank, as ALFA BRERA does, but the program prints them without
// it. Expected texts must go through this function; the raw name would differ from the output by
// that one blank.
QString catalogueName(const cams::Vehicle &v) {
    return QString::fromUtf8(v.name.data(), qsizetype(v.name.size())).trimmed();
}

// Pairs values with slot names by index, so the order of a Values array has to be the order of
// kSlots: CameraX, CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, WheelTilt, Binocular. With
// kAc the key LookZ gets 266, the sixth value.
QJsonObject valuesObject(const Values &values) {
    QJsonObject o;
    for (std::size_t i = 0; i < kSlotCount; ++i)
        o.insert(QString::fromUtf8(kSlots[i].name.data(), qsizetype(kSlots[i].name.size())),
                 int(values[i]));
    return o;
}

// The expected "changed" list of a vehicle that has a record in just one of two files: with
// nothing on the other side, all the slots count as changed. The order matters, because JSON
// arrays are compared element by element.
QJsonArray allSlotNames() {
    QJsonArray names;
    for (const SlotInfo &s : kSlots)
        names.append(QString::fromUtf8(s.name.data(), qsizetype(s.name.size())));
    return names;
}

using testfiles::Run;

// How many bytes differ between two files of one size.
int differingBytes(const QByteArray &a, const QByteArray &b) {
    // A difference in length gives -1, which can never equal an expected count, so a file that
    // grew or shrank fails the caller's comparison instead of being measured over its common part.
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

// A camera file written as "101=1 2 3 4 5 6 7 8 9; 275=...": one record per
// vehicle, the k-th at 100 + 400 k + `shift` (or where "275@3900=" puts it),
// so that the records of one vehicle sit at different positions in different
// files. "@30 " first: base offset 30.
QByteArray specFile(QString spec, int shift) {
    // An "@30 " in front moves the values inside each record, not the records themselves. For "@30
    // 101=1 2 ..." the first blank-separated section is "@30", mid(1) makes it 30, and the rest of
    // the text goes on as the list of records.
    int offset = kDefaultBaseOffset;
    if (spec.startsWith('@')) {
        offset = spec.section(' ', 0, 0).mid(1).toInt();
        spec = spec.section(' ', 1);
    }
    QByteArray data(4000, '\x55');
    int k = 0;
    // Empty parts are skipped, so an empty spec gives a file of filler without a record, and the
    // blank after a semicolon is trimmed away before the ID is read.
    for (const QString &record : spec.split(';', Qt::SkipEmptyParts)) {
        const QStringList parts = record.trimmed().split('=');
        const QStringList numbers = parts[1].split(' ', Qt::SkipEmptyParts);
        Values values{};
        // Nine numbers are required in each record, since the loop indexes the list for all slots
        // without checking its length. A number above 65535 would be cut to 16 bits by the cast,
        // so specs have to stay in range.
        for (std::size_t i = 0; i < kSlotCount; ++i)
            values[i] = std::uint16_t(numbers[qsizetype(i)].toUInt());
        const QStringList idAt = parts[0].split('@');
        // The second record (k = 1) with a shift of 13 lands at 100 + 400 + 13 = 513. A gap of 400
        // is enough: the program's own message for a record at 3900 gives 4203 as the last byte it
        // needs, so a record with base offset 24 reaches 303 bytes past its marker. A position
        // given after "@" replaces this sum, but the record still counts in k.
        const int at = idAt.size() > 1 ? idAt[1].toInt() : 100 + 400 * k + shift;
        data = testfiles::withValues(data, at, idAt[0].toInt(), values, offset);
        ++k;
    }
    return data;
}

// A path in «», as messages show it: with backslashes on Windows.
QString quoted(const QString &path) {
    // Needed only for paths with a folder in them, such as backup/101_AC_289.cameras. Plain file
    // names look the same on all systems, so the expected texts write their quotation marks
    // directly.
    return QStringLiteral("«") + QDir::toNativeSeparators(path) + QStringLiteral("»");
}

// A second name `link` for the file `target`, as ln makes it.
bool hardLink(const QString &target, const QString &link) {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::create_hard_link(target.toStdWString(), link.toStdWString(), ec);
    return !ec;
#else
    // Both names then lead to one and the same file, so a command that compares path texts would
    // take them for two. The merge and copy tests use such a link to check that one file under two
    // names is recognised.
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
#endif
}

// Renames `from` over `to`, which is replaced.
bool replaceBy(const QString &from, const QString &to) {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::rename(from.toStdWString(), to.toStdWString(), ec);
    return !ec;
#else
    // After the rename the path leads to a different file although its name is unchanged.
    // historyLogAndUndo depends on this: writing new bytes into the old file would not count as a
    // replacement.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

#ifdef _WIN32
// What chmod o+w is on Windows: a DACL that lets everyone write the file.
bool letEveryoneWrite(const QString &file) {
    // In the descriptor text, D: starts the access list, P keeps inherited entries out of it, and
    // the single entry allows (A) file read and file write (FR, FW) to everyone (WD). Without the
    // P the entries of the folder would be merged in, and the result would depend on where the
    // test runs.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FRFW;;;WD)", SDDL_REVISION_1,
                                                              &sd, nullptr))
        return false;
    const bool done =
        SetFileSecurityW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(file).utf16()),
                         DACL_SECURITY_INFORMATION, sd);
    // The conversion allocates the descriptor and leaves it to the caller to free with LocalFree.
    // It is released after the attempt to apply it, whether that worked or not; on the early
    // return above there is nothing to free.
    LocalFree(sd);
    return done;
}
#endif

} // namespace

// QtTest runs the private slots in the order of declaration, calls init before each of them and
// again before each data row, and fills the rows of a test from the slot with the same name and
// _data at the end. Tests therefore share no camera files and can be added or moved freely, but a
// renamed test must take its _data slot along.
class TestModder : public QObject {
    Q_OBJECT

private slots:
    void init();
    void restore_data();
    void restore();
    void exportThenRestore();
    void restoreTable_data();
    void restoreTable();
    void restoreTableRefused_data();
    void restoreTableRefused();
    void merge_data();
    void merge();
    void mergeJson();
    void mergeReadsOnlyBaseAndOther();
    void patchRoundTrip_data();
    void patchRoundTrip();
    void historyLogAndUndo();
    void historyNotTrusted_data();
    void historyNotTrusted();
    void diff_data();
    void diff();
    void diffJson();
    void showAndListJson();
    void copy_data();
    void copy();
    void readersShareTheFiles_data();
    void readersShareTheFiles();
    void completion_data();
    void completion();
    void completionKnowsEveryOption();
    void help();
    void manualsGiveTheRecordLayout();

private:
    // `program` is camedit-cli unless given.
    Run run(const QStringList &args, const std::function<void()> &inChild = {},
            const QString &program = QStringLiteral(CAMEDIT_CLI)) const;
    // Gives an absolute path for the test's own reads and writes. Arguments of the program stay
    // relative ("A.bin"), because run starts it inside this folder and its messages repeat a path
    // as it was typed.
    QString path(const QString &name) const { return dir_->filePath(name); }
    // QVERIFY inside a helper returns from the helper alone. If the preset cannot be written, the
    // test is marked as failed but the caller goes on, so its later comparisons may fail too; the
    // first failure reported is the one to look at.
    void writeBackup(const QString &name, const QByteArray &text) const;

    std::unique_ptr<QTemporaryDir> dir_;
    // The state folder of the programs run (XDG_STATE_HOME): their history
    // of writes lands there, never in the user's own.
    std::unique_ptr<QTemporaryDir> state_;
    testfiles::ReachableCopies forOtherUser_; // camedit-cli for children that drop root
};

// Builds the same starting point for each row: A.bin, B.bin, E.bin and an empty backup folder,
// with a separate folder for the program's state. Assigning new folders destroys the former
// QTemporaryDir objects, which delete their contents, so no history of an earlier row can turn up
// in a later one.
void TestModder::init() {
    dir_ = testfiles::reachableTempDir();
    QVERIFY(dir_->isValid());
    state_ = testfiles::reachableTempDir();
    QVERIFY(state_->isValid());
    // Made in advance so that mergeReadsOnlyBaseAndOther can give this folder to another user
    // before the program has ever run. historyNotTrusted looks for the history file in the same
    // place.
    QVERIFY(QDir(state_->path()).mkdir(QStringLiteral("camedit")));
    QVERIFY(writeAll(path("A.bin"), fileA()));
    QVERIFY(writeAll(path("B.bin"), fileB()));
    QVERIFY(writeAll(path("E.bin"), cameraFile({}))); // not a camera file: no record at all
    QVERIFY(QDir(dir_->path()).mkdir("backup"));
}

// Starts the program, waits for it and returns its output and exit status. A program that cannot
// be started, or that is still running after 60 seconds, gives an empty Run; in the latter case
// the QProcess destructor kills it, so a command stuck on a lock cannot hang the whole test.
Run TestModder::run(const QStringList &args, const std::function<void()> &inChild,
                    const QString &program) const {
    QProcess p;
#ifndef _WIN32
    // The modifier runs in the child after the fork and before the program is loaded, so it
    // changes the child alone. mergeReadsOnlyBaseAndOther uses it to give up root's rights there
    // while the test itself keeps them.
    if (inChild)
        p.setChildProcessModifier(inChild);
#endif
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    testfiles::useCUtf8(env);
    // Set in a copy of the environment that only the child receives. Without it the program would
    // record the test's writes in the state folder of the person running the tests.
    env.insert(QStringLiteral("XDG_STATE_HOME"), state_->path());
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir_->path());
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return {};
    return testfiles::collected(p);
}

void TestModder::writeBackup(const QString &name, const QByteArray &text) const {
    QVERIFY(writeAll(path("backup/" + name), text));
}

// restore FILE DIR: the main path, a dry run, and each refusal named, with
// nothing written.
void TestModder::restore_data() {
    // Each backup is written as name=text, and a name ending in a slash makes a folder instead.
    // The last column names the state of A.bin afterwards, in the words understood by file().
    QTest::addColumn<QStringList>("backups"); // name=text, "\n" for CR LF
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("after");

    // Covers both ends of the range, 0 and 65535, and a value in hexadecimal with a dollar sign:
    // $12C is 300. That is why the expected output shows CameraY 2 → 300 although the preset's
    // second line does not read 300.
    const QString preset = "300\n$12C\n0\n65535\n1\n2\n3\n4\n5\n";
    // Holds the values that A.bin already has for ALFA BRERA. Such a vehicle is listed as
    // unchanged and does not count as written, which is why two presets still give a count of 1.
    const QString unchanged = "275_ALFA_BRERA.cameras=10\n20\n30\n40\n50\n60\n70\n80\n90\n";
    const QString acChanges = "AC 289 (ID 101): CameraX 1 → 300, CameraY 2 → 300, CameraZ 3 → 0, "
                              "LookX 4 → 65535, LookY 5 → 1, LookZ 266 → 2, WheelTurn 7 → 3, "
                              "WheelTilt 8 → 4, Binocular 65535 → 5\n";
    const QString breraSame = "ALFA BRERA (ID 275): без изменений\n";
    const QString skipMissing = "Чтобы записать остальное, а машины без записи в файле "
                                "пропустить, добавьте --skip-missing.\n";

    // Among the names passed over is 101.cameras: the ID alone is not enough, an underscore has to
    // follow it. It holds the same values as the real preset for 101, and had it been taken, there
    // would be two presets for one ID and the run would be refused.
    QTest::newRow("two presets, other files skipped")
        << QStringList{"101_AC_289.cameras=" + preset, unchanged, "notes.txt=x",
                       "101.cameras=" + preset, "subdir/"}
        << QStringList{} << 0 << acChanges + breraSame
        << "В папке «backup» не пресеты вида ID_НАЗВАНИЕ.cameras, они пропущены:\n"
           "  101.cameras\n  notes.txt\n  subdir\n"
           "Значения записаны в файл «A.bin» (записей: 1).\n"
        << "A with AC 289 from the preset";
    QTest::newRow("dry run") << QStringList{"101_AC_289.cameras=" + preset, unchanged}
                             << QStringList{"--dry-run"} << 0 << acChanges + breraSame
                             << "Пробный запуск: файл «A.bin» не изменён.\n"
                             << "A";
    QTest::newRow("any name after the ID and the underscore")
        << QStringList{"101_my own.cameras=" + preset} << QStringList{} << 0 << acChanges
        << "Значения записаны в файл «A.bin» (записей: 1).\n"
        << "A with AC 289 from the preset";

    // One run meets three kinds of trouble and must report them all: two presets for 101, a third
    // line that is no number in the preset for 4242, and no record for 102. The preset for 275 is
    // faultless, yet A.bin stays as it was, because one refusal stops the entire batch.
    QTest::newRow("every refusal named, nothing written")
        << QStringList{"101_AC_289.cameras=" + preset, "101_copy.cameras=" + preset,
                       "102_AC_427.cameras=" + preset, unchanged,
                       "4242_bad.cameras=1\n2\nthree\n4\n5\n6\n7\n8\n9\n"}
        << QStringList{} << 1 << ""
        << "Для ID 101 несколько пресетов: " + quoted("backup/101_AC_289.cameras") + ", " +
               quoted("backup/101_copy.cameras") +
               ".\n"
               "Строка 3 пресета " +
               quoted("backup/4242_bad.cameras") +
               " (Камера, ось Z): \"three\" не является "
               "целым числом от 0 до 65535.\n"
               "В файле «A.bin» нет записи камеры для пресета " +
               quoted("backup/102_AC_427.cameras") +
               ": AC 427 "
               "(ID 102).\n"
               "Ничего не записано.\n" +
               skipMissing
        << "A";
    // No hint about --skip-missing is expected here. That option helps with vehicles the file has
    // no record for, and a preset with two lines instead of nine is refused for another reason.
    QTest::newRow("a short preset")
        << QStringList{"101_AC_289.cameras=1\n2\n"} << QStringList{} << 1 << ""
        << "В пресете " + quoted("backup/101_AC_289.cameras") +
               " строк меньше девяти: 2.\nНичего не записано.\n"
        << "A";
    QTest::newRow("dry run refuses as the write does")
        << QStringList{"102_AC_427.cameras=" + preset} << QStringList{"--dry-run"} << 1 << ""
        << "В файле «A.bin» нет записи камеры для пресета " + quoted("backup/102_AC_427.cameras") +
               ": AC 427 "
               "(ID 102).\nНичего не записано.\n" +
               skipMissing
        << "A";
    // The skipped names are listed before the refusal, so the user can see that the folder was
    // read and why nothing in it was accepted.
    QTest::newRow("no preset at all")
        << QStringList{"readme.txt=x"} << QStringList{} << 1 << ""
        << "В папке «backup» не пресеты вида ID_НАЗВАНИЕ.cameras, они пропущены:\n  readme.txt\n"
           "В папке «backup» нет ни одного пресета вида ID_НАЗВАНИЕ.cameras. Ничего не "
           "записано.\n"
        << "A";
}

// Builds the backup folder from the row, runs restore once and compares everything. The options
// follow the two paths, so this also checks that options are accepted after the arguments.
void TestModder::restore() {
    QFETCH(QStringList, backups);
    QFETCH(QStringList, options);
    for (const QString &b : backups) {
        if (b.endsWith('/')) {
            QVERIFY(QDir(path("backup")).mkdir(b.chopped(1)));
            continue;
        }
        // Only the first equals sign separates the name from the text. The line ends are then
        // turned from LF into CR LF, as the backups column says, so the rows can be written with a
        // plain \n.
        const qsizetype eq = b.indexOf('=');
        QString text = b.mid(eq + 1);
        text.replace("\n", "\r\n");
        writeBackup(b.left(eq), text.toUtf8());
    }
    const Run r = run(QStringList{"restore", "A.bin", "backup"} + options);
    // The error text is compared before the output and the status. QTEST leaves the function at
    // the first difference, and the program's own message explains a failure better than a wrong
    // number would.
    QTEST(r.err, "err");
    QTEST(r.out, "out");
    QTEST(r.status, "status");
    QFETCH(QString, after);
    QCOMPARE(readAll(path("A.bin")), file(after));
    QCOMPARE(readAll(path("B.bin")), fileB());
}

// What a player does before installing a mod: back up every vehicle,
// let the mod change the file, restore: the file is back byte for byte.
void TestModder::exportThenRestore() {
    const Run exported = run({"export", "A.bin", "--all", "backup"});
    QCOMPARE(exported.status, 0);
    // The simulated mod changes two slots of AC 289 and all nine of ALFA BRERA, which makes two
    // records to write back and explains the count in the message. ID 4242 must keep its values
    // here: export --all goes by the catalogue, which does not know it, so no preset could bring
    // it back.
    QVERIFY(writeAll(path("A.bin"), fileA(kAcB, kAc427)));
    const Run restored = run({"restore", "A.bin", "backup"});
    QCOMPARE(restored.err, QStringLiteral("Значения записаны в файл «A.bin» (записей: 2).\n"));
    QCOMPARE(restored.status, 0);
    QCOMPARE(readAll(path("A.bin")), fileA());
}

// A table from list, edited in one cell (AC 289's CameraX, 1 → 300) and
// saved again as a spreadsheet or a script would save it, goes back with
// restore: exactly the two bytes of that value change.
void TestModder::restoreTable_data() {
    // The rows vary how a table may come back from another program: separator, line ends,
    // byte-order mark, quotes, column order and encoding. The edit is the same in all of them, so
    // restoreTable can expect one and the same result whatever the form.
    QTest::addColumn<QString>("format"); // csv or json
    QTest::addColumn<QString>("separator");
    QTest::addColumn<bool>("bom");
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<bool>("quoted");   // every field in quotes
    QTest::addColumn<bool>("reversed"); // the columns in reverse order; JSON: compact
    QTest::addColumn<QString>("value"); // the new value as typed
    QTest::addColumn<bool>("duplicate"); // AC 289 has a second record, which stays as it was
    QTest::addColumn<bool>("utf16");     // saved as UTF-16 LE with its BOM ("Unicode text")
    // The slot columns (JSON: keys of "values") the table keeps; none: all
    // nine. With fewer, AC 289's CameraY changes in the file after the
    // listing, and keeps that value: only the table's slots are written.
    QTest::addColumn<QStringList>("slotColumns");

    QTest::newRow("as list --csv writes it")
        << "csv"
        << "," << false << "\r\n"
        << false << false << "300" << false << false << QStringList{};
    QTest::newRow("semicolons") << "csv"
                                << ";" << false << "\r\n"
                                << false << false << "300" << false << false << QStringList{};
    QTest::newRow("a byte-order mark")
        << "csv"
        << "," << true << "\r\n"
        << false << false << "300" << false << false << QStringList{};
    QTest::newRow("LF") << "csv"
                        << "," << false << "\n"
                        << false << false << "300" << false << false << QStringList{};
    QTest::newRow("quoted fields") << "csv"
                                   << "," << false << "\r\n"
                                   << true << false << "300" << false << false << QStringList{};
    QTest::newRow("a Russian spreadsheet: ;, BOM, CR LF, quotes")
        << "csv"
        << ";" << true << "\r\n"
        << true << false << "300" << false << false << QStringList{};
    QTest::newRow("columns in reverse order, LF, ;")
        << "csv"
        << ";" << false << "\n"
        << false << true << "300" << false << false << QStringList{};
    // $12C is 300 in hexadecimal, so the table differs in its text from the first row but must
    // lead to the same message and the same two bytes.
    QTest::newRow("the value in hex")
        << "csv"
        << "," << false << "\r\n"
        << false << false << "$12C" << false << false << QStringList{};
    QTest::newRow("the value with blanks")
        << "csv"
        << ";" << false << "\r\n"
        << true << false << " 300 " << false << false << QStringList{};
    // A separator given as "sep=;" stands for two things: this line is written ahead of the
    // header, and its last character separates the fields. The byte-order mark comes before that
    // line, since it has to be the very first thing in the file.
    QTest::newRow("a sep=; line and a BOM, as a spreadsheet saves ; tables")
        << "csv"
        << "sep=;" << true << "\r\n"
        << false << false << "300" << false << false << QStringList{};
    QTest::newRow("a sep=, line, LF") << "csv"
                                      << "sep=," << false << "\n"
                                      << false << false << "300" << false << false << QStringList{};
    QTest::newRow("a sep=<tab> line, quoted fields")
        << "csv"
        << "sep=\t" << false << "\r\n"
        << true << false << "300" << false << false << QStringList{};
    // The bom column is false although the file has a mark: that column adds the UTF-8 one, while
    // here the mark comes with the conversion to UTF-16. Setting both would put a second mark into
    // the text.
    QTest::newRow("Unicode text: UTF-16 LE with a BOM, tabs, CR LF")
        << "csv"
        << "\t" << false << "\r\n"
        << false << false << "300" << false << true << QStringList{};
    QTest::newRow("UTF-16 with a sep=; line, columns reversed")
        << "csv"
        << "sep=;" << false << "\r\n"
        << false << true << "300" << false << true << QStringList{};
    QTest::newRow("an ID with two records, CSV")
        << "csv"
        << "," << false << "\r\n"
        << false << false << "300" << true << false << QStringList{};
    QTest::newRow("an ID with two records, as list --json writes it: \"duplicates\"")
        << "json"
        << "" << false << "" << false << false << "300" << true << false << QStringList{};
    QTest::newRow("as list --json writes it")
        << "json"
        << "" << false << "" << false << false << "300" << false << false << QStringList{};
    // For JSON the separator and line-end columns mean nothing and stay empty. The reversed column
    // is used for something else here: it selects the compact form without line breaks.
    QTest::newRow("JSON, compact, with a BOM")
        << "json"
        << "" << true << "" << false << true << "300" << false << false << QStringList{};
}

// Takes the program's own listing, edits one value, gives the table the form of the row and
// restores it three times over: as a dry run, for real, and once more when there is nothing left
// to do. Working from real output means that list and restore are checked against each other, not
// against a table typed by hand.
void TestModder::restoreTable() {
    QFETCH(QString, format);
    QFETCH(QString, value);
    QFETCH(bool, bom);
    QFETCH(bool, duplicate);
    // The further record keeps its values: restore writes the first, as
    // every command does.
    auto withDuplicate = [&](const QByteArray &data) {
        // The second record of ID 101 stands at 3000, after the first at 100, and has the same
        // values. If restore wrote the second one or both, the comparison of the whole file at the
        // end would fail.
        return duplicate ? testfiles::withValues(data, 3000, 101, kAc) : data;
    };
    QFETCH(QStringList, slotColumns);
    const bool someSlots = !slotColumns.isEmpty();
    QVERIFY(writeAll(path("A.bin"), withDuplicate(fileA())));
    const Run listed = run({"list", "A.bin", "--" + format});
    QCOMPARE(listed.status, 0);
    // A slot the table has no column for, changed since it was listed.
    const Values acNow = someSlots ? Values{1, 222, 3, 4, 5, 266, 7, 8, 65535} : kAc;
    QVERIFY(writeAll(path("A.bin"), withDuplicate(fileA(acNow))));
    const QByteArray before = readAll(path("A.bin"));
    const auto dropped = [&](const QString &column) {
        bool slot = false;
        for (const SlotInfo &info : kSlots)
            slot = slot || column == QLatin1String(info.name.data(), qsizetype(info.name.size()));
        return someSlots && slot && !slotColumns.contains(column);
    };
    // The text searched for includes the line breaks and the indentation of the JSON output, so
    // this pins its layout as well. The comparison works both ways: the key has to be there for a
    // doubled ID in JSON and must be absent in the other cases.
    QCOMPARE(listed.out.contains("\"duplicates\": [\n            3000\n        ]"),
             duplicate && format == "json");

    QByteArray table;
    if (format == "json") {
        QFETCH(bool, reversed); // compact
        QJsonArray array = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        for (qsizetype k = 0; k < array.size(); ++k) {
            QJsonObject o = array[k].toObject();
            // The other vehicles pass through as they were listed. For those without a record that
            // means they stay without values, and restore has to accept them as rows with nothing
            // to write.
            if (o["id"].toInt() != 101)
                continue;
            QJsonObject values = o["values"].toObject();
            values["CameraX"] = value.trimmed().toInt();
            for (const QString &key : values.keys())
                if (dropped(key))
                    values.remove(key);
            // toObject returns a copy, so the edited values must be put back into the vehicle and
            // the vehicle back into the array. Without these two steps the table would be saved
            // unedited and the dry run would report no change.
            o["values"] = values;
            array[k] = o;
        }
        table = QJsonDocument(array).toJson(reversed ? QJsonDocument::Compact
                                                     : QJsonDocument::Indented);
    } else {
        QFETCH(QString, separator);
        QFETCH(QString, lineEnd);
        QFETCH(bool, quoted);
        QFETCH(bool, reversed);
        QStringList lines = listed.out.split("\r\n", Qt::SkipEmptyParts);
        const QStringList header = lines.front().split(',');
        QStringList saved;
        // "sep=;": that line first, then the table with that separator.
        if (separator.startsWith("sep=")) {
            // Added before the loop, so it is the first line of the file and is neither reversed
            // nor quoted. Afterwards right(1) keeps the bare separator: ";" from "sep=;", or the
            // tab from "sep=" and a tab.
            saved << separator + lineEnd;
            separator = separator.right(1);
        }
        for (const QString &line : lines) {
            QStringList fields = line.split(',');
            // The header goes through this loop too but is not edited, as its second field reads
            // camera_id and not 101. The edited field 3 is CameraX, after name, camera_id and
            // position; the edit must therefore come before the columns are reversed.
            if (fields[1] == "101")
                fields[3] = value;
            for (qsizetype c = header.size() - 1; c >= 0; --c)
                if (dropped(header[c]))
                    fields.removeAt(c);
            // The header line is reversed in the same way as the rows, so each value stays under
            // its own column name. The table is then correct but in another order, and a reader
            // that relied on fixed places would take Binocular for the name.
            if (reversed)
                std::reverse(fields.begin(), fields.end());
            if (quoted)
                for (QString &f : fields)
                    f = '"' + f + '"';
            saved << fields.join(separator) + lineEnd;
        }
        table = saved.join(QString()).toUtf8();
    }
    // These three bytes are the UTF-8 byte-order mark. They go in once the text is complete, in
    // front of a "sep=" line if there is one.
    if (bom)
        table.prepend("\xEF\xBB\xBF");
    QFETCH(bool, utf16);
    if (utf16)
        table = testfiles::utf16(QString::fromUtf8(table));
    QVERIFY(writeAll(path("t." + format), table));

    // The dry run has to print the same line of changes as the real run below and leave the file
    // alone. Coming first, it also shows that the table is understood before anything can have
    // been altered.
    const Run dry = run({"restore", "--dry-run", "A.bin", "t." + format});
    QCOMPARE(dry.err, QStringLiteral("Пробный запуск: файл «A.bin» не изменён.\n"));
    QCOMPARE(dry.out, QStringLiteral("AC 289 (ID 101): CameraX 1 → 300\n"));
    QCOMPARE(readAll(path("A.bin")), before);

    const Run r = run({"restore", "A.bin", "t." + format});
    QCOMPARE(r.err, QStringLiteral("Значения записаны в файл «A.bin» (записей: 1).\n"));
    QCOMPARE(r.out, QStringLiteral("AC 289 (ID 101): CameraX 1 → 300\n"));
    QCOMPARE(r.status, 0);
    const QByteArray after = readAll(path("A.bin"));
    Values expected = acNow;
    expected[0] = 300;
    QCOMPARE(after, withDuplicate(fileA(expected)));
    // CameraX goes from 1 to 300, in 16 bits from 0x0001 to 0x012C, so its low and its high byte
    // both differ. The count is therefore exactly 2; a new value below 256 would change one byte
    // only and make this check fail.
    QCOMPARE(differingBytes(before, after), 2);

    // Again: every row equals the file now, nothing is written.
    const Run again = run({"restore", "A.bin", "t." + format});
    QCOMPARE(again.err, QStringLiteral("Файл «A.bin»: без изменений, ничего не записано.\n"));
    QCOMPARE(again.out, QString());
    QCOMPARE(again.status, 0);
}

// Each refusal of a table (and a row for a vehicle without a record in the
// file) names the row and leaves the file as it was, byte for byte;
// --skip-missing writes the rest.
void TestModder::restoreTableRefused_data() {
    QTest::addColumn<QStringList>("edits"); // "old=>new" on list --csv's text, in order
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("after"); // "A", or "A with AC 289 from the preset"

    // This must match the line in the listing character for character, including the position 100,
    // or the edit finds nothing to replace.
    const QString ac = "AC 289,101,100,1,2,3,4,5,266,7,8,65535";
    const QString fromPreset = "AC 289,101,100,300,300,0,65535,1,2,3,4,5";
    const QString acChanges = "AC 289 (ID 101): CameraX 1 → 300, CameraY 2 → 300, CameraZ 3 → 0, "
                              "LookX 4 → 65535, LookY 5 → 1, LookZ 266 → 2, WheelTurn 7 → 3, "
                              "WheelTilt 8 → 4, Binocular 65535 → 5\n";
    // A vehicle without a record is listed with its name and ID followed by ten empty fields, the
    // position and the nine slots. Such a row is accepted and asks for nothing; the tests turn it
    // into a row with values to ask for a record that A.bin does not have.
    const QString ac427 = "AC 427,102,,,,,,,,,,";
    const QString ac427Values = "AC 427,102,,9,9,9,9,9,9,9,9,9";
    const QString nothing = "\nНичего не записано.\n";

    // Only the name is exchanged while the ID stays 101. Since the name belongs to ID 102, the two
    // contradict each other, as they would if one column had slipped against the rest, and the row
    // is refused rather than either being believed.
    QTest::newRow("a moved name") << QStringList{ac + "=>" +
                                                 QString(ac).replace("AC 289", "AC 427")}
                                  << QStringList{} << 1 << ""
                                  << "«t.csv», строка 2, AC 289 (ID 101): название «AC 427» "
                                     "принадлежит машине с ID 102, а не 101: строка сдвинута?" +
                                         nothing
                                  << "A";
    // The empty line of AC 427 becomes a second line for AC 289 with other values. Neither line
    // wins by coming first or last; both line numbers are named and nothing is written.
    QTest::newRow("two rows for one ID")
        << QStringList{ac427 + "=>" + fromPreset} << QStringList{} << 1 << ""
        << "«t.csv»: для AC 289 (ID 101) несколько строк: строка 2, строка 3." + nothing << "A";
    // A row with all slots empty asks for nothing, and one with all slots filled is written. This
    // row has seven of nine, with CameraY and Binocular empty, and is refused with the empty slots
    // named.
    QTest::newRow("a partial row")
        << QStringList{ac + "=>AC 289,101,100,300,,3,4,5,266,7,8,"} << QStringList{} << 1 << ""
        << "«t.csv», строка 2, AC 289 (ID 101): значения есть не во "
           "всех слотах, пусто: CameraY, Binocular." +
               nothing
        << "A";
    QTest::newRow("a value out of range")
        << QStringList{ac + "=>" + QString(ac).replace("65535", "65536")} << QStringList{} << 1
        << ""
        << "«t.csv», строка 2, AC 289 (ID 101): значение Binocular 65536 вне пределов от 0 до "
           "65535." +
               nothing
        << "A";
    const QString grouped =
        "Похоже, электронная таблица разбила числа на группы разрядов (например, «%1»): уберите "
        "в формате ячеек со значениями разделитель групп разрядов и сохраните таблицу заново. "
        "Значения — целые числа от 0 до 65535, без пробелов и запятых.\n";
    // Four ways of grouping digits appear here: a no-break space, a comma, a narrow no-break space
    // and an ordinary blank. Each row gets one line with its bad values, but the advice about the
    // cell format is given once for the entire table, after the refusal, with the first such
    // value, 65 259, as its example.
    QTest::newRow("numbers grouped by a spreadsheet: a line a row, the hint once")
        << QStringList{ac + "=>AC 289,101,100,\"65\u00A0259\",2,3,\"1,234\",5,\"1\u202F000\",7,8,"
                            "\"65 535\"",
                       "ALFA 8C,105,,,,,,,,,,=>ALFA 8C,105,,\"12 345\",1,1,1,1,1,1,1,1"}
        << QStringList{} << 1 << ""
        << "«t.csv», строка 2, AC 289 (ID 101): значения CameraX \"65\u00A0259\", LookX "
           "\"1,234\", LookZ \"1\u202F000\", Binocular \"65 535\" не являются целыми числами.\n"
           "«t.csv», строка 4, ALFA 8C (ID 105): значение CameraX \"12 345\" не является целым "
           "числом.\nНичего не записано.\n" +
               grouped.arg("65\u00A0259")
        << "A";
    // One row can be wrong in two ways at the same time. Both lists go into a single line, first
    // the values that are no integers (x and y), then those out of range (70000 and 65536), each
    // with its slot name.
    QTest::newRow("values that are no numbers and out of range in one row: one line, no hint")
        << QStringList{ac + "=>AC 289,101,100,x,2,70000,3,5,y,7,8,65536"} << QStringList{} << 1
        << ""
        << "«t.csv», строка 2, AC 289 (ID 101): значения CameraX \"x\", LookZ \"y\" не являются "
           "целыми числами; значения CameraZ 70000, Binocular 65536 вне пределов от 0 до 65535." +
               nothing
        << "A";
    // In "1,5" a single digit follows the comma, not a group of three as in "1,234". The advice
    // about digit grouping would mislead here, so it has to be missing from the message.
    QTest::newRow("a decimal comma is no grouping: no hint")
        << QStringList{ac + "=>AC 289,101,100,\"1,5\",2,3,4,5,266,7,8,65535"} << QStringList{} << 1
        << ""
        << "«t.csv», строка 2, AC 289 (ID 101): значение CameraX \"1,5\" не является целым "
           "числом." +
               nothing
        << "A";
    QTest::newRow("an unknown column")
        << QStringList{"Binocular\r\n=>Binocular,Заметки\r\n"} << QStringList{} << 1 << ""
        << "В заголовке таблицы «t.csv» лишние столбцы: «Заметки». Столбцы таблицы: name, "
           "camera_id, position, CameraX, CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, "
           "WheelTilt, Binocular; другие удалите. Ничего не записано.\n"
        << "A";
    // The row for AC 289 is in order, the one for ALFA 8C has a bad value, and AC 427 has no
    // record in the file. Both problems are named in one run, the bad value first although its
    // line comes later, and --dry-run refuses just as a real write would.
    QTest::newRow("no record in the file, with a refused row: both named")
        << QStringList{ac + "=>" + fromPreset, ac427 + "=>" + ac427Values,
                       "ALFA 8C,105,,,,,,,,,,=>ALFA 8C,105,,1,2,3,4,5,6,7,8,x"}
        << QStringList{"--dry-run"} << 1 << ""
        << "«t.csv», строка 4, ALFA 8C (ID 105): значение Binocular \"x\" не является целым "
           "числом.\n"
           "В файле «A.bin» нет записи камеры для AC 427 (ID 102): «t.csv», строка 3." +
               nothing +
               "Чтобы записать остальное, а машины без записи в файле пропустить, добавьте "
               "--skip-missing.\n"
        << "A";
    // The same missing record as in the row above, but now the option turns the refusal into a
    // notice. AC 289 is written and the status is 0, while the message still says which vehicle
    // and which line were left out.
    QTest::newRow("no record in the file, --skip-missing")
        << QStringList{ac + "=>" + fromPreset, ac427 + "=>" + ac427Values}
        << QStringList{"--skip-missing"} << 0 << acChanges
        << "В файле «A.bin» нет записи камеры у этих машин, они пропущены:\n"
           "  AC 427 (ID 102): «t.csv», строка 3\n"
           "Значения записаны в файл «A.bin» (записей: 1).\n"
        << "A with AC 289 from the preset";
    // The option "backup" makes restoreTableRefused use the folder instead of the table. It holds
    // presets for 101 and 102, so this checks that --skip-missing treats a folder the same way,
    // with the preset's path in place of a line number.
    QTest::newRow("a preset without a record, --skip-missing")
        << QStringList{} << QStringList{"--skip-missing", "backup"} << 0 << acChanges
        << "В файле «A.bin» нет записи камеры у этих машин, они пропущены:\n"
           "  AC 427 (ID 102): пресет " +
               quoted("backup/102_AC_427.cameras") +
               "\n"
               "Значения записаны в файл «A.bin» (записей: 1).\n"
        << "A with AC 289 from the preset";
    QTest::newRow("no slot column")
        << QStringList{"name,camera_id,position,CameraX,CameraY,CameraZ,LookX,LookY,LookZ,"
                       "WheelTurn,WheelTilt,Binocular\r\n=>name,camera_id,position\r\n"}
        << QStringList{} << 1 << ""
        << "В заголовке таблицы «t.csv» нет ни одного столбца слота: нужен хотя бы один из "
           "CameraX, CameraY, CameraZ, LookX, LookY, LookZ, WheelTurn, WheelTilt, Binocular "
           "(слоты без столбца сохраняют свои значения). Ничего не записано.\n"
        << "A";
    // B.bin is a binary camera file given where a table is expected. It is turned down for having
    // no known column in its first line, and the test checks afterwards that neither A.bin nor
    // B.bin has changed.
    QTest::newRow("not a table: a camera file")
        << QStringList{} << QStringList{"B.bin"} << 1 << ""
        << "Файл «B.bin» — не таблица: в первой строке нет ни одного столбца такой таблицы. "
           "Ожидалась таблица CSV, как её пишет list --csv (первая строка — заголовок "
           "name,camera_id,position,CameraX,…,Binocular), или документ JSON, как его пишет list "
           "--json (массив объектов). Ничего не записано.\n"
        << "A";
}

void TestModder::restoreTableRefused() {
    QFETCH(QStringList, edits);
    QFETCH(QStringList, options);
    const Run listed = run({"list", "A.bin", "--csv"});
    QString table = listed.out;
    for (const QString &e : edits) {
        const QStringList parts = e.split("=>");
        // An edit whose old text is not in the listing stops the test here. Without this check the
        // table would stay as listed, and the row would no longer test what its name says.
        QVERIFY2(table.contains(parts[0]), qPrintable(parts[0]));
        // Replaces only the first place where the text occurs, and each edit works on the result
        // of the one before it. That lets a row change several lines without one edit spilling
        // over into others.
        table.replace(table.indexOf(parts[0]), parts[0].size(), parts[1]);
    }
    QVERIFY(writeAll(path("t.csv"), table.toUtf8()));
    // Both presets are written for every row, although only the row with the folder reads them.
    // The one for 101 has the values of the state "A with AC 289 from the preset"; the one for 102
    // has no record to go to in A.bin.
    writeBackup("101_AC_289.cameras", "300\r\n300\r\n0\r\n65535\r\n1\r\n2\r\n3\r\n4\r\n5\r\n");
    writeBackup("102_AC_427.cameras", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    QStringList args{"restore", "A.bin"};
    // The table is the source unless the row's options name another one, the folder or B.bin. The
    // options are appended behind it, so "--skip-missing backup" gives restore A.bin
    // --skip-missing backup.
    if (!options.contains("backup") && !options.contains("B.bin"))
        args << "t.csv";
    const Run r = run(args + options);
    QTEST(r.err, "err");
    QTEST(r.out, "out");
    QTEST(r.status, "status");
    QFETCH(QString, after);
    QCOMPARE(readAll(path("A.bin")), file(after));
    QCOMPARE(readAll(path("B.bin")), fileB());
}

// merge CURRENT BASE OTHER: the three-way rule slot by slot, the records
// missing in one file or another, conflicts, --prefer, and what is refused.
// Every file is compared byte for byte afterwards; BASE and OTHER never
// change.
void TestModder::merge_data() {
    // A slot is decided by comparing both files with BASE. If only OTHER differs from it, its
    // value is taken; if only CURRENT does, its value stays; if both hold the same new value there
    // is nothing to do; two different new values are a conflict. The last column gives the records
    // CURRENT must hold afterwards, in the form read by specFile.
    QTest::addColumn<QString>("base"); // specFile's form
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QStringList>("args"); // after "merge"; empty: cur.bin base.bin other.bin
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("after"); // CURRENT's records afterwards

    const QString v = "101=1 2 3 4 5 6 7 8 9";
    const QString brera = "; 275=10 20 30 40 50 60 70 80 90";
    const QString written = "Значения записаны в файл «cur.bin» (записей: %1).\n";
    const QString unchanged = "Файл «cur.bin»: без изменений, ничего не записано.\n";
    const QString conflictText =
        "«cur.bin» и «other.bin» изменили одни и те же значения по-разному. Ничего не "
        "записано. --prefer=current оставит значения «cur.bin», --prefer=other возьмёт значения "
        "«other.bin».\n";

    QTest::newRow("taken from OTHER") << v + brera << v + brera << "101=100 2 3 4 5 6 7 8 9" + brera
                                      << QStringList{} << 0 << "AC 289 (ID 101): CameraX 1 → 100\n"
                                      << written.arg(1) << "101=100 2 3 4 5 6 7 8 9" + brera;
    QTest::newRow("kept from CURRENT")
        << v + brera << "101=100 2 3 4 5 6 7 8 9" + brera << v + brera << QStringList{} << 0 << ""
        << unchanged << "101=100 2 3 4 5 6 7 8 9" + brera;
    // AC 289 was changed in both files but in different slots: CameraX in CURRENT and LookY in
    // OTHER. Both changes survive, because the rule works slot by slot and not record by record;
    // with ALFA BRERA's Binocular that makes two records written.
    QTest::newRow("both changed, other slots and vehicles")
        << v + brera << "101=100 2 3 4 5 6 7 8 9" + brera
        << "101=1 2 3 4 200 6 7 8 9; 275=10 20 30 40 50 60 70 80 91" << QStringList{} << 0
        << "AC 289 (ID 101): LookY 5 → 200\nALFA BRERA (ID 275): Binocular 90 → 91\n"
        << written.arg(2) << "101=100 2 3 4 200 6 7 8 9; 275=10 20 30 40 50 60 70 80 91";
    QTest::newRow("the same change in both") << v << "101=100 2 3 4 5 6 7 8 9"
                                             << "101=100 2 3 4 5 6 7 8 9" << QStringList{} << 0
                                             << "" << unchanged << "101=100 2 3 4 5 6 7 8 9";

    // CameraX changed differently in both, LookY by OTHER alone.
    const QString cur = "101=100 2 3 4 5 6 7 8 9" + brera;
    // Together with the line above this gives one conflict and one harmless change: CameraX is 1
    // in BASE, 100 in CURRENT and 200 in OTHER, while LookY differs from BASE in OTHER alone. The
    // rows below show what becomes of each under the different options.
    const QString oth = "101=200 2 3 4 50 6 7 8 9" + brera;
    const QString conflictLine = "AC 289 (ID 101), CameraX: 1 → 100 в «cur.bin», 1 → 200 в "
                                 "«other.bin»\n";
    // LookY could have been merged without any doubt, but it is not written either: a single open
    // conflict stops the entire merge, so CURRENT is never left half merged.
    QTest::newRow("a conflict: listed, nothing written")
        << v + brera << cur << oth << QStringList{} << 1 << conflictLine
        << "Конфликтов: 1 (машин: 1): " + conflictText << cur;
    QTest::newRow("a conflict in a dry run")
        << v + brera << cur << oth << QStringList{"--dry-run"} << 1 << conflictLine
        << "Конфликтов: 1 (машин: 1): " + conflictText << cur;
    QTest::newRow("--prefer=other")
        << v + brera << cur << oth << QStringList{"--prefer=other"} << 0
        << "AC 289 (ID 101): CameraX 100 → 200, LookY 5 → 50\n"
        << "Конфликтов: 1 (машин: 1), решены в пользу «other.bin».\n" + written.arg(1)
        << "101=200 2 3 4 50 6 7 8 9" + brera;
    // Preferring CURRENT settles the conflict alone. CameraX keeps 100, yet LookY still becomes
    // 50, since OTHER was the only one to change it. The option therefore does not mean that OTHER
    // is ignored.
    QTest::newRow("--prefer current")
        << v + brera << cur << oth << QStringList{"--prefer", "current"} << 0
        << "AC 289 (ID 101): LookY 5 → 50\n"
        << "Конфликтов: 1 (машин: 1), решены в пользу «cur.bin».\n" + written.arg(1)
        << "101=100 2 3 4 50 6 7 8 9" + brera;
    // Giving the option twice is accepted as long as both values agree, and the blank in front of
    // the second one does not count. Two different values are refused in a later row.
    QTest::newRow("--prefer=other twice")
        << v + brera << cur << oth << QStringList{"--prefer=other", "--prefer", " other"} << 0
        << "AC 289 (ID 101): CameraX 100 → 200, LookY 5 → 50\n"
        << "Конфликтов: 1 (машин: 1), решены в пользу «other.bin».\n" + written.arg(1)
        << "101=200 2 3 4 50 6 7 8 9" + brera;
    QTest::newRow("--prefer=other, dry run")
        << v + brera << cur << oth << QStringList{"--prefer=other", "--dry-run"} << 0
        << "AC 289 (ID 101): CameraX 100 → 200, LookY 5 → 50\n"
        << "Конфликтов: 1 (машин: 1), решены в пользу «other.bin».\nПробный запуск: файл "
           "«cur.bin» не изменён.\n"
        << cur;
    // BASE has no record for AC 289, so the files cannot be compared with a common origin and the
    // differing slot, 9 against 10, is a conflict. Its base column stays empty in the CSV; columns
    // a and b hold CURRENT's and OTHER's value.
    QTest::newRow("conflicts as CSV; a vehicle without a BASE record")
        << "275=10 20 30 40 50 60 70 80 90"
        << "101=1 2 3 4 5 6 7 8 9" + brera << "101=1 2 3 4 5 6 7 8 10" + brera
        << QStringList{"--csv"} << 1
        << "name,camera_id,slot,base,a,b\r\nAC 289,101,Binocular,,9,10\r\n"
        << "Конфликтов: 1 (машин: 1): " + conflictText << "101=1 2 3 4 5 6 7 8 9" + brera;
    // With --csv the standard output carries the table of conflicts and nothing else, so it can be
    // read by another program. The readable lines about what was changed, which normally go there,
    // move to stderr.
    QTest::newRow("--csv --prefer=other: the conflicts resolved, the changes on stderr")
        << v + brera << cur << oth << QStringList{"--csv", "--prefer=other"} << 0
        << "name,camera_id,slot,base,a,b\r\nAC 289,101,CameraX,1,100,200\r\n"
        << "Конфликтов: 1 (машин: 1), решены в пользу «other.bin».\nAC 289 (ID 101): CameraX "
           "100 → 200, LookY 5 → 50\n" +
               written.arg(1)
        << "101=200 2 3 4 50 6 7 8 9" + brera;
    QTest::newRow("without a BASE record: equal values kept, different ones conflicts")
        << "275=10 20 30 40 50 60 70 80 90"
        << "101=1 2 3 4 5 6 7 8 9" + brera
        << "101=1 2 3 4 5 6 7 8 9; 275=11 20 30 40 50 60 70 80 90" << QStringList{} << 0
        << "ALFA BRERA (ID 275): CameraX 10 → 11\n"
        << written.arg(1) << "101=1 2 3 4 5 6 7 8 9; 275=11 20 30 40 50 60 70 80 90";
    // A record missing in OTHER is not read as a deletion. CURRENT keeps its record together with
    // its own change of Binocular to 99, and the file is not written.
    QTest::newRow("without a record in OTHER: nothing to take")
        << v + brera << "101=1 2 3 4 5 6 7 8 9; 275=10 20 30 40 50 60 70 80 99" << v
        << QStringList{} << 0 << "" << unchanged
        << "101=1 2 3 4 5 6 7 8 9; 275=10 20 30 40 50 60 70 80 99";
    // Merge does not add records to CURRENT, so it has to tell which changes were lost. AC 427 is
    // new in OTHER and ALFA BRERA was changed there from 90 to 91, so both are named. ID 105 is
    // the same in BASE and OTHER, which means nothing is lost, and it goes unmentioned.
    QTest::newRow("without a record in CURRENT: named when OTHER changed or added it")
        << v + brera + "; 105=5 5 5 5 5 5 5 5 5" << v
        << v + "; 275=10 20 30 40 50 60 70 80 91; 105=5 5 5 5 5 5 5 5 5; 102=1 1 1 1 1 1 1 1 1"
        << QStringList{} << 0 << ""
        << "Эти машины не объединены:\n"
           "  AC 427 (ID 102): в «cur.bin» нет записи, а в «other.bin» она есть\n"
           "  ALFA BRERA (ID 275): в «cur.bin» нет записи, а в «other.bin» она изменена\n" +
               unchanged
        << v;
    // Both vehicles were changed in OTHER, but only the named one is merged, so AC 289 keeps its
    // CameraX of 1. The name is accepted in lower case, and 4242, which has no record in the three
    // files, raises no complaint.
    QTest::newRow("named vehicles only")
        << v + brera << v + brera << "101=9 2 3 4 5 6 7 8 9; 275=9 20 30 40 50 60 70 80 90"
        << QStringList{"cur.bin", "base.bin", "other.bin", "alfa brera", "4242"} << 0
        << "ALFA BRERA (ID 275): CameraX 10 → 9\n"
        << written.arg(1) << "101=1 2 3 4 5 6 7 8 9; 275=9 20 30 40 50 60 70 80 90";
    // One --offset applies to all three files. Their values lie 6 bytes further along than at the
    // default of 24, so reading any of the files with the default would give wrong values.
    QTest::newRow("--offset for all three")
        << "@30 " + v << "@30 " + v << "@30 101=1 2 3 4 5 6 7 8 77" << QStringList{"--offset", "30"}
        << 0 << "AC 289 (ID 101): Binocular 9 → 77\n"
        << written.arg(1) << "@30 101=1 2 3 4 5 6 7 8 77";
    // The numbers follow from the marker at 3900 and a base offset of 24: the values begin 130
    // bytes after the marker, at 4030, and end at 4203, while the file is 4000 bytes long. The
    // marker itself fits into the file, so the record is found but cannot be read.
    const QString outside = "  ALFA BRERA (ID 275): Запись камеры 275 найдена в файле «other.bin» "
                            "на позиции 3900, но при смещении 24 её значения выходят за пределы "
                            "файла: нужны байты с 4030 по 4203, а длина файла 4000 байт.\n";
    QTest::newRow("a record OTHER cannot read: skipped with --all")
        << v << v << "101=1 2 3 4 5 6 7 8 10; 275@3900=1 2 3 4 5 6 7 8 9" << QStringList{} << 0
        << "AC 289 (ID 101): Binocular 9 → 10\n"
        << "Эти машины не объединены:\n" + outside + written.arg(1) << "101=1 2 3 4 5 6 7 8 10";
    // The same damaged record as in the row before, but now 275 was asked for by name. Then it is
    // an error and not a notice, and even the good change to 101 is held back.
    QTest::newRow("a record OTHER cannot read: a named one refuses the batch")
        << v << v << "101=1 2 3 4 5 6 7 8 10; 275@3900=1 2 3 4 5 6 7 8 9"
        << QStringList{"cur.bin", "base.bin", "other.bin", "101", "275"} << 1 << ""
        << "Эти машины объединить нельзя:\n" + outside + "Ничего не записано.\n"
        << v;
    // Both files are only read, so one file may serve as BASE and OTHER. Nothing can then differ
    // from BASE in OTHER, and CURRENT keeps all it has.
    QTest::newRow("BASE and OTHER one file")
        << v << "101=100 2 3 4 5 6 7 8 9"
        << "101=7 7 7 7 7 7 7 7 7" << QStringList{"cur.bin", "base.bin", "base.bin"} << 0 << ""
        << unchanged << "101=100 2 3 4 5 6 7 8 9";

    const QString sameFile = "«cur.bin» и «%1» — один и тот же файл: ТЕКУЩИЙ записывается, а "
                             "БАЗОВЫЙ и ДРУГОЙ только читаются, и ТЕКУЩИЙ не может быть одним "
                             "из них.\nСправка: camedit-cli merge --help\n";
    QTest::newRow("CURRENT is BASE")
        << v << v << "101=7 7 7 7 7 7 7 7 7" << QStringList{"cur.bin", "cur.bin", "other.bin"} << 2
        << "" << sameFile.arg("cur.bin") << v;
    // link.bin is a second name that merge() makes for cur.bin. The two paths have nothing in
    // common, so the refusal shows that the files themselves are compared.
    QTest::newRow("CURRENT is OTHER through a hard link")
        << v << v << "101=7 7 7 7 7 7 7 7 7" << QStringList{"cur.bin", "base.bin", "link.bin"} << 2
        << "" << sameFile.arg("link.bin") << v;
    QTest::newRow("a file without records") << v << v << "" << QStringList{} << 1 << ""
                                            << "Ни у одной машины каталога нет записи в файле "
                                               "«other.bin»: это точно файл камер?\nНичего не "
                                               "записано.\n"
                                            << v;
    QTest::newRow("--prefer neither") << v << v << v << QStringList{"--prefer=base"} << 2 << ""
                                      << "--prefer: «base» — нужно current или other.\nСправка: "
                                         "camedit-cli merge --help\n"
                                      << v;
    QTest::newRow("--prefer twice, different values")
        << v << v << v << QStringList{"--prefer=current", "--prefer=other"} << 2 << ""
        << "--prefer указан с разными значениями («current», «other»): оставьте одно.\nСправка: "
           "camedit-cli merge --help\n"
        << v;
    QTest::newRow("--all with vehicles")
        << v << v << v << QStringList{"--all", "cur.bin", "base.bin", "other.bin", "101"} << 2 << ""
        << "С --all машины не указываются.\nСправка: camedit-cli merge --help\n"
        << v;
    QTest::newRow("two files only")
        << v << v << v << QStringList{"cur.bin", "base.bin"} << 2 << ""
        << "Не хватает аргументов. Вызов: camedit-cli merge ТЕКУЩИЙ БАЗОВЫЙ ДРУГОЙ [МАШИНА... | "
           "--all] [--prefer=current|other]\nСправка: camedit-cli merge --help\n"
        << v;
}

void TestModder::merge() {
    QFETCH(QString, base);
    QFETCH(QString, current);
    QFETCH(QString, other);
    QFETCH(QStringList, args);
    // The three files get the shifts 0, 13 and 27, so the same vehicle stands at 100, 113 and 127.
    // Values have to be matched by ID; copying between equal positions would damage CURRENT and be
    // seen below.
    QVERIFY(writeAll(path("base.bin"), specFile(base, 0)));
    QVERIFY(writeAll(path("cur.bin"), specFile(current, 13)));
    QVERIFY(writeAll(path("other.bin"), specFile(other, 27)));
    QVERIFY(hardLink(path("cur.bin"), path("link.bin")));
    // Rows that give no arguments, or whose first one is an option, get the three usual file names
    // put in front. A row that begins with a file name is passed on as it stands, which lets it
    // name the files differently or leave one out.
    if (args.isEmpty() || args.constFirst().startsWith("--"))
        args = QStringList{"cur.bin", "base.bin", "other.bin"} + args;
    const Run r = run(QStringList{"merge"} + args);
    QTEST(r.err, "err");
    QTEST(r.out, "out");
    QTEST(r.status, "status");
    QFETCH(QString, after);
    // The expected file is built with CURRENT's shift of 13, so the comparison covers the
    // positions of the records and the filler between them as well as the values.
    QCOMPARE(readAll(path("cur.bin")), specFile(after, 13));
    QCOMPARE(readAll(path("base.bin")), specFile(base, 0));
    QCOMPARE(readAll(path("other.bin")), specFile(other, 27));
}

// merge --json: each conflicting vehicle with the three records' values
// and the slots in conflict, read back by Qt's parser.
void TestModder::mergeJson() {
    // Sets up two conflicts of different kinds: AC 289 has CameraY 2 in BASE, 5 in CURRENT and 6
    // in OTHER, while ALFA BRERA has no record in BASE and differs in Binocular, 9 against 8.
    QVERIFY(writeAll(path("base.bin"), specFile("101=1 2 3 4 5 6 7 8 9", 0)));
    QVERIFY(
        writeAll(path("cur.bin"), specFile("101=1 5 3 4 5 6 7 8 9; 275=1 2 3 4 5 6 7 8 9", 13)));
    QVERIFY(
        writeAll(path("other.bin"), specFile("101=1 6 3 4 5 6 7 8 9; 275=1 2 3 4 5 6 7 8 8", 27)));
    const QByteArray before = readAll(path("cur.bin"));
    const Run r = run({"merge", "--json", "cur.bin", "base.bin", "other.bin"});
    QCOMPARE(r.status, 1);
    QJsonParseError error{};
    const QJsonArray array = QJsonDocument::fromJson(r.out.toUtf8(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(array.size(), 2);
    const QJsonObject ac = array[0].toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever order the program
    // writes them in. It also fails if a key is added to the output, which scripts may depend on.
    QCOMPARE(ac.keys(), (QStringList{"base", "conflicts", "current", "id", "name", "other"}));
    QCOMPARE(ac["name"], QJsonValue("AC 289"));
    QCOMPARE(ac["id"].toInt(), 101);
    QCOMPARE(ac["base"].toObject(), valuesObject({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(ac["current"].toObject(), valuesObject({1, 5, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(ac["other"].toObject(), valuesObject({1, 6, 3, 4, 5, 6, 7, 8, 9}));
    QCOMPARE(ac["conflicts"].toArray(), QJsonArray{"CameraY"});
    const QJsonObject brera = array[1].toObject();
    QCOMPARE(brera["name"], QJsonValue("ALFA BRERA"));
    // A missing record is null and not an object of zeros, because zero is a valid value for a
    // slot and the two could not be told apart.
    QVERIFY(brera["base"].isNull());
    QCOMPARE(brera["conflicts"].toArray(), QJsonArray{"Binocular"});
    QCOMPARE(readAll(path("cur.bin")), before);

    // With one file as BASE and OTHER there can be no conflict. The output is still a complete
    // JSON document, an empty array, so a script can parse it without treating this case apart.
    const Run none = run({"merge", "--json", "cur.bin", "base.bin", "base.bin"});
    QCOMPARE(none.status, 0);
    QCOMPARE(none.out, QStringLiteral("[\n]\n"));
}

// BASE and OTHER are opened read-only: merge runs on files the user may
// only read (a user without root's rights runs it, as root drops to uid
// 65534), and while another reader holds them.
void TestModder::mergeReadsOnlyBaseAndOther() {
    QVERIFY(writeAll(path("base.bin"), specFile("101=1 2 3 4 5 6 7 8 9", 0)));
    QVERIFY(writeAll(path("cur.bin"), specFile("101=1 2 3 4 5 6 7 8 9", 13)));
    QVERIFY(writeAll(path("other.bin"), specFile("101=1 2 3 4 5 6 7 8 70", 27)));
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(path("base.bin"), readOnly));
    QVERIFY(QFile::setPermissions(path("other.bin"), readOnly));
#ifndef _WIN32
    // Root may write files whatever their permissions say, so running the child as root would
    // prove nothing. It runs as user 65534 instead, who must own the folder and CURRENT to be able
    // to write the result.
    if (::getuid() == 0) { // the folder and CURRENT belong to the user the child runs as
        QCOMPARE(::chown(QFile::encodeName(dir_->path()).constData(), 65534, 65534), 0);
        QCOMPARE(::chown(QFile::encodeName(path("cur.bin")).constData(), 65534, 65534), 0);
        // The program also records each write in its history. If the other user could not write
        // there, a notice would be added to stderr, and the exact comparison of r.err below would
        // fail for a reason that has nothing to do with merge.
        for (const QString &state : {state_->path(), state_->path() + QStringLiteral("/camedit")})
            QCOMPARE(::chown(QFile::encodeName(state).constData(), 65534, 65534), 0);
    }
#endif
    // The program is run from a copy that the other user can reach, since the build folder may be
    // closed to that user. If no such copy can be made the test is skipped with the reason, as
    // nothing about merge could be learnt.
    const QString cli = forOtherUser_.of(QStringLiteral(CAMEDIT_CLI));
    if (cli.isEmpty())
        QSKIP(qPrintable(forOtherUser_.errorString()));
    std::optional<CameraFile> reader;
    // This test itself holds OTHER open for reading until the child has ended. Merge must get
    // along with that; if it asked for the file to itself, the run could not succeed.
    reader.emplace(
        CameraFile::open(QFile::encodeName(path("other.bin")).toStdString(), {Access::ReadOnly}));
#ifdef _WIN32
    // One user there: BASE and OTHER are read-only by their attribute.
    const Run r = run({"merge", "cur.bin", "base.bin", "other.bin"}, {}, cli);
#else
    const Run r =
        run({"merge", "cur.bin", "base.bin", "other.bin"}, testfiles::dropToOtherUser, cli);
#endif
    reader.reset();
    QCOMPARE(r.err, QStringLiteral("Значения записаны в файл «cur.bin» (записей: 1).\n"));
    QCOMPARE(r.out, QStringLiteral("AC 289 (ID 101): Binocular 9 → 70\n"));
    QCOMPARE(r.status, 0);
    QCOMPARE(readAll(path("cur.bin")), specFile("101=1 2 3 4 5 6 7 8 70", 13));
    QCOMPARE(readAll(path("other.bin")), specFile("101=1 2 3 4 5 6 7 8 70", 27));
}

// diff A B: what differs, in three forms, and the exit status.
void TestModder::diff_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // Follows from kAc and kAcB. The arrow always leads from the first file to the second, so the
    // row with the files exchanged has the same slots with their numbers turned round.
    const QString acLine = "AC 289 (ID 101): CameraZ 3 → 300, LookZ 266 → 0\n";
    const QString only = "AC 427 (ID 102): запись есть только в «B.bin»\n"
                         "ALFA BRERA (ID 275): запись есть только в «A.bin»\n";
    // Three vehicles are counted: AC 289 with changed values, and AC 427 and ALFA BRERA with a
    // record on one side only. The summary goes to stderr, which leaves stdout to the differences
    // alone.
    QTest::newRow("every catalogue vehicle")
        << QStringList{"diff", "A.bin", "B.bin"} << 0 << acLine + only
        << "Различаются записи машин: 3.\n";
    QTest::newRow("--all is the same")
        << QStringList{"diff", "--all", "A.bin", "B.bin"} << 0 << acLine + only
        << "Различаются записи машин: 3.\n";
    // Status 3 is kept for files that differ, so that a script can tell this from 1, a failure,
    // and 2, a wrong call. Without the option a difference still gives 0, as the row above shows.
    QTest::newRow("--exit-code when they differ")
        << QStringList{"diff", "A.bin", "B.bin", "--exit-code"} << 3 << acLine + only
        << "Различаются записи машин: 3.\n";
    QTest::newRow("identical files") << QStringList{"diff", "A.bin", "A.bin"} << 0 << ""
                                     << "Различий нет.\n";
    QTest::newRow("--quiet when they differ: the status alone")
        << QStringList{"diff", "--quiet", "A.bin", "B.bin"} << 3 << ""
        << "";
    QTest::newRow("--quiet, identical files")
        << QStringList{"diff", "A.bin", "A.bin", "--quiet"} << 0 << ""
        << "";
    // AC 289 differs, which alone would give 3, but ALFA 8C has no record in either file. The
    // failure takes precedence, and --quiet does not silence its message.
    QTest::newRow("--quiet still says what failed")
        << QStringList{"diff", "--quiet", "A.bin", "B.bin", "101", "ALFA 8C"} << 1 << ""
        << "Ни в «A.bin», ни в «B.bin» нет записи камеры: ALFA 8C (ID 105).\n";
    QTest::newRow("identical files, --exit-code")
        << QStringList{"diff", "--exit-code", "A.bin", "A.bin"} << 0 << ""
        << "Различий нет.\n";
    // $65 is hexadecimal for 101 (6 * 16 + 5), so it names AC 289. The output keeps the order of
    // the arguments, with ALFA BRERA first, whereas without names it follows the catalogue.
    QTest::newRow("named vehicles, in argument order; 4242 is the same in both")
        << QStringList{"diff", "A.bin", "B.bin", "ALFA BRERA", "4242", "$65"} << 0
        << "ALFA BRERA (ID 275): запись есть только в «A.bin»\n" + acLine
        << "Различаются записи машин: 2.\n";
    QTest::newRow("the other way round")
        << QStringList{"diff", "B.bin", "A.bin", "101"} << 0
        << "AC 289 (ID 101): CameraZ 300 → 3, LookZ 0 → 266\n"
        << "Различаются записи машин: 1.\n";
    QTest::newRow("a named vehicle in neither file")
        << QStringList{"diff", "A.bin", "B.bin", "101", "ALFA 8C"} << 1 << acLine
        << "Ни в «A.bin», ни в «B.bin» нет записи камеры: ALFA 8C (ID 105).\n";
    // A record that exists in A.bin alone gives one line per slot with the last field empty.
    // Nothing goes to stderr in this form, not even the count of vehicles.
    QTest::newRow("csv")
        << QStringList{"diff", "A.bin", "B.bin", "--csv", "101", "275"} << 0
        << "name,camera_id,slot,a,b\r\n"
           "AC 289,101,CameraZ,3,300\r\n"
           "AC 289,101,LookZ,266,0\r\n"
           "ALFA BRERA,275,CameraX,10,\r\n"
           "ALFA BRERA,275,CameraY,20,\r\n"
           "ALFA BRERA,275,CameraZ,30,\r\n"
           "ALFA BRERA,275,LookX,40,\r\n"
           "ALFA BRERA,275,LookY,50,\r\n"
           "ALFA BRERA,275,LookZ,60,\r\n"
           "ALFA BRERA,275,WheelTurn,70,\r\n"
           "ALFA BRERA,275,WheelTilt,80,\r\n"
           "ALFA BRERA,275,Binocular,90,\r\n"
        << "";
    QTest::newRow("csv of identical files, --exit-code")
        << QStringList{"diff", "B.bin", "B.bin", "--csv", "--exit-code"} << 0
        << "name,camera_id,slot,a,b\r\n"
        << "";
    QTest::newRow("json of identical files") << QStringList{"diff", "A.bin", "A.bin", "--json"}
                                             << 0 << "[\n]\n"
                                             << "";
    QTest::newRow("--json with --csv")
        << QStringList{"diff", "A.bin", "B.bin", "--json", "--csv"} << 2 << ""
        << "--json и --csv вместе не указываются: выберите одно.\nСправка: camedit-cli diff "
           "--help\n";
    QTest::newRow("--all with vehicles")
        << QStringList{"diff", "A.bin", "B.bin", "--all", "101"} << 2 << ""
        << "С --all машины не указываются.\nСправка: camedit-cli diff --help\n";
    // A file without any catalogue record is named; two such files were not
    // compared at all.
    const QString noRecord =
        "Ни у одной машины каталога нет записи в файле «E.bin»: это точно файл камер?\n";
    // One file without records is still compared: all of A.bin's catalogue records count as
    // present on one side only and the status is 3. The note on stderr warns that the wrong file
    // may have been named.
    QTest::newRow("a file without records")
        << QStringList{"diff", "A.bin", "E.bin", "--exit-code"} << 3
        << "AC 289 (ID 101): запись есть только в «A.bin»\n"
           "ALFA BRERA (ID 275): запись есть только в «A.bin»\n"
        << noRecord + "Различаются записи машин: 2.\n";
    // Two files without any record would look identical, and answering 0 would suggest that they
    // had been compared. The status is 1 instead, and the file is named once although it was given
    // twice.
    QTest::newRow("two files without records")
        << QStringList{"diff", "E.bin", "E.bin"} << 1 << "" << noRecord;
    QTest::newRow("two files without records, json")
        << QStringList{"diff", "--json", "E.bin", "E.bin"} << 1 << "[\n]\n" << noRecord;
    QTest::newRow("a missing file")
        << QStringList{"diff", "A.bin", "C.bin"} << 1 << ""
        << "Не удалось открыть файл «C.bin»: файл не найден\n";
}

void TestModder::diff() {
    QFETCH(QStringList, args);
    const Run r = run(args);
    QTEST(r.err, "err");
    QTEST(r.out, "out");
    QTEST(r.status, "status");
    QCOMPARE(readAll(path("A.bin")), fileA());
    QCOMPARE(readAll(path("B.bin")), fileB());
}

// diff --json read back by Qt's parser, field by field.
void TestModder::diffJson() {
    const Run r = run({"diff", "A.bin", "B.bin", "--json", "--exit-code"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 3);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.isArray());
    const QJsonArray array = doc.array();
    QCOMPARE(array.size(), 3);

    // Catalogue order: AC 289, AC 427, ALFA BRERA.
    const QJsonObject ac = array[0].toObject();
    // The sorted key list fixes the full set of fields, so a field that is added or renamed shows
    // up here even if no other check reads it.
    QCOMPARE(ac.keys(), (QStringList{"a", "b", "changed", "id", "name"}));
    QCOMPARE(ac["name"], QJsonValue("AC 289"));
    QVERIFY(ac["id"].isDouble());
    QCOMPARE(ac["id"].toInt(), 101);
    QCOMPARE(ac["a"].toObject(), valuesObject(kAc));
    QCOMPARE(ac["b"].toObject(), valuesObject(kAcB));
    QCOMPARE(ac["changed"].toArray(), (QJsonArray{"CameraZ", "LookZ"}));

    const QJsonObject ac427 = array[1].toObject();
    QCOMPARE(ac427["name"], QJsonValue("AC 427"));
    QCOMPARE(ac427["id"].toInt(), 102);
    QVERIFY(ac427["a"].isNull());
    QCOMPARE(ac427["b"].toObject(), valuesObject(kAc427));
    // With no record in A there is no value to compare with, so all nine slots are listed as
    // changed, in the order of kSlots.
    QCOMPARE(ac427["changed"].toArray(), allSlotNames());

    const QJsonObject brera = array[2].toObject();
    // The catalogue's trailing blank is not part of the name.
    QCOMPARE(brera["name"], QJsonValue("ALFA BRERA"));
    QCOMPARE(brera["id"].toInt(), 275);
    QCOMPARE(brera["a"].toObject(), valuesObject(kBrera));
    QVERIFY(brera["b"].isNull());
    QCOMPARE(brera["changed"].toArray(), allSlotNames());

    // An ID the catalogue does not know has no name.
    QVERIFY(writeAll(path("B.bin"), cameraFile({{2500, 4242, kAc}})));
    const Run other = run({"diff", "A.bin", "B.bin", "--json", "4242"});
    // The two records of 4242 differ, but --exit-code was not given this time, so the status is 0.
    // The name is null because the catalogue has none, and the ID is the only way to tell which
    // vehicle it is.
    QCOMPARE(other.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(other.out.toUtf8()).array()[0].toObject();
    QVERIFY(o["name"].isNull());
    QCOMPARE(o["id"].toInt(), 4242);
    QCOMPARE(o["b"].toObject(), valuesObject(kAc));
}

// show --json and list --json read back by Qt's parser, field by field: a
// record, no record, an ID the catalogue does not know, and a record found
// so near the end that its values lie outside the file.
void TestModder::showAndListJson() {
    QByteArray data = fileA();
    // Position 3900 leaves 100 bytes before the end of the file, enough for the marker but not for
    // the values, which begin 130 bytes after it. The record is therefore found at a known place
    // but cannot be read.
    data = testfiles::withRecord(data, 3900, 102); // AC 427, values past the end
    QVERIFY(writeAll(path("A.bin"), data));

    const Run show = run({"show", "--json", "A.bin", "4242", "ALFA BRERA", "AC 427", "ALFA 8C"});
    // Two of the four vehicles could not be shown, hence status 1 and two lines on stderr. The
    // array still has four entries in the order of the arguments, so a script can match answers to
    // questions by index.
    QCOMPARE(show.status, 1);
    QCOMPARE(show.err.count('\n'), 2);
    QVERIFY2(show.err.startsWith(QStringLiteral("Запись камеры AC 427 (ID 102) найдена в файле "
                                                "«A.bin» на позиции 3900")),
             qPrintable(show.err));
    QVERIFY2(show.err.endsWith(
                 QStringLiteral("В файле «A.bin» нет записи камеры: ALFA 8C (ID 105).\n")),
             qPrintable(show.err));
    QJsonParseError error{};
    const QJsonArray shown = QJsonDocument::fromJson(show.out.toUtf8(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(shown.size(), 4); // argument order

    const QJsonObject other = shown[0].toObject();
    QCOMPARE(other.keys(), (QStringList{"id", "name", "position", "values"}));
    QVERIFY(other["name"].isNull());
    QCOMPARE(other["id"].toInt(), 4242);
    QCOMPARE(other["position"].toInteger(), 2000);
    QCOMPARE(other["values"].toObject(), valuesObject(kOther));

    const QJsonObject brera = shown[1].toObject();
    QCOMPARE(brera["name"], QJsonValue("ALFA BRERA"));
    QCOMPARE(brera["id"].toInt(), 275);
    QVERIFY(brera["position"].isDouble());
    QCOMPARE(brera["position"].toInteger(), 1000);
    QCOMPARE(brera["values"].toObject(), valuesObject(kBrera));

    const QJsonObject outside = shown[2].toObject();
    // The error field is present only when a record was found but could not be read. ALFA 8C below
    // has no record, and its object has null for position and values but no error, so the two
    // cases can be told apart.
    QCOMPARE(outside.keys(), (QStringList{"error", "id", "name", "position", "values"}));
    QCOMPARE(outside["name"], QJsonValue("AC 427"));
    QCOMPARE(outside["position"].toInteger(), 3900);
    QVERIFY(outside["values"].isNull());
    QVERIFY2(outside["error"].toString().startsWith(
                 QStringLiteral("Запись камеры 102 найдена в файле «A.bin» на позиции 3900")),
             qPrintable(outside["error"].toString()));

    const QJsonObject none = shown[3].toObject();
    QCOMPARE(none.keys(), (QStringList{"id", "name", "position", "values"}));
    QCOMPARE(none["name"], QJsonValue("ALFA 8C"));
    QVERIFY(none["position"].isNull());
    QVERIFY(none["values"].isNull());

    // list: the catalogue in its order, the same objects.
    const Run list = run({"list", "A.bin", "--json"});
    QCOMPARE(list.status, 0);
    const QJsonArray listed = QJsonDocument::fromJson(list.out.toUtf8(), &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(listed.size(), qsizetype(kVehicleCount));
    for (qsizetype k = 0; k < listed.size(); ++k) {
        const cams::Vehicle &v = kVehicles[std::size_t(k)];
        const QJsonObject o = listed[k].toObject();
        QCOMPARE(o["name"], QJsonValue(catalogueName(v)));
        // The catalogue stores its IDs as text and the JSON gives them as numbers. Turning the
        // number back into text and comparing shows that nothing was lost on the way.
        QCOMPARE(QString::number(o["id"].toInt()),
                 QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size())));
        if (v.cameraId == "101") {
            QCOMPARE(o["position"].toInteger(), 100);
            QCOMPARE(o["values"].toObject(), valuesObject(kAc));
        } else if (v.cameraId == "275") {
            // The object that show printed is reused as the expected value. That ties the two
            // commands together: a field changed in only one of them fails here, and the same goes
            // for the unreadable record of 102.
            QCOMPARE(o, brera);
        } else if (v.cameraId == "102") {
            QCOMPARE(o, outside);
        } else {
            QCOMPARE(o.keys(), (QStringList{"id", "name", "position", "values"}));
            QVERIFY(o["position"].isNull());
            QVERIFY(o["values"].isNull());
        }
    }
    QCOMPARE(readAll(path("A.bin")), data);

    const Run both = run({"list", "A.bin", "--json", "--csv"});
    QCOMPARE(both.status, 2);
    QCOMPARE(both.out, QString());
}

// copy FROM TO: the values of FROM's records in TO's records, one batch.
void TestModder::copy_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");

    // Copying A to B puts A's values in place of B's, so the old numbers on the left are those of
    // kAcB and the new ones those of kAc. The next line is the opposite direction.
    const QString toB = "AC 289 (ID 101): CameraZ 300 → 3, LookZ 0 → 266\n";
    const QString toA = "AC 289 (ID 101): CameraZ 3 → 300, LookZ 266 → 0\n";
    const QString writtenB = "Значения записаны в файл «B.bin» (записей: %1).\n";

    // 4242 has the same values in both files and is reported as unchanged without counting as
    // written. Although the catalogue does not know it, it can be copied when it is named by its
    // ID.
    QTest::newRow("named vehicles") << QStringList{"copy", "A.bin", "B.bin", "ac 289", "4242"} << 0
                                    << toB + "ID 4242: без изменений\n"
                                    << writtenB.arg(1) << "A"
                                    << "B with A's AC 289";
    QTest::newRow("the other way") << QStringList{"copy", "B.bin", "A.bin", "101"} << 0 << toA
                                   << "Значения записаны в файл «A.bin» (записей: 1).\n"
                                   << "A with B's AC 289"
                                   << "B";
    QTest::newRow("dry run") << QStringList{"copy", "--dry-run", "A.bin", "B.bin", "101"} << 0
                             << toB << "Пробный запуск: файл «B.bin» не изменён.\n"
                             << "A"
                             << "B";

    // --all: every catalogue vehicle with a record in both; the rest named.
    QString skipped = "Эти машины пропущены:\n";
    // The long list of skipped vehicles is built from the catalogue itself, so the test keeps
    // working when vehicles are added to it. Only 102, which A.bin lacks, and 275, which B.bin
    // lacks, have a reason of their own; 101 is in both files and is not skipped.
    for (const cams::Vehicle &v : kVehicles) {
        const QString id = QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size()));
        QString why = "нет записи ни в «A.bin», ни в «B.bin»";
        if (id == "101")
            continue;
        if (id == "102")
            why = "нет записи в «A.bin»";
        if (id == "275")
            why = "нет записи в «B.bin»";
        skipped += QStringLiteral("  %1 (ID %2): %3\n").arg(catalogueName(v), id, why);
    }
    QTest::newRow("--all") << QStringList{"copy", "A.bin", "B.bin", "--all"} << 0 << toB
                           << skipped + writtenB.arg(1) << "A"
                           << "B with A's AC 289";

    // C.bin is A.bin with B's AC 289: ALFA BRERA is the same in both.
    QString skippedC = "Эти машины пропущены:\n";
    for (const cams::Vehicle &v : kVehicles) {
        const QString id = QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size()));
        if (id != "101" && id != "275")
            skippedC += QStringLiteral("  %1 (ID %2): нет записи ни в «A.bin», ни в «C.bin»\n")
                            .arg(catalogueName(v), id);
    }
    // With --all the unchanged vehicles are only counted, since listing them could bury the
    // changes. The next row names the same vehicle, and there it gets a line of its own because
    // the user asked about it.
    QTest::newRow("--all, dry run: the vehicles that keep their values counted in one line")
        << QStringList{"copy", "--all", "--dry-run", "A.bin", "C.bin"} << 0
        << toB + "Без изменений машин: 1.\n"
        << skippedC + "Пробный запуск: файл «C.bin» не изменён.\n"
        << "A"
        << "B";
    QTest::newRow("named vehicles that keep their values are named")
        << QStringList{"copy", "--dry-run", "A.bin", "C.bin", "101", "275"} << 0
        << toB + "ALFA BRERA (ID 275): без изменений\n"
        << "Пробный запуск: файл «C.bin» не изменён.\n"
        << "A"
        << "B";
    // AC 289 could be copied, but three other named vehicles could not, so nothing is written at
    // all. Each gets its own reason, telling which of the two files lacks the record, in the order
    // of the arguments.
    QTest::newRow("a named vehicle without a record in one file")
        << QStringList{"copy", "A.bin", "B.bin", "101", "ALFA BRERA", "102", "105"} << 1 << ""
        << "Эти машины скопировать нельзя:\n"
           "  ALFA BRERA (ID 275): нет записи в «B.bin»\n"
           "  AC 427 (ID 102): нет записи в «A.bin»\n"
           "  ALFA 8C (ID 105): нет записи ни в «A.bin», ни в «B.bin»\n"
           "Ничего не записано.\n"
        << "A"
        << "B";
    QTest::newRow("the same file") << QStringList{"copy", "A.bin", "A.bin", "101"} << 2 << ""
                                   << "«A.bin» и «A.bin» — один и тот же файл: копировать "
                                      "нечего.\nСправка: camedit-cli copy --help\n"
                                   << "A"
                                   << "B";
    // The path goes into the backup folder, which init creates, and out again. It differs from
    // A.bin as text but leads to the same file, and the message repeats it as it was typed.
    QTest::newRow("the same file by another path")
        << QStringList{"copy", "A.bin", "backup/../A.bin", "--dry-run", "101"} << 2 << ""
        << "«A.bin» и " + quoted("backup/../A.bin") +
               " — один и тот же файл: копировать нечего.\nСправка: "
               "camedit-cli copy --help\n"
        << "A"
        << "B";
    QTest::newRow("the same file through a hard link")
        << QStringList{"copy", "link.bin", "A.bin", "--all"} << 2 << ""
        << "«link.bin» и «A.bin» — один и тот же файл: копировать нечего.\nСправка: "
           "camedit-cli copy --help\n"
        << "A"
        << "B";
    QTest::newRow("neither vehicles nor --all")
        << QStringList{"copy", "A.bin", "B.bin"} << 2 << ""
        << "Укажите машины или --all.\nСправка: camedit-cli copy --help\n"
        << "A"
        << "B";
    // The full message would list the catalogue vehicle by vehicle. The "*" tells copy() to
    // compare only how the error text ends.
    QTest::newRow("--all, no vehicle in both files")
        << QStringList{"copy", "A.bin", "empty.bin", "--all"} << 1 << "" << "*"
        << "A"
        << "B";
}

void TestModder::copy() {
    QFETCH(QStringList, args);
    // These further files exist in every row although few rows name them. link.bin is A.bin under
    // a second name, empty.bin has no record, and C.bin is A.bin with the values that B has for AC
    // 289.
    QVERIFY(hardLink(path("A.bin"), path("link.bin")));
    QVERIFY(writeAll(path("empty.bin"), QByteArray(4000, '\x55')));
    QVERIFY(writeAll(path("C.bin"), file("A with B's AC 289")));
    const Run r = run(args);
    QFETCH(QString, err);
    if (err == "*")
        QVERIFY2(r.err.endsWith(QStringLiteral("Ни у одной машины каталога нет записи в обоих "
                                               "файлах. Ничего не записано.\n")),
                 qPrintable(r.err));
    else
        QCOMPARE(r.err, err);
    QTEST(r.out, "out");
    QTEST(r.status, "status");
    QFETCH(QString, a);
    QFETCH(QString, b);
    QCOMPARE(readAll(path("A.bin")), file(a));
    QCOMPARE(readAll(path("B.bin")), file(b));
    QCOMPARE(readAll(path("empty.bin")), QByteArray(4000, '\x55'));
}

// Commands that only read a file open it read-only under a shared lock:
// they run while another reader holds it, which an exclusive lock would not.
void TestModder::readersShareTheFiles_data() {
    // The second column names the file that the test keeps open while the command runs. It is
    // always one the command merely reads; the target of copy is held only in the row with
    // --dry-run, where nothing is written to it.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("held");
    QTest::newRow("diff, A held") << QStringList{"diff", "A.bin", "B.bin"} << "A.bin";
    QTest::newRow("diff, B held") << QStringList{"diff", "A.bin", "B.bin"} << "B.bin";
    QTest::newRow("copy, FROM held") << QStringList{"copy", "A.bin", "B.bin", "101"} << "A.bin";
    QTest::newRow("copy --dry-run, TO held")
        << QStringList{"copy", "--dry-run", "A.bin", "B.bin", "101"} << "B.bin";
    QTest::newRow("restore --dry-run") << QStringList{"restore", "--dry-run", "A.bin", "backup"}
                                       << "A.bin";
    QTest::newRow("restore --dry-run from a table")
        << QStringList{"restore", "--dry-run", "A.bin", "t.csv"} << "A.bin";
    // B.bin is CURRENT here, and the held A.bin serves as both BASE and OTHER. It is opened while
    // the test holds it and may also be opened twice by the program itself.
    QTest::newRow("merge, BASE and OTHER held")
        << QStringList{"merge", "B.bin", "A.bin", "A.bin"} << "A.bin";
}

void TestModder::readersShareTheFiles() {
    QFETCH(QStringList, args);
    QFETCH(QString, held);
    writeBackup("101_AC_289.cameras", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n");
    // A table typed by hand with the ID and the nine slots but without name and position, so those
    // two columns are not required. It is used for a dry run, and only the exit status of that is
    // looked at.
    QVERIFY(writeAll(path("t.csv"), "camera_id;CameraX;CameraY;CameraZ;LookX;LookY;LookZ;"
                                    "WheelTurn;WheelTilt;Binocular\n101;1;2;3;4;5;6;7;8;9\n"));
    std::optional<CameraFile> reader;
    // Opened in this process before the command starts and released after it has ended, so the two
    // overlap for the whole run. Moving either step would leave the test passing without having
    // tested anything.
    reader.emplace(
        CameraFile::open(QFile::encodeName(path(held)).toStdString(), {Access::ReadOnly}));
    const Run r = run(args);
    QVERIFY2(r.status == 0, qPrintable(r.err));
    reader.reset();
    QCOMPARE(readAll(path("A.bin")), fileA());
}

// The completion script through bash: what it offers for a few prefixes.
void TestModder::completion_data() {
    QTest::addColumn<QStringList>("words"); // after the program, the last one being completed
    QTest::addColumn<QStringList>("offered");

    // The full list of commands as typed by hand. completionKnowsEveryOption compares the script
    // with the program itself, so a new command has to be entered here as well as in the script.
    QTest::newRow("commands") << QStringList{""}
                              << QStringList{"show",    "list", "set",  "apply", "export",
                                             "restore", "diff", "copy", "merge", "patch",
                                             "log",     "undo", "help"};
    QTest::newRow("a command's prefix") << QStringList{"re"} << QStringList{"restore"};
    QTest::newRow("diff's options") << QStringList{"diff", "--e"} << QStringList{"--exit-code"};
    QTest::newRow("copy's options") << QStringList{"copy", "A.bin", "--d"}
                                    << QStringList{"--dry-run"};
    QTest::newRow("restore's options")
        << QStringList{"restore", "--s"} << QStringList{"--skip-missing"};
    QTest::newRow("merge's options")
        << QStringList{"merge", "A.bin", "--p"} << QStringList{"--prefer="};
    // The same option is tried in the shapes in which bash may hand it over: as one word, cut into
    // "--prefer", "=" and the value, or with the value as a separate word. What is offered is the
    // value alone, because the part before it is already on the line.
    QTest::newRow("--prefer= as one word")
        << QStringList{"merge", "--prefer=o"} << QStringList{"other"};
    QTest::newRow("--prefer=, split by bash at =")
        << QStringList{"merge", "--prefer", "="} << QStringList{"current", "other"};
    QTest::newRow("--prefer=c, split by bash at =")
        << QStringList{"merge", "--prefer", "=", "c"} << QStringList{"current"};
    QTest::newRow("--prefer and its value apart")
        << QStringList{"merge", "--prefer", ""} << QStringList{"current", "other"};
    QTest::newRow("patch's options")
        << QStringList{"patch", "A.bin", "--r"} << QStringList{"--reverse"};
    QTest::newRow("patch's --prefer= as one word")
        << QStringList{"patch", "--prefer=c"} << QStringList{"current"};
    QTest::newRow("log's options")
        << QStringList{"log", "--"} << QStringList{"--csv", "--help", "--json", "--wait"};
    QTest::newRow("undo's options")
        << QStringList{"undo", "A.bin", "--p"} << QStringList{"--prefer="};
    QTest::newRow("patch's change set")
        << QStringList{"patch", "A.bin", "B"} << QStringList{"B.bin"};
    QTest::newRow("patch's vehicles")
        << QStringList{"patch", "A.bin", "B.bin", "AC 2"} << QStringList{"AC 289"};
    QTest::newRow("log's file and vehicles")
        << QStringList{"log", "A.bin", "alfa b"} << QStringList{"ALFA BRERA"};
    // The numbers of history entries cannot be guessed from the files in the folder. Offering file
    // names at this place would be wrong, so the list has to be empty.
    QTest::newRow("nothing for undo's entry numbers")
        << QStringList{"undo", "A.bin", ""} << QStringList{};
    QTest::newRow("merge's third file")
        << QStringList{"merge", "A.bin", "B.bin", "E"} << QStringList{"E.bin"};
    // The words "--prefer", "=" and "other" are one option and must not be counted as files. Only
    // then are the three names after them CURRENT, BASE and OTHER, and "AC 2" is completed as a
    // vehicle.
    QTest::newRow("merge's vehicles, after --prefer split by bash")
        << QStringList{"merge", "--prefer", "=", "other", "A.bin", "B.bin", "B.bin", "AC 2"}
        << QStringList{"AC 289"};
    QTest::newRow("merge's vehicles, after --prefer and its value apart")
        << QStringList{"merge", "--prefer", "other", "A.bin", "B.bin", "B.bin", "AC 2"}
        << QStringList{"AC 289"};
    QTest::newRow("a camera file") << QStringList{"diff", "A.bin", "B"} << QStringList{"B.bin"};
    QTest::newRow("a folder for restore") << QStringList{"restore", "A.bin", "b"}
                                          << QStringList{"backup"};
    // Restore accepts a folder or a table, and a table may have any name, so the camera files are
    // offered too. The list is exactly what init puts into the folder.
    QTest::newRow("a folder or a table for restore")
        << QStringList{"restore", "A.bin", ""} << QStringList{"A.bin", "B.bin", "E.bin", "backup"};
    QTest::newRow("vehicle names, either case")
        << QStringList{"show", "A.bin", "alfa b"} << QStringList{"ALFA BRERA"};
    // The user has opened a quote and not closed it, so the blank belongs to the word. The names
    // are expected without a quote or backslashes, as bash puts the word into the quotes already
    // open.
    QTest::newRow("a vehicle begun with a quote")
        << QStringList{"copy", "A.bin", "B.bin", "'AC "} << QStringList{"AC 289", "AC 427"};
    QTest::newRow("a vehicle begun with a backslash")
        << QStringList{"diff", "A.bin", "B.bin", "AC\\ 4"} << QStringList{"AC 427"};
    // The number after --offset is its value and not the command. If the script counted it, "show"
    // would be taken for a file and no vehicle would be offered.
    QTest::newRow("after --offset and its value")
        << QStringList{"--offset", "24", "show", "A.bin", "DEFAULT"}
        << QStringList{"DEFAULT BIKE", "DEFAULT CAR"};
    QTest::newRow("slots") << QStringList{"set", "A.bin", "101", "Look"}
                           << QStringList{"LookX=", "LookY=", "LookZ="};
    QTest::newRow("nothing after --offset") << QStringList{"show", "--offset", ""}
                                            << QStringList{};
    // Bash splits --opt=VALUE at the "=" into three words.
    QTest::newRow("a command after --wait=5")
        << QStringList{"--wait", "=", "5", "sh"} << QStringList{"show"};
    QTest::newRow("a file after --wait=5")
        << QStringList{"set", "--wait", "=", "5", "A"} << QStringList{"A.bin"};
    QTest::newRow("nothing for --wait=") << QStringList{"--wait", "="} << QStringList{};
    QTest::newRow("nothing for --offset=N")
        << QStringList{"show", "--offset", "=", "2"} << QStringList{};
    QTest::newRow("vehicles after --offset=24 and a file")
        << QStringList{"--offset", "=", "24", "show", "A.bin", "DEFAULT"}
        << QStringList{"DEFAULT BIKE", "DEFAULT CAR"};
    QTest::newRow("a file after a bare --wait")
        << QStringList{"show", "--wait", "A"} << QStringList{"A.bin"};
    QTest::newRow("help, and the commands after it")
        << QStringList{"help", "d"} << QStringList{"diff"};
}

// Each case twice: in bare bash, and with Debian's bash-completion loaded,
// whose _init_completion the script then uses. COMP_LINE is the words as
// typed, with no blank around an "=".
void TestModder::completion() {
#ifdef _WIN32
    QSKIP("Not on Windows: the completion is a bash script");
#endif
    QFETCH(QStringList, words);
    QFETCH(QStringList, offered);
    // Both lists are sorted before they are compared, so only the set of words matters and not the
    // order in which the script finds them.
    offered.sort();
    const QString script = QFINDTESTDATA("../../share/completion/camedit-cli");
    QVERIFY(!script.isEmpty());
    const QString bashCompletion = QStringLiteral("/usr/share/bash-completion/bash_completion");
    // A missing library is a failure and not a skip, so the half of the cases that depends on it
    // cannot drop out unnoticed.
    QVERIFY2(QFile::exists(bashCompletion),
             "bash-completion is not installed (scripts/setup.sh installs it)");
    for (const QString &library : {QString(), bashCompletion}) {
        QProcess bash;
        bash.setWorkingDirectory(dir_->path());
        // Does by hand what bash does when Tab is pressed. $1 is the script and $2 the library, if
        // any; the remaining arguments become COMP_WORDS, with the last one as the word to
        // complete. COMP_LINE is put together from them: "--prefer", "=", "c" become "--prefer=c",
        // while other words are joined by a blank. Then the script's function is called and
        // COMPREPLY is printed, one word a line.
        const QStringList args{
            "--norc",
            "--noprofile",
            "-c",
            "source \"$1\" && { [ -z \"$2\" ] || source \"$2\"; } && shift 2 && "
            "COMP_WORDS=(\"$@\") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && line= && "
            "for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do w=${COMP_WORDS[i]}; "
            "((i > 0)) && [[ $w != = && ${COMP_WORDS[i - 1]} != = ]] && line+=' '; line+=$w; "
            "done; COMP_LINE=$line && COMP_POINT=${#line} && _camedit_cli && "
            "printf '%s\\n' \"${COMPREPLY[@]}\"",
            "bash",
            script,
            library,
            QStringLiteral(CAMEDIT_CLI)};
        bash.start(QStringLiteral("bash"), args + words);
        QVERIFY(bash.waitForFinished(60000));
        QCOMPARE(bash.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(bash.readAllStandardError()), QString());
        QStringList got = QString::fromUtf8(bash.readAllStandardOutput()).split('\n');
        // With nothing to offer, printf still prints one empty line, and the split leaves an empty
        // string after the last line break. Both have to go, or an empty list could never match.
        got.removeAll(QString());
        got.sort();
        QVERIFY2(got == offered,
                 qPrintable((library.isEmpty() ? "bare bash: " : "bash-completion: ") +
                            got.join(QStringLiteral(", "))));
    }
}

// The script offers every command of the program's table (as --help lists
// them) and, for each, the options its --help lists, so that neither a new
// command nor a new option can be left out of it.
void TestModder::completionKnowsEveryOption() {
#ifdef _WIN32
    QSKIP("Not on Windows: the completion is a bash script");
#endif
    const QString script = QFINDTESTDATA("../../share/completion/camedit-cli");
    const Run programHelp = run({"--help"});
    QCOMPARE(programHelp.status, 0);
    // Cuts the list of commands out of the help text: everything after the heading, up to the
    // first blank line. The heading is matched as a complete line, so changing its wording means
    // changing it here.
    const QString commandList = programHelp.out.section(QStringLiteral("\nКоманды:\n"), 1)
                                     .section(QStringLiteral("\n\n"), 0, 0);
    static const QRegularExpression commandLine(QStringLiteral("^  ([a-z]+) "),
                                                QRegularExpression::MultilineOption);
    QStringList commands;
    for (const QRegularExpressionMatch &m : commandLine.globalMatch(commandList))
        commands << m.captured(1);
    // Guards the rest of the test. If the layout of the help changed and the pattern matched
    // nothing, the loop below would run over an empty list and pass without checking a single
    // option. Twelve is the number of commands in completion_data, not counting "help".
    QVERIFY2(commands.size() >= 12, qPrintable(programHelp.out));

    QProcess words;
    words.start(QStringLiteral("bash"),
                {"--norc", "--noprofile", "-c",
                 "source \"$1\" && COMP_WORDS=(camedit-cli '') && COMP_CWORD=1 && "
                 "_camedit_cli && printf '%s\\n' \"${COMPREPLY[@]}\"",
                 "bash", script});
    QVERIFY(words.waitForFinished(60000));
    QStringList offeredCommands = QString::fromUtf8(words.readAllStandardOutput()).split('\n');
    offeredCommands.removeAll(QString());
    offeredCommands.sort();
    // The script offers "help" too, which the pattern does not find in the program's list, so it
    // is added to the expected words by hand.
    QStringList expectedCommands = commands + QStringList{QStringLiteral("help")};
    expectedCommands.sort();
    QCOMPARE(offeredCommands, expectedCommands);

    // Accepts an option with or without a short form in front: "  -h, --help" gives --help. The
    // name ends at the first character that is neither a letter nor a hyphen, so "--prefer
    // <current|other>" gives --prefer.
    static const QRegularExpression optionLine(QStringLiteral("^  (?:-\\w, )?(--[a-z-]+)"),
                                               QRegularExpression::MultilineOption);
    for (const QString &command : std::as_const(commands)) {
        const Run help = run({command, "--help"});
        QCOMPARE(help.status, 0);
        QStringList listed;
        for (const QRegularExpressionMatch &m : optionLine.globalMatch(help.out))
            listed << m.captured(1);
        listed.sort();

        QProcess bash;
        bash.start(QStringLiteral("bash"),
                   {"--norc", "--noprofile", "-c",
                    "source \"$1\" && COMP_WORDS=(camedit-cli \"$2\" --) && COMP_CWORD=2 && "
                    "_camedit_cli && printf '%s\\n' \"${COMPREPLY[@]}\"",
                    "bash", script, command});
        QVERIFY(bash.waitForFinished(60000));
        QStringList offered = QString::fromUtf8(bash.readAllStandardOutput()).split('\n');
        offered.removeAll(QString());
        // The help text names the option without the equals sign, so the sign is taken off before
        // the two lists are compared. It is in the completion so that the value can be typed
        // straight after it.
        for (QString &o : offered) // --prefer= is offered ready for its value
            if (o.endsWith('='))
                o.chop(1);
        offered.sort();
        QVERIFY2(offered == listed,
                 qPrintable(command + QStringLiteral(": ") + offered.join(QLatin1Char(' '))));
    }
}

void TestModder::help() {
    const Run help = run({"--help"});
    QCOMPARE(help.status, 0);
    // Each command must appear in the general help, at the start of an indented line, and must
    // answer --help itself with status 0 and nothing on stderr. The --offset option is looked for
    // in all four, since each of them reads camera files.
    for (const char *command : {"restore", "diff", "copy", "merge"}) {
        QVERIFY2(help.out.contains(QStringLiteral("\n  %1 ").arg(QLatin1String(command))),
                 qPrintable(help.out));
        const Run r = run({QLatin1String(command), "--help"});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.contains(QStringLiteral("--offset <N>")), qPrintable(r.out));
    }
    QVERIFY(run({"diff", "--help"}).out.contains(QStringLiteral("--exit-code")));
    QVERIFY(run({"merge", "--help"}).out.contains(QStringLiteral("--prefer <current|other>")));
    QVERIFY(run({"restore", "--help"}).out.contains(QStringLiteral("--skip-missing")));
    // The hidden word the completion asks: every catalogue name, trimmed.
    const Run names = run({"--vehicle-names"});
    QCOMPARE(names.status, 0);
    QStringList expected;
    for (const cams::Vehicle &v : kVehicles)
        expected << catalogueName(v);
    // The completion script relies on this form: one name a line, in catalogue order and without
    // trailing blanks. The comparison covers the complete output, so a heading or an extra line
    // would be noticed.
    QCOMPARE(names.out, expected.join('\n') + '\n');
    QVERIFY(!help.out.contains(QStringLiteral("vehicle-names")));
}

// The README's and the manual page's tables of the nine slots hold the
// offsets the program uses, from the marker at the default base offset.
void TestModder::manualsGiveTheRecordLayout() {
    for (const char *name : {"README.md", "man/camedit-cli.1"}) {
        QFile f(QStringLiteral(CAMEDIT_SOURCE_DIR "/") + QLatin1String(name));
        QVERIFY2(f.open(QIODevice::ReadOnly), name);
        const QString text = QString::fromUtf8(f.readAll());
        for (const SlotInfo &s : kSlots) {
            const QString slot = QString::fromUtf8(s.name.data(), qsizetype(s.name.size()));
            // The manuals count from the marker, while a slot's own offset counts from the base
            // offset. With the default of 24, a slot at offset 106 stands 130 bytes after the
            // marker, which agrees with the range in merge_data's message: 3900 + 130 = 4030.
            const QString fromMarker = QString::number(s.offset + kDefaultBaseOffset);
            // The README has a table in Markdown with both offsets, the manual page one with
            // fields separated by bars and only the offset from the marker. The first letter of
            // the file name tells them apart. The last field is the size of a value, two bytes.
            const QString row =
                name[0] == 'R'
                    ? QStringLiteral("| `%1` | %2 | %3 | 2 |").arg(slot, fromMarker).arg(s.offset)
                    : QStringLiteral("\n%1|%2|2|").arg(slot, fromMarker);
            QVERIFY2(text.contains(row), qPrintable(QStringLiteral("%1: %2").arg(name, row)));
        }
    }
}

// Generates the main function, without a graphical interface, so the tests run where there is no
// display. It needs the class declaration only, which is why test methods may still be defined
// below it.
QTEST_GUILESS_MAIN(TestModder)
// A mod author's round trip: the changes of diff --csv or --json patched
// into the stock file give the mod's values, a second patch writes nothing
// and leaves the file untouched, --reverse gives the stock file back; a
// tweaked slot is a conflict, listed, and nothing is written.
void TestModder::patchRoundTrip_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("diff --csv") << "--csv";
    QTest::newRow("diff --json") << "--json";
}

void TestModder::patchRoundTrip() {
    QFETCH(QString, format);
    // The mod changes the first and the last slot, CameraX from 1 to 100 and Binocular from 9 to
    // 90. The seven between them must come through each of the steps below unchanged.
    const QByteArray stock = specFile("101=1 2 3 4 5 6 7 8 9", 0);
    const QByteArray mod = specFile("101=100 2 3 4 5 6 7 8 90", 0);
    QVERIFY(writeAll(path("stock.bin"), stock));
    QVERIFY(writeAll(path("mod.bin"), mod));
    QVERIFY(writeAll(path("mine.bin"), stock));
    const Run diff = run({"diff", format, "stock.bin", "mod.bin"});
    QCOMPARE(diff.status, 0);
    // Saved from the raw bytes and not from the decoded text, so patch receives exactly what a
    // redirection in the shell would have put into the file, line ends included.
    QVERIFY(writeAll(path("changes"), diff.outBytes));

    Run r = run({"patch", "mine.bin", "changes"});
    QCOMPARE(r.out, QStringLiteral("AC 289 (ID 101): CameraX 1 → 100, Binocular 9 → 90\n"));
    QCOMPARE(r.err, QStringLiteral("Значения записаны в файл «mine.bin» (записей: 1).\n"));
    QCOMPARE(r.status, 0);
    QCOMPARE(readAll(path("mine.bin")), mod);

    const QDateTime written = QFileInfo(path("mine.bin")).lastModified();
    // A short wait makes sure that a second write would get a different time. Without it a
    // needless rewrite could fall into the same tick of the clock, and the comparison of the times
    // below would miss it.
    QTest::qWait(20);
    r = run({"patch", "mine.bin", "changes"});
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("Файл «mine.bin»: без изменений, ничего не записано.\n"));
    QCOMPARE(r.status, 0);
    QCOMPARE(QFileInfo(path("mine.bin")).lastModified(), written);

    r = run({"patch", "--reverse", "mine.bin", "changes"});
    QCOMPARE(r.out, QStringLiteral("AC 289 (ID 101): CameraX 100 → 1, Binocular 90 → 9\n"));
    QCOMPARE(r.status, 0);
    QCOMPARE(readAll(path("mine.bin")), stock);

    // 50 is neither the old value 1 nor the new value 100, so the patch can tell that the user has
    // changed the slot. The value is reported as a conflict, and Binocular is not written either
    // although its old value still fits.
    QVERIFY(writeAll(path("mine.bin"), specFile("101=50 2 3 4 5 6 7 8 9", 0)));
    r = run({"patch", "mine.bin", "changes"});
    QCOMPARE(r.out, QStringLiteral("AC 289 (ID 101), CameraX: 1 → 50 в «mine.bin», 1 → 100 в "
                                   "«changes»\n"));
    QCOMPARE(r.err, QStringLiteral("Конфликтов: 1 (машин: 1): в «mine.bin» уже не те значения, что "
                                   "«changes» считает прежними. Ничего не записано. "
                                   "--prefer=current оставит значения «mine.bin», --prefer=other "
                                   "возьмёт значения из «changes».\n"));
    QCOMPARE(r.status, 1);
    QCOMPARE(readAll(path("mine.bin")), specFile("101=50 2 3 4 5 6 7 8 9", 0));
    // The conflict is settled by keeping 50, while Binocular, which is not disputed, still goes
    // from 9 to 90. As in merge, the option decides the conflicting slots alone.
    r = run({"patch", "--prefer=current", "mine.bin", "changes"});
    QCOMPARE(r.status, 0);
    QCOMPARE(readAll(path("mine.bin")), specFile("101=50 2 3 4 5 6 7 8 90", 0));
}

// Three writes listed newest first with their values and states; undo
// takes the newest back and is itself recorded, so undoing it is a redo;
// a slot changed since is a conflict; an entry no longer in the file is
// not undone.
void TestModder::historyLogAndUndo() {
    QVERIFY(writeAll(path("h.bin"), specFile("101=1 2 3 4 5 6 7 8 9", 0)));
    // These three writes become entries 1, 2 and 3. The first and the third both set CameraX, so
    // entry 1 is shown as changed later, while the values of the other two are still in the file.
    QCOMPARE(run({"set", "h.bin", "101", "CameraX=10"}).status, 0);
    QCOMPARE(run({"set", "h.bin", "101", "CameraY=20", "LookZ=60"}).status, 0);
    QCOMPARE(run({"set", "h.bin", "101", "CameraX=11"}).status, 0);
    const QRegularExpression time(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    Run r = run({"log", "h.bin"});
    QCOMPARE(r.status, 0);
    // The time of a write differs from run to run, so it is replaced by a T before the comparison.
    // Everything else, down to the position 100 and the order of the entries, is compared as it
    // is.
    QCOMPARE(r.out.replace(time, QStringLiteral("T")),
             QStringLiteral("№3  T  camedit-cli set  [в файле]\n"
                            "    AC 289 (ID 101), позиция 100: CameraX 10 → 11\n"
                            "№2  T  camedit-cli set  [в файле]\n"
                            "    AC 289 (ID 101), позиция 100: CameraY 2 → 20, LookZ 6 → 60\n"
                            "№1  T  camedit-cli set  [изменена позже]\n"
                            "    AC 289 (ID 101), позиция 100: CameraX 1 → 10\n"));

    // Without a number the newest entry is undone, here number 3, which takes CameraX from 11 back
    // to 10. The undo is a write like any other and becomes entry 4.
    r = run({"undo", "h.bin"});
    QCOMPARE(r.out, QStringLiteral("AC 289 (ID 101): CameraX 11 → 10\n"));
    QCOMPARE(r.err, QStringLiteral("Отменяется запись №3.\nЗначения записаны в файл «h.bin» "
                                   "(записей: 1).\n"));
    QCOMPARE(r.status, 0);
    // CameraX holds 10 again, the value from before entry 3, so there is nothing left to take
    // back. This is reported as an error and not as success, because the user asked for something
    // that could not be done.
    r = run({"undo", "h.bin", "3"});
    QCOMPARE(r.err, QStringLiteral("Записи №3 нет в файле «h.bin»: все её "
                                   "слоты хранят прежние значения (запись уже отменена или "
                                   "откатана), отменять нечего. Ничего не записано.\n"));
    QCOMPARE(r.status, 1);
    r = run({"undo", "h.bin"}); // the undo, undone: a redo
    QCOMPARE(r.out, QStringLiteral("AC 289 (ID 101): CameraX 10 → 11\n"));
    QCOMPARE(r.status, 0);
    QCOMPARE(readAll(path("h.bin")), specFile("101=11 20 3 4 5 60 7 8 9", 0));

    // CameraY changed by hand since entry 2: a conflict, then decided.
    QCOMPARE(run({"set", "h.bin", "101", "CameraY=25"}).status, 0);
    // Entry 2 set CameraY to 20 and LookZ to 60, but CameraY has been 25 since. In the table, base
    // is what the entry wrote (20), a is the present value (25) and b the value undo would bring
    // back (2). LookZ could be undone, but nothing is written while a conflict is open.
    r = run({"undo", "h.bin", "2", "--csv"});
    QCOMPARE(r.out,
             QStringLiteral("name,camera_id,slot,base,a,b\r\nAC 289,101,CameraY,20,25,2\r\n"));
    QCOMPARE(r.status, 1);
    QCOMPARE(readAll(path("h.bin")), specFile("101=11 25 3 4 5 60 7 8 9", 0));
    // Preferring the other side brings back both old values, CameraY 2 and LookZ 6. CameraX keeps
    // its 11, as entry 2 never touched it.
    QCOMPARE(run({"undo", "h.bin", "2", "--prefer=other"}).status, 0);
    QCOMPARE(readAll(path("h.bin")), specFile("101=11 2 3 4 5 6 7 8 9", 0));

    // log --csv is a change set: entry 1 patched back in reverse.
    r = run({"log", "h.bin", "--csv"});
    QVERIFY(r.out.startsWith(
        QStringLiteral("entry,time,program,command,state,name,camera_id,slot,a,b\r\n")));
    QStringList entry1{r.out.section(QStringLiteral("\r\n"), 0, 0)};
    // Keeps the header and the lines of entry 1. The comma belongs to the prefix: without it,
    // entry 10 and those after it would match as well once the history grew that long.
    for (const QString &line : r.out.split(QStringLiteral("\r\n")))
        if (line.startsWith(QLatin1String("1,")))
            entry1 << line;
    QVERIFY(writeAll(path("entry1.csv"), entry1.join(QStringLiteral("\r\n")).toUtf8()));
    // Entry 1 changed CameraX from 1 to 10, so its reverse expects to find 10. The file has 11
    // from the redo, which makes a conflict, and --prefer=other settles it in favour of the old
    // value 1.
    r = run({"patch", "--reverse", "h.bin", "entry1.csv", "--prefer=other"});
    QCOMPARE(r.status, 0);
    QCOMPARE(readAll(path("h.bin")), specFile("101=1 2 3 4 5 6 7 8 9", 0));

    // A file replaced since: nothing of its history is in it.
    QVERIFY(writeAll(path("new.bin"), specFile("101=11 2 3 4 5 6 7 8 9", 0)));
    QVERIFY(replaceBy(path("new.bin"), path("h.bin")));
    r = run({"undo", "h.bin", "3"});
    QVERIFY(r.err.contains(QStringLiteral("после неё файл заменён")));
    QCOMPARE(r.status, 1);
}

// A history that is not the user's own is never read, and a write whose
// entry cannot be recorded (the state folder a file: refused even to root)
// goes ahead and says it cannot be undone.
void TestModder::historyNotTrusted_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("history others may write") << "mode";
    QTest::newRow("a link at the history's place") << "link";
    QTest::newRow("the state folder is a file") << "file";
}

void TestModder::historyNotTrusted() {
    QFETCH(QString, how);
#ifdef _WIN32
    // The history lies in %LOCALAPPDATA%\camedit, which every program of the
    // Wine prefix shares: only this file's own history is touched there.
    if (how == QLatin1String("link"))
        QSKIP("Not on Windows: a symbolic link made by the test");
    if (how == QLatin1String("file"))
        QSKIP("Not on Windows: the state folder is the system's (%LOCALAPPDATA%\\camedit), "
              "shared with every program run, not the test's to replace");
#endif
    QVERIFY(writeAll(path("h.bin"), specFile("101=1 2 3 4 5 6 7 8 9", 0)));
    // An ordinary write first, so that a real history exists. The cases below then change one
    // thing about it, and a refusal can only come from that change and not from a damaged or
    // missing history.
    QCOMPARE(run({"set", "h.bin", "101", "CameraX=10"}).status, 0);
#ifdef _WIN32
    // The state folder here is shared with other programs, so the one history that belongs to the
    // test's file is found by computing its name from the resolved path of that file. The guard
    // then deletes it whichever way the test ends.
    const QString history =
        QString::fromStdString(cams::userStateFolder() + '/' +
                               history::fileName(resolvedCameraPath(path("h.bin").toStdString())));
    QVERIFY2(QFile::exists(history), qPrintable(history));
    const auto removeHistory = qScopeGuard([&] { QFile::remove(history); });
#else
    const QString folder = state_->path() + QStringLiteral("/camedit");
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.history")}, QDir::Files);
    // The state folder is new for each row and one file has been written, so there must be exactly
    // one history. Any other number would mean that front() might pick the wrong one, or that
    // there is none to pick.
    QCOMPARE(names.size(), 1);
    const QString history = folder + QLatin1Char('/') + names.front();
#endif
    if (how == QLatin1String("mode")) {
#ifdef _WIN32
        QVERIFY(letEveryoneWrite(history));
#else
        // Only the permissions change, the contents stay as the program wrote them. Since any user
        // could now have altered the file, its entries no longer count as the user's own.
        QVERIFY(QFile::setPermissions(history, QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::WriteOther | QFile::ReadOther));
#endif
    } else if (how == QLatin1String("link")) {
        // The history is moved aside and a symbolic link to it put in its place. Following the
        // link would lead to perfectly good contents, so a refusal shows that the link itself is
        // what is turned down.
        QVERIFY(QFile::rename(history, history + QStringLiteral(".real")));
        QVERIFY(QFile::link(history + QStringLiteral(".real"), history));
    } else {
#ifndef _WIN32
        // Taking away write permission would not stop root, so a plain file is put where the
        // folder should be. No history can be opened or created below it, whoever runs the test.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(writeAll(folder, "not a folder"));
#endif
    }
    Run r = run({"log", "h.bin"});
    QCOMPARE(r.out, QString());
    QCOMPARE(r.status, 1);
    // The camera file matters more than its history: the value is written and the status is 0, but
    // the user is told that this write was not recorded and that undo will not be able to take it
    // back. The check of the bytes below confirms that the write really happened.
    r = run({"set", "h.bin", "101", "CameraX=20"});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QStringLiteral("не внесена в историю записей")), qPrintable(r.err));
    QVERIFY(r.err.contains(QStringLiteral("отменить эту запись (undo) будет нельзя")));
    QCOMPARE(readAll(path("h.bin")), specFile("101=20 2 3 4 5 6 7 8 9", 0));
}

#include "tst_modder.moc"
