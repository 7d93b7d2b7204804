// The history of writes on its own: its bytes read back as written, what a
// crash or damage leaves skipped and cut off, the bound on its entries, the
// files it refuses to trust, and an entry judged from a camera file's bytes.

#include "history.h"
#include "record.h"

#include "fdcalls.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

using namespace cams;
using history::Entry;
using history::State;

namespace {

// Both the folder lookup and the entries use this path, so it must be the same string in both. The
// tests create no file there; judge() writes its own camera file in the temporary folder.
const std::string kCameraPath = "/games/race/Cameras.bin";

// An entry whose fields follow from its number, so two calls with the same arguments compare
// equal, and entries of different numbers differ in time too: entry(3) has the time 1800000003.
Entry entry(std::uint64_t number, int records = 1) {
    Entry e;
    e.number = number;
    e.time = 1'800'000'000 + std::int64_t(number);
    e.program = "camedit-cli";
    e.command = "set";
    e.path = kCameraPath;
    e.inode = 4242;
    e.length = 4000;
    // Records lie 400 apart: r = 0 gives 101, 100, 124 and r = 1 gives 102, 500, 524. Each has two
    // slots, written as slot, old value, new value: slot 0 goes from 1 to 2, slot 8 from 9 to 90.
    for (int r = 0; r < records; ++r)
        e.records.push_back({101 + r, 100 + 400 * r, 124 + 400 * r, {{0, 1, 2}, {8, 9, 90}}});
    return e;
}

// Both ends are included, and from above to gives an empty string. Encoded entries simply follow
// one another, with nothing before or between them, so the result can be written out as a whole
// history file.
std::string bytesOf(std::uint64_t from, std::uint64_t to) {
    std::string bytes;
    for (std::uint64_t n = from; n <= to; ++n)
        bytes += history::encode(entry(n));
    return bytes;
}

// Reduces entries to their numbers, in order, so that one comparison shows which were read, which
// are missing and whether the order held.
QList<std::uint64_t> numbersOf(const std::vector<Entry> &entries) {
    QList<std::uint64_t> numbers;
    for (const Entry &e : entries)
        numbers << e.number;
    return numbers;
}

// Replaces whatever the file held. False means the open, the write, the mode change or the close
// failed.
bool writeFile(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
    const int fd = testfiles::openFd(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // A write shorter than asked counts as a failure too, not just an error return.
    const bool ok = testfiles::writeFd(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    // The mode given to open is narrowed by the umask and ignored for a file that already exists,
    // so it is set again here. The write's result is tested last, so that a short write still goes
    // on to the close.
    return testfiles::fchmodFd(fd, mode) == 0 && testfiles::closeFd(fd) == 0 && ok;
}

// A file that cannot be opened reads as empty, so compare the result with bytes that are not
// empty. A symbolic link is followed to its target.
std::string readFile(const std::string &path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // The size is passed because the bytes may hold zeros, at which a plain C string would end.
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

// Qt Test runs each test slot once per row of the matching _data slot, and init() before each of
// those runs. The tests set up files directly, call history::append, read, decode or judge, and
// check both the returned values and the bytes left on disk.
class TestHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::string folder_;  // the state folder
    std::string history_; // the history of kCameraPath in it

private slots:
    // Replacing dir_ destroys the previous QTemporaryDir, which removes its folder, so no row sees
    // files of another.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        folder_ = dir_->filePath(QStringLiteral("camedit")).toStdString();
        // The folder must start closed to others: one that others may write to is refused, as
        // notTrusted() shows, and the other tests would then fail.
        QVERIFY(testfiles::mkdirPath(folder_, 0700) == 0);
        // Only the name is worked out here. The file does not exist until a test writes it or the
        // first append creates it.
        history_ = folder_ + "/" + history::fileName(kCameraPath);
    }

    // Entries read back as written, one after another, whatever they hold.
    void roundTrip_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("command");
        QTest::addColumn<qint64>("time");
        // The test adds one more record to what the row asks for, so the rows encode 1, 2 and 151
        // records.
        QTest::newRow("no record") << 0 << "set" << qint64(0);
        QTest::newRow("one record") << 1 << "undo 3" << qint64(1'800'000'000);
        QTest::newRow("many records, a Russian command, a time before 1970")
            << 150 << "Записать изменения" << qint64(-5);
    }
    void roundTrip() {
        QFETCH(int, records);
        QFETCH(QString, command);
        QFETCH(qint64, time);
        Entry first = entry(1, records);
        first.command = command.toStdString();
        first.time = time;
        // Values at the edges of their ranges: negative numbers, one close to the largest 64-bit
        // integer, and a slot going from the largest 16-bit value to 0. A field stored too narrow
        // or with the wrong sign would not compare equal.
        first.records.push_back({-1, INT64_MAX - 8, -24, {{8, 0xFFFF, 0}}});
        const Entry second = entry(2);
        const std::string bytes = history::encode(first) + history::encode(second);
        const history::Decoded d = history::decode(bytes);
        QCOMPARE(d.entries.size(), std::size_t(2));
        QVERIFY(d.entries[0] == first);
        QVERIFY(d.entries[1] == second);
        // end is the offset just past the last good entry. With nothing damaged that is the whole
        // length.
        QCOMPARE(d.end, bytes.size());
        QVERIFY(!d.skipped);

        // Through the file: appended, numbered, read back.
        QCOMPARE(history::append(folder_, first), std::uint64_t(1));
        QCOMPARE(history::append(folder_, second), std::uint64_t(2));
        const history::Log log = history::read(folder_, kCameraPath);
        QVERIFY(!log.refused);
        QCOMPARE(log.entries.size(), std::size_t(2));
        QVERIFY(log.entries[0] == first);
        QVERIFY(log.entries[1] == second);
        QCOMPARE(log.dropped, std::uint64_t(0));
        QVERIFY(!log.torn);
        sys::Stat st {};
        QCOMPARE(testfiles::statPath(history_, &st), 0);
        // The mask drops the file type bits and keeps the permissions. A file that append creates
        // must be closed to others, or the next read would refuse it.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    // A last entry cut short (a crash while it was appended) is skipped,
    // and the next append cuts it off: the entry after it reads back.
    void tornLastEntry_data() {
        QTest::addColumn<int>("kept"); // bytes of the third entry left
        QTest::newRow("its magic only") << 8;
        QTest::newRow("half of it") << -2;
        QTest::newRow("all but its checksum's last byte") << -1;
    }
    void tornLastEntry() {
        QFETCH(int, kept);
        const std::string whole = history::encode(entry(3));
        // The length of an encoded entry is known only at run time, so -2 and -1 stand for half of
        // it and for one byte less than all of it. Other values are byte counts: 8 leaves the
        // first 8 bytes.
        const std::size_t left = kept == -2   ? whole.size() / 2
                                 : kept == -1 ? whole.size() - 1
                                              : std::size_t(kept);
        const std::string good = bytesOf(1, 2);
        const std::string bytes = good + whole.substr(0, left);
        const history::Decoded d = history::decode(bytes);
        QCOMPARE(numbersOf(d.entries), (QList<std::uint64_t>{1, 2}));
        QVERIFY(d.skipped);
        // end stops before the torn bytes, at the place where the next entry has to go.
        QCOMPARE(d.end, good.size());

        QVERIFY(writeFile(history_, bytes));
        history::Log log = history::read(folder_, kCameraPath);
        QCOMPARE(numbersOf(log.entries), (QList<std::uint64_t>{1, 2}));
        QVERIFY(log.torn);

        // The number 0 is a placeholder that append replaces. The time 7 sets this entry apart
        // from the torn entry(3), so bytes left over from the old tail cannot pass for the new
        // entry.
        Entry appended = entry(0);
        appended.time = 7;
        QCOMPARE(history::append(folder_, appended), std::uint64_t(3));
        appended.number = 3; // one more than the last good entry
        // Comparing the whole file shows that the two good entries were kept byte for byte and
        // that nothing of the torn tail remains before or after the new one.
        QCOMPARE(readFile(history_), good + history::encode(appended));
        log = history::read(folder_, kCameraPath);
        QCOMPARE(numbersOf(log.entries), (QList<std::uint64_t>{1, 2, 3}));
        QVERIFY(!log.torn);
    }

    // Bytes damaged inside an entry: that entry is skipped, and reading
    // goes on at the next one.
    void damagedInTheMiddle_data() {
        QTest::addColumn<int>("at"); // offset into the second entry; negative: from its end
        QTest::newRow("its magic") << 0;
        // With its length damaged, the second entry cannot tell where the third begins, so the
        // decoder has to find the next entry without relying on it.
        QTest::newRow("its length") << 9;
        QTest::newRow("its program's name") << 40;
        QTest::newRow("a slot's value") << -12;
        QTest::newRow("its checksum") << -1;
    }
    void damagedInTheMiddle() {
        QFETCH(int, at);
        const std::string first = history::encode(entry(1));
        const std::string second = history::encode(entry(2));
        std::string bytes = first + second + history::encode(entry(3));
        // Turns the row's offset into a position in all the bytes. For at = 9 it is first.size() +
        // 9; for at = -1 it is first.size() + second.size() - 1, the last byte of the second
        // entry.
        const std::size_t pos =
            first.size() + (at < 0 ? second.size() - std::size_t(-at) : std::size_t(at));
        // XOR with a value other than zero changes the byte whatever it held, so the damage is
        // certain.
        bytes[pos] = char(bytes[pos] ^ 0x5A);
        const history::Decoded d = history::decode(bytes);
        QCOMPARE(numbersOf(d.entries), (QList<std::uint64_t>{1, 3}));
        QVERIFY(d.skipped);
        // Unlike after a torn tail, end lies past the third entry: damage in the middle must not
        // make good entries after it count as cut off.
        QCOMPARE(d.end, bytes.size());
    }

    // The newest kKept entries are read; past kKept and the slack, an
    // append rewrites the file with the newest kKept, numbers kept.
    void bound_data() {
        QTest::addColumn<int>("before");    // entries in the file before the append
        QTest::addColumn<int>("inFile");    // entries in the file after it
        QTest::addColumn<int>("firstRead"); // the number of the oldest entry read
        QTest::newRow("below the bound") << 10 << 11 << 1;
        QTest::newRow("at the bound") << 999 << 1000 << 1;
        // 1099 entries and one more make 1100, which all stay in the file. Reading gives the
        // newest 1000, numbers 101 to 1100, and reports 100 dropped.
        QTest::newRow("past the bound, below the rewrite") << 1099 << 1100 << 101;
        // One more than 1100 brings the rewrite: of 1101 entries the file keeps 1000, numbers 102
        // to 1101.
        QTest::newRow("past the rewrite threshold") << 1100 << 1000 << 102;
    }
    void bound() {
        QFETCH(int, before);
        QFETCH(int, inFile);
        QFETCH(int, firstRead);
        // The rows are written for this bound. If kKept changes, this fails first and shows that
        // their numbers must be worked out again.
        QCOMPARE(history::kKept, std::size_t(1000));
        QVERIFY(writeFile(history_, bytesOf(1, std::uint64_t(before))));
        QCOMPARE(history::append(folder_, entry(0)), std::uint64_t(before + 1));

        // decode applies no bound, so it shows what is really in the file, while read below shows
        // the newest kKept of it.
        const history::Decoded d = history::decode(readFile(history_));
        QCOMPARE(d.entries.size(), std::size_t(inFile));
        QVERIFY(!d.skipped);
        // The oldest number in the file is the newest minus the count plus one: 1101 - 1000 + 1 =
        // 102 after a rewrite, and 1100 - 1100 + 1 = 1 just below it, although reading there
        // starts at 101.
        QCOMPARE(d.entries.front().number, std::uint64_t(before + 1 - inFile + 1));
        QCOMPARE(d.entries.back().number, std::uint64_t(before + 1));

        const history::Log log = history::read(folder_, kCameraPath);
        QCOMPARE(log.entries.size(), std::min<std::size_t>(std::size_t(inFile), 1000));
        QCOMPARE(log.entries.front().number, std::uint64_t(firstRead));
        QCOMPARE(log.entries.back().number, std::uint64_t(before + 1));
        // Numbers start at 1, so the entries before the oldest one read are its number less one.
        // It makes no difference whether a rewrite removed them or they are still in the file and
        // passed over.
        QCOMPARE(log.dropped, std::uint64_t(firstRead - 1));
        sys::Stat st {};
        QCOMPARE(testfiles::statPath(history_, &st), 0);
        // The rewritten file needs the same closed mode as an appended one, or the history would
        // be refused from then on.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    // A history that is not the user's own is neither read nor appended to,
    // and says why; the file stays as it was.
    void notTrusted_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("what"); // the file or the folder named
        QTest::addColumn<QString>("why");
        QTest::newRow("a link") << "link"
                                << "file"
                                << "это символьная ссылка";
        QTest::newRow("mode 0606") << "0606"
                                   << "file"
                                   << "его могут читать или менять другие пользователи";
        QTest::newRow("mode 0640") << "0640"
                                   << "file"
                                   << "его могут читать или менять другие пользователи";
        QTest::newRow("another owner") << "owner"
                                       << "file"
                                       << "это файл другого пользователя";
        QTest::newRow("a folder others may write") << "folder"
                                                   << "folder"
                                                   << "в папку могут писать другие пользователи";
        QTest::newRow("a folder of another owner") << "folder owner"
                                                   << "folder"
                                                   << "папка принадлежит другому пользователю";
    }
    // Each row starts from a good history and spoils one thing about it, so the reason reported
    // can come from that alone.
    void notTrusted() {
        QFETCH(QString, how);
        QFETCH(QString, what);
        QFETCH(QString, why);
#ifdef _WIN32
        if (how == "link")
            QSKIP("Not on Windows: symbolic links made by the test");
        if (how == "owner" || how == "folder owner")
            QSKIP("Not on Windows: giving a file to another user");
#endif
        const std::string bytes = bytesOf(1, 2);
        QVERIFY(writeFile(history_, bytes));
#ifdef _WIN32
        // Others' rights are entries of the DACL there.
        if (how == "0606") {
            QVERIFY(testfiles::grantEveryone(history_, FILE_GENERIC_READ | FILE_GENERIC_WRITE));
        } else if (how == "0640") {
            QVERIFY(testfiles::grantEveryone(history_, FILE_GENERIC_READ));
        } else if (how == "folder") {
            QVERIFY(testfiles::grantEveryone(folder_, FILE_ALL_ACCESS));
        }
#else
        if (how == "link") {
            const std::string real = dir_->filePath(QStringLiteral("real")).toStdString();
            // The target holds the same bytes with mode 0600, so nothing but the link itself can
            // be the cause of the refusal.
            QVERIFY(writeFile(real, bytes));
            // The name has to be free first, since symlink fails on one that exists.
            QCOMPARE(::unlink(history_.c_str()), 0);
            QCOMPARE(::symlink(real.c_str(), history_.c_str()), 0);
        } else if (how == "0606" || how == "0640") {
            // The row's text is read as octal, so the same string picks the case and gives the
            // mode.
            QCOMPARE(::chmod(history_.c_str(), how.toUInt(nullptr, 8)), 0);
        } else if (how == "folder") {
            QCOMPARE(::chmod(folder_.c_str(), 0777), 0);
        } else {
            // Without root these two rows are skipped, not failed.
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            const std::string &target = how == "owner" ? history_ : folder_;
            QCOMPARE(::chown(target.c_str(), 65534, 65534), 0);
        }
#endif
        const std::string named = what == "file" ? history_ : folder_;

        const history::Log log = history::read(folder_, kCameraPath);
        QVERIFY(log.entries.empty());
        // Checked before it is dereferenced below: a failed QVERIFY leaves the test function.
        QVERIFY(log.refused);
        QCOMPARE(QString::fromStdString(*log.refused),
                 QStringLiteral("История записей не прочитана «%1»: %2")
                     .arg(QDir::toNativeSeparators(QString::fromStdString(named)), why));

        try {
            (void)history::append(folder_, entry(0));
            QFAIL("appended to a history not trusted");
        } catch (const std::runtime_error &e) {
            // Only the end of the message, the reason, is compared, because append need not begin
            // it as read does.
            QVERIFY2(QString::fromUtf8(e.what()).endsWith(why), e.what());
        }
        // In the link row this reads through the link, so it also shows that the target was not
        // appended to.
        QCOMPARE(readFile(history_), bytes);
    }

    // What the camera file's bytes say of an entry, whatever the entry says.
    void judge_data() {
        QTest::addColumn<int>("cameraX");   // the value at CameraX now (the entry: 1 → 2)
        QTest::addColumn<int>("binocular"); // at Binocular now (the entry: 9 → 90)
        QTest::addColumn<QString>("file");  // "same", "other inode", "other length"
        QTest::addColumn<int>("state");
        // A row is InFile when both slots hold the new values and NotInFile when both hold the old
        // ones. A mixture, or a value that is neither, such as 91, is ChangedLater.
        QTest::newRow("every slot new: in the file") << 2 << 90 << "same" << int(State::InFile);
        QTest::newRow("one slot changed since") << 2 << 91 << "same" << int(State::ChangedLater);
        QTest::newRow("one slot old again") << 1 << 90 << "same" << int(State::ChangedLater);
        QTest::newRow("every slot old: not in the file")
            << 1 << 9 << "same" << int(State::NotInFile);
        // The slots hold the new values in both of these rows, so a different inode or length has
        // to outweigh a full match.
        QTest::newRow("another inode: replaced")
            << 2 << 90 << "other inode" << int(State::Replaced);
        QTest::newRow("another length: replaced")
            << 2 << 90 << "other length" << int(State::Replaced);
    }
    void judge() {
        QFETCH(int, cameraX);
        QFETCH(int, binocular);
        QFETCH(QString, file);
        // The filler differs from the slots' old and new values, so a read at a wrong offset gives
        // 0x5555 and matches neither.
        std::string bytes(4000, '\x55');
        const Entry e0 = entry(1);
        const std::int64_t base = e0.records.front().base;
        // Writes a slot's value as two bytes, low byte first: 90 becomes 0x5A, 0x00. The place is
        // the record's base plus the slot's own offset.
        const auto put = [&](std::size_t slot, int value) {
            const std::size_t at = std::size_t(base + kSlots[slot].offset);
            bytes[at] = char(value & 0xFF);
            bytes[at + 1] = char(value >> 8);
        };
        put(0, cameraX);
        put(8, binocular);
        const std::string path = dir_->filePath(QStringLiteral("Cameras.bin")).toStdString();
        QVERIFY(writeFile(path, bytes));
        const int fd = testfiles::openFd(path, O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        sys::Stat st {};
        QCOMPARE(testfiles::fstatFd(fd, &st), 0);
        Entry e = e0;
        // The inode is known only once the file exists, so the entry takes it and the length from
        // the open file, then is moved off by 1 or 2 where the row asks for a mismatch.
        e.inode = std::uint64_t(st.st_ino) + (file == "other inode" ? 1 : 0);
        e.length = std::int64_t(st.st_size) + (file == "other length" ? 2 : 0);
        const State judged = history::judge(fd, st, e);
        // Closed before the comparison, since a failed QCOMPARE returns at once and would leave
        // the descriptor open.
        testfiles::closeFd(fd);
        QFETCH(int, state);
        QCOMPARE(int(judged), state);
    }
};

// Runs the tests without a GUI, so no display is needed. The moc output included below needs the
// class defined first, as the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
