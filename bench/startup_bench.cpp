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
// With --cli ROUNDS 'COMMAND ARGS' 'COMMAND ARGS' ..., it times whole
// command-line programs instead (camedit-cli builds A and B, a bare Qt Core
// program, rg): each round runs every command once, the order rotated from
// round to round, in CPU time (user + system from wait4), stdout to
// /dev/null, all on the CPU it starts on. It prints each command's median,
// quartiles and extremes, and the median of its per-round ratio to the
// first command's. No window, no QApplication.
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

#ifndef _WIN32 // --cli, Linux only
#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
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

#ifndef _WIN32
// CPU time (user + system) of one run of `words`, stdout and stderr to
// /dev/null; negative when it could not start or did not end by itself.
double cpuSeconds(const std::vector<std::string> &words) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> owned = words;
    std::vector<char *> args;
    for (std::string &w : owned)
        args.push_back(w.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const std::size_t lo = std::size_t(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

// The --cli mode: whole programs, each round in a rotated order.
int timeCommands(int rounds, const std::vector<std::string> &lines) {
    std::vector<std::vector<std::string>> commands;
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        if (words.empty())
            return 2;
        commands.push_back(words);
    }
    if (const int cpu = bench::stayOnThisCpu(); cpu >= 0)
        std::printf("Running on CPU %d only, with the children\n", cpu);
    const std::size_t n = commands.size();
    // One run of each first: the files they map into the page cache.
    for (const auto &c : commands)
        if (cpuSeconds(c) < 0) {
            std::fprintf(stderr, "cannot run %s\n", c.front().c_str());
            return 2;
        }
    std::vector<std::vector<double>> cpu(n), ratio(n);
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> t(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (k + std::size_t(r)) % n;
            t[i] = cpuSeconds(commands[i]);
            if (t[i] < 0)
                return 2;
        }
        for (std::size_t i = 0; i < n; ++i) {
            cpu[i].push_back(t[i]);
            ratio[i].push_back(t[i] / t[0]);
        }
    }
    std::printf("%d rounds, CPU time in ms: median (quartiles; extremes), median ratio to the "
                "first\n",
                rounds);
    for (std::size_t i = 0; i < n; ++i)
        std::printf("  %-60s %6.3f (%6.3f to %6.3f; %6.3f to %6.3f)  %.3fx\n", lines[i].c_str(),
                    quantile(cpu[i], 0.5) * 1e3, quantile(cpu[i], 0.25) * 1e3,
                    quantile(cpu[i], 0.75) * 1e3, quantile(cpu[i], 0) * 1e3,
                    quantile(cpu[i], 1) * 1e3, quantile(ratio[i], 0.5));
    return 0;
}
#endif

} // namespace

int main(int argc, char *argv[]) {
    if (argc >= 4 && std::string_view(argv[1]) == "--cli") {
#ifdef _WIN32
        std::fprintf(stderr, "--cli times programs by wait4's CPU time: Linux only\n");
        return 2;
#else
        const int rounds = std::atoi(argv[2]);
        if (rounds <= 0)
            return 2;
        return timeCommands(rounds, std::vector<std::string>(argv + 3, argv + argc));
#endif
    }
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
