// Start-up of the editor's window against a bare Qt window of the same size.
//
// In one process it alternates (a) a bare QWidget of 606x525 and (b) TForm1
// with its real dialogs, each timed from construction until the window is
// exposed (painted) on the screen, and prints the medians and their ratio.
// Then it does the same for whole processes: this program started again as
// a child that builds one window as main.cpp does and reports when it is
// exposed. Alternating, rather than one batch after the other, lets both
// sides share whatever else the machine is doing at the time.
//
// Not a test: run it by hand from a Release build (bench/README.md).

#include "application.h"
#include "tform1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr int kWidth = 606;
constexpr int kHeight = 525;

// Returns once Qt has handled the window's first expose, which paints it.
bool waitUntilExposed(QWidget &w) {
    QWindow *window = w.windowHandle();
    // A ticking timer so a lost expose cannot block the wait for ever.
    QTimer tick;
    tick.start(50);
    QElapsedTimer waited;
    waited.start();
    while (!(window && window->isExposed())) {
        if (waited.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        window = w.windowHandle();
    }
    return true;
}

std::unique_ptr<QWidget> makeWindow(bool form) {
    if (form)
        return std::make_unique<TForm1>();
    auto bare = std::make_unique<QWidget>();
    bare->resize(kWidth, kHeight);
    return bare;
}

// Nanoseconds from construction to exposure; the window is destroyed after.
qint64 timeOneWindow(bool form) {
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QWidget> w = makeWindow(form);
    w->show();
    if (!waitUntilExposed(*w)) {
        std::fprintf(stderr, "the window was never exposed\n");
        std::exit(2);
    }
    const qint64 ns = timer.nsecsElapsed();
    w.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return ns;
}

double medianMs(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    const std::size_t n = ns.size();
    const double mid = n % 2 ? double(ns[n / 2]) : (double(ns[n / 2 - 1]) + double(ns[n / 2])) / 2;
    return mid / 1e6;
}

void report(const char *what, const std::vector<qint64> &bare, const std::vector<qint64> &form) {
    const double b = medianMs(bare);
    const double f = medianMs(form);
    std::printf("%-8s %3zu pairs  bare %8.2f ms  TForm1 %8.2f ms  ratio %.2f\n", what, bare.size(),
                b, f, f / b);
    std::fflush(stdout);
}

// A child process: one window, built as main.cpp builds it; prints a line
// once it is exposed, then ends.
int child(int argc, char *argv[], bool form) {
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> w;
    if (form) {
        cams::prepareApplication(app);
        w = std::make_unique<TForm1>();
    } else {
        w = makeWindow(false);
    }
    w->show();
    if (form)
        cams::setIconOnceShown(*w);
    if (!waitUntilExposed(*w))
        return 2;
    std::fputs("exposed\n", stdout);
    std::fflush(stdout);
    return 0;
}

// Nanoseconds from starting a child until it reports its window exposed.
qint64 timeOneProcess(const QString &program, bool form, const QString &folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {QStringLiteral("--child"),
                            form ? QStringLiteral("form") : QStringLiteral("bare")});
    while (!process.canReadLine())
        if (!process.waitForReadyRead(20000)) {
            std::fprintf(stderr, "the child never showed its window\n");
            std::exit(2);
        }
    const qint64 ns = timer.nsecsElapsed();
    process.waitForFinished(20000);
    return ns;
}

int intArgument(int argc, char *argv[], const char *name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::max(0, std::atoi(argv[i + 1]));
    return fallback;
}

} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // children inherit it
    if (argc == 3 && std::string_view(argv[1]) == "--child")
        return child(argc, argv, std::string_view(argv[2]) == "form");

    const int pairs = intArgument(argc, argv, "--pairs", 40);
    const int processPairs = intArgument(argc, argv, "--process-pairs", 20);

    QApplication app(argc, argv);
    cams::prepareApplication(app);
    // The window reads and keeps Cameras.txt in its working folder.
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));

    // The first of each pays for loading fonts, styles and plugins once.
    (void)timeOneWindow(false);
    (void)timeOneWindow(true);
    std::vector<qint64> bare, form;
    for (int i = 0; i < pairs; ++i) {
        // Alternate which goes first, so neither always follows the other.
        const bool formFirst = i % 2;
        const qint64 first = timeOneWindow(formFirst);
        const qint64 second = timeOneWindow(!formFirst);
        bare.push_back(formFirst ? second : first);
        form.push_back(formFirst ? first : second);
    }
    if (pairs > 0)
        report("window", bare, form);

    bare.clear();
    form.clear();
    const QString self = QCoreApplication::applicationFilePath();
    for (int i = 0; i < processPairs; ++i) {
        const bool formFirst = i % 2;
        const qint64 first = timeOneProcess(self, formFirst, folder.path());
        const qint64 second = timeOneProcess(self, !formFirst, folder.path());
        bare.push_back(formFirst ? second : first);
        form.push_back(formFirst ? first : second);
    }
    if (processPairs > 0)
        report("process", bare, form);
    return 0;
}
