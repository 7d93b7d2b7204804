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
// With --phases N, it starts N children of each kind, and of a third: the
// bare window with one caption, which loads fonts as any window with text
// must. It prints their medians and the median time at which each step of
// their start ended, from the child's main().
//
// Not a test: run it by hand from a Release build (bench/README.md).

#include "application.h"
#include "tform1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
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
// once it is exposed, then a line with the time at which each step ended
// (milliseconds from the start of this function), then ends.
int child(int argc, char *argv[], std::string_view kind) {
    const bool form = kind == "form";
    QElapsedTimer clock;
    clock.start();
    std::string steps = "steps";
    const auto step = [&](const char *name) {
        steps += ' ';
        steps += name;
        steps += ' ';
        steps += std::to_string(double(clock.nsecsElapsed()) / 1e6);
    };
    QApplication app(argc, argv);
    step("application");
    std::unique_ptr<QWidget> w;
    if (form) {
        // What prepareApplication does first, apart: any window with text
        // needs the font database, which a bare window never loads.
        (void)QFontDatabase::hasFamily(QStringLiteral("Tahoma"));
        step("font-database");
        cams::prepareApplication(app);
        step("prepare");
        w = std::make_unique<TForm1>();
    } else {
        w = makeWindow(false);
        if (kind == "text")
            (new QLabel(QStringLiteral("Положение камеры"), w.get()))->move(8, 8);
    }
    step("construct");
    w->show();
    step("show");
    if (form)
        cams::setIconOnceShown(*w);
    if (!waitUntilExposed(*w))
        return 2;
    step("exposed");
    std::fputs("exposed\n", stdout);
    std::fputs((steps + "\n").c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

// Nanoseconds from starting a child until it reports its window exposed;
// the child's steps are added to `steps` when asked for.
qint64 timeOneProcess(const QString &program, const char *kind, const QString &folder,
                      std::map<std::string, std::vector<double>> *steps = nullptr) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {QStringLiteral("--child"), QString::fromLatin1(kind)});
    while (!process.canReadLine())
        if (!process.waitForReadyRead(20000)) {
            std::fprintf(stderr, "the child never showed its window\n");
            std::exit(2);
        }
    const qint64 ns = timer.nsecsElapsed();
    process.waitForFinished(20000);
    if (steps) {
        const QList<QByteArray> lines = process.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) != "steps")
                continue;
            for (qsizetype i = 1; i + 1 < words.size(); i += 2)
                (*steps)[words[i].toStdString()].push_back(words[i + 1].toDouble() * 1e6);
        }
    }
    return ns;
}

// The median end of each step, in the order the child takes them.
void reportSteps(const char *what, std::map<std::string, std::vector<double>> steps) {
    std::vector<std::pair<double, std::string>> ordered;
    for (auto &[name, ends] : steps) {
        std::vector<qint64> ns(ends.begin(), ends.end());
        ordered.push_back({medianMs(ns), name});
    }
    std::sort(ordered.begin(), ordered.end());
    std::printf("%-6s steps end at (medians, ms):", what);
    double before = 0;
    for (const auto &[end, name] : ordered) {
        std::printf("  %s %.2f (+%.2f)", name.c_str(), end, end - before);
        before = end;
    }
    std::printf("\n");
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
        return child(argc, argv, argv[2]);

    const int pairs = intArgument(argc, argv, "--pairs", 40);
    const int processPairs = intArgument(argc, argv, "--process-pairs", 20);
    const int phases = intArgument(argc, argv, "--phases", 0);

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
        const qint64 first = timeOneProcess(self, formFirst ? "form" : "bare", folder.path());
        const qint64 second = timeOneProcess(self, formFirst ? "bare" : "form", folder.path());
        bare.push_back(formFirst ? second : first);
        form.push_back(formFirst ? first : second);
    }
    if (processPairs > 0)
        report("process", bare, form);

    const char *const kinds[] = {"bare", "text", "form"};
    std::map<std::string, std::vector<double>> steps[3];
    std::vector<qint64> starts[3];
    for (int i = 0; i < phases; ++i)
        for (int k = 0; k < 3; ++k)
            starts[k].push_back(timeOneProcess(self, kinds[k], folder.path(), &steps[k]));
    if (phases > 0) {
        std::printf("process  %3d each  bare %.2f ms  bare with a caption %.2f ms  TForm1 %.2f ms"
                    "  TForm1 against the captioned window %.2f\n",
                    phases, medianMs(starts[0]), medianMs(starts[1]), medianMs(starts[2]),
                    medianMs(starts[2]) / medianMs(starts[1]));
        for (int k = 0; k < 3; ++k)
            reportSteps(kinds[k], steps[k]);
    }
    return 0;
}
