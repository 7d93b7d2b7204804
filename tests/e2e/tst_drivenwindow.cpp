// The real editor on Windows, started as a player starts it and driven with
// the system's own input (SendInput) through one Load and one Write: the
// mouse on Load, the keyboard in a new decimal box, the mouse on Write; then
// closed as its close button closes it (WM_CLOSE). The camera file is
// compared byte by byte after. What the window does between is seen from
// outside, as another program sees it: Load holds the file open for writing,
// and Write lets it go.
// It needs a desktop: under Wine a private X server (wine-run --xvfb).

#include "camerafiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

const QString kCaption = QStringLiteral("Kardo Cameras.bin editor");
constexpr int kCameraId = 101;
constexpr int kMarker = 1000;

// The window's controls, in its client area (the design's own places).
constexpr POINT kLoad{440 + 72, 32 + 12};
constexpr POINT kFirstNewDecimal{136 + 28, 192 + 10}; // CameraX's new value
constexpr POINT kWrite{216 + 64, 424 + 12};

std::array<std::uint16_t, 9> slotValues() {
    std::array<std::uint16_t, 9> values{};
    for (int i = 0; i < 9; ++i)
        values[std::size_t(i)] = std::uint16_t((i + 1) * 0x0101 + 9);
    return values;
}

bool waitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The visible top-level windows of process `pid`, with their titles.
std::vector<std::pair<HWND, QString>> windowsOf(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<std::pair<HWND, QString>> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto *s = reinterpret_cast<Search *>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            if (owner == s->pid && IsWindowVisible(h)) {
                wchar_t title[256] = {};
                GetWindowTextW(h, title, 256);
                s->found.emplace_back(h, QString::fromWCharArray(title));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

QString titlesOf(DWORD pid) {
    QStringList titles;
    for (const auto &w : windowsOf(pid))
        titles << w.second;
    return titles.join(QStringLiteral(", "));
}

// True while another program holds `path` open for writing: an open that
// shares reading only is then refused.
bool heldForWriting(const QString &path) {
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
}

void send(std::vector<INPUT> inputs) {
    SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
    QThread::msleep(100); // the window's thread takes them from its queue
}

// A left click at `at` in the window's client area.
void click(HWND window, POINT at) {
    ClientToScreen(window, &at);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT move{};
    move.type = INPUT_MOUSE;
    move.mi.dx = LONG(at.x * 65535 / (width - 1));
    move.mi.dy = LONG(at.y * 65535 / (height - 1));
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    INPUT down = move, up = move;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    send({move});
    send({down, up});
}

// Clicks at `at` until `done`, three times at most: on a loaded machine a
// click may come before the window takes input. Load and Write are disabled
// once they have run, so that a click more does nothing.
bool clickUntil(HWND window, POINT at, const std::function<bool()> &done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        click(window, at);
        if (waitFor(done, 10000))
            return true;
    }
    return false;
}

INPUT key(WORD vk, bool up) {
    INPUT k{};
    k.type = INPUT_KEYBOARD;
    k.ki.wVk = vk;
    k.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return k;
}

// Ctrl+A, then the digits of `text`, as typed.
void replaceText(const QString &text) {
    send({key(VK_CONTROL, false), key('A', false), key('A', true), key(VK_CONTROL, true)});
    for (QChar c : text)
        send({key(WORD(c.unicode()), false), key(WORD(c.unicode()), true)});
}

} // namespace

class DrivenWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The folder names the file's way in: an ASCII one, and one beyond the
    // ANSI code page.
    void loadAndWrite_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("game") << QStringLiteral("game");
        QTest::newRow("Cyrillic folder") << QStringLiteral("Игры");
    }
    void loadAndWrite() {
        QFETCH(QString, folder);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(folder));
        const QString bin = dir.filePath(folder + QStringLiteral("/Cameras.bin"));
        const QByteArray content =
            testfiles::cameraFile(2000, kMarker, slotValues(), kCameraId, 24, char(0x5A));
        QVERIFY(testfiles::writeAll(bin, content));
        QVERIFY(testfiles::writeAll(dir.filePath(QStringLiteral("Cameras.txt")),
                                    bin.toUtf8() + "\r\n"));

        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
        editor.setProcessEnvironment(env);
        editor.setWorkingDirectory(dir.path());
        editor.setProgram(QStringLiteral(CAMEDIT_EXE));
        editor.start();
        QVERIFY(editor.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            if (editor.state() != QProcess::NotRunning) {
                editor.kill();
                editor.waitForFinished(10000);
            }
        });
        const DWORD pid = DWORD(editor.processId());

        HWND window = nullptr;
        QVERIFY2(waitFor(
                     [&] {
                         for (const auto &w : windowsOf(pid))
                             if (w.second == kCaption)
                                 window = w.first;
                         return window != nullptr || editor.state() == QProcess::NotRunning;
                     },
                     60000),
                 "the window did not open");
        QVERIFY2(window != nullptr, editor.readAllStandardError().constData());
        SetForegroundWindow(window);
        QThread::msleep(500); // its first paint and the focus on Load

        QVERIFY2(clickUntil(window, kLoad, [&] { return heldForWriting(bin); }),
                 qPrintable(QStringLiteral("Load did not take the file; windows: ") +
                            titlesOf(pid)));
        QCOMPARE(testfiles::readAll(bin), content); // Load only reads

        click(window, kFirstNewDecimal);
        replaceText(QStringLiteral("300"));
        QVERIFY2(clickUntil(window, kWrite, [&] { return !heldForWriting(bin); }),
                 qPrintable(QStringLiteral("Write did not let the file go; windows: ") +
                            titlesOf(pid)));

        std::array<std::uint16_t, 9> written = slotValues();
        written[0] = 300;
        const QByteArray expected = testfiles::withValues(content, kMarker, kCameraId, written);
        QCOMPARE(testfiles::readAll(bin), expected);
        // Nothing else on the screen: no box reported an error.
        QCOMPARE(titlesOf(pid), kCaption);

        PostMessageW(window, WM_CLOSE, 0, 0);
        QVERIFY(editor.waitForFinished(30000));
        QCOMPARE(editor.exitStatus(), QProcess::NormalExit);
        QCOMPARE(editor.exitCode(), 0);
        QCOMPARE(testfiles::readAll(bin), expected);
    }
};

QTEST_GUILESS_MAIN(DrivenWindowTest)
#include "tst_drivenwindow.moc"
