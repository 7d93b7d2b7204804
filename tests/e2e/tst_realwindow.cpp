// Starts the real editor on a private Xvfb server, finds its window through
// X itself, checks where it opened and how big it is (also on small, scaled
// and panelled screens), closes it the way a desktop does (WM_DELETE_WINDOW)
// and checks that the program ends cleanly; also that the window hands its
// icon to the desktop.
// Mostly no window manager runs, so the X window is the whole outer window;
// the frame test starts one (openbox) that frames the window and reports
// its frame as _NET_FRAME_EXTENTS, as a desktop does.

#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

const QByteArray kCaption = "Kardo Cameras.bin editor";
constexpr int kLeft = 349;
constexpr int kTop = 195;
constexpr int kWidth = 606;
constexpr int kHeight = 525;

// Reply pointers of xcb are malloc'ed.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template<class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Geometry {
    int left = 0, top = 0, width = 0, height = 0;
};

QString describe(const Geometry &g) {
    return QStringLiteral("%1,%2 %3x%4").arg(g.left).arg(g.top).arg(g.width).arg(g.height);
}

// A tiny X client: just what the test needs to see and close one window.
class XClient {
public:
    explicit XClient(const QByteArray &display) : conn_(xcb_connect(display.constData(), nullptr)) {}
    ~XClient() { xcb_disconnect(conn_); }
    XClient(const XClient &) = delete;
    XClient &operator=(const XClient &) = delete;

    bool ok() const { return xcb_connection_has_error(conn_) == 0; }

    xcb_atom_t atom(const char *name) {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(qstrlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root; }

    // A mapped window whose title is `caption`: a child of the root window,
    // or, under a window manager, of its frame.
    std::optional<xcb_window_t> findTopLevel(const QByteArray &caption, xcb_window_t under = 0,
                                             int depth = 0) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(conn_, xcb_query_tree(conn_, under ? under : root()), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            Reply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(
                conn_, xcb_get_window_attributes(conn_, children[i]), nullptr));
            if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            if (title(children[i]) == caption)
                return children[i];
            if (depth < 2)
                if (auto found = findTopLevel(caption, children[i], depth + 1))
                    return found;
        }
        return std::nullopt;
    }

    // A window the window manager manages (its _NET_CLIENT_LIST) whose title
    // is `caption`, mapped yet or not.
    std::optional<xcb_window_t> findManaged(const QByteArray &caption) {
        const QByteArray list = property(root(), atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        for (qsizetype i = 0; i + qsizetype(sizeof(xcb_window_t)) <= list.size();
             i += sizeof(xcb_window_t)) {
            xcb_window_t w;
            std::memcpy(&w, list.constData() + i, sizeof w);
            if (title(w) == caption)
                return w;
        }
        return std::nullopt;
    }

    // The outermost window that holds `window` below the root: the window
    // manager's frame, or the window itself when nothing frames it.
    xcb_window_t outermost(xcb_window_t window) {
        for (;;) {
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
            if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE)
                return window;
            window = tree->parent;
        }
    }

    // A small window of our own, mapped: a running window manager frames it.
    xcb_window_t mapProbe() {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        const xcb_window_t probe = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(conn_, probe);
        xcb_flush(conn_);
        return probe;
    }
    void destroy(xcb_window_t window) {
        xcb_destroy_window(conn_, window);
        xcb_flush(conn_);
    }

    // What a user's drag of the window asks of the window manager.
    void moveTo(xcb_window_t window, int left, int top) {
        const quint32 values[2] = {quint32(left), quint32(top)};
        xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(conn_);
    }

    // The EWMH title (UTF-8) if set, else the ICCCM one.
    QByteArray title(xcb_window_t window) {
        QByteArray name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        return name.isEmpty() ? property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) : name;
    }

    // Outer place on the screen and outer size, border included.
    std::optional<Geometry> geometry(xcb_window_t window) {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
        if (!g)
            return std::nullopt;
        Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, window, g->root, 0, 0), nullptr));
        if (!t)
            return std::nullopt;
        return Geometry{t->dst_x - g->border_width, t->dst_y - g->border_width,
                        g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    }

    // Sizes of the images in _NET_WM_ICON: width, height, then the pixels, repeated.
    QList<QSize> iconSizes(xcb_window_t window) {
        const QByteArray data = property(window, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL);
        const auto *words = reinterpret_cast<const quint32 *>(data.constData());
        const qsizetype count = data.size() / qsizetype(sizeof(quint32));
        QList<QSize> sizes;
        for (qsizetype i = 0; i + 2 <= count;) {
            const QSize size{int(words[i]), int(words[i + 1])};
            sizes.append(size);
            i += 2 + qsizetype(size.width()) * size.height();
        }
        return sizes;
    }

    bool acceptsDeleteWindow(xcb_window_t window) {
        const QByteArray protocols = property(window, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM);
        const xcb_atom_t wanted = atom("WM_DELETE_WINDOW");
        for (qsizetype i = 0; i + qsizetype(sizeof(xcb_atom_t)) <= protocols.size(); i += sizeof(xcb_atom_t)) {
            xcb_atom_t a;
            std::memcpy(&a, protocols.constData() + i, sizeof a);
            if (a == wanted)
                return true;
        }
        return false;
    }

    // What a desktop with a panel announces: the screen's free area.
    // Waits until the server has it, so that a client started next sees it.
    bool setWorkArea(const Geometry &area) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const quint32 values[4] = {quint32(area.left), quint32(area.top), quint32(area.width),
                                   quint32(area.height)};
        Reply<xcb_generic_error_t> error(xcb_request_check(
            conn_, xcb_change_property_checked(conn_, XCB_PROP_MODE_REPLACE, root,
                                               atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 32, 4,
                                               values)));
        return !error;
    }

    // What a window manager sends when the user clicks the close button.
    void sendDeleteWindow(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(conn_);
    }

private:
    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, name, type, 0, 1u << 20), nullptr));
        if (!r || r->type == XCB_ATOM_NONE)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(r.get())),
                          xcb_get_property_value_length(r.get()));
    }

    xcb_connection_t *conn_;
};

void stop(QProcess &process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void opensInPlaceAndClosesCleanly();
    void fitsSmallScreens_data();
    void fitsSmallScreens();
    void placedWithTheReportedFrame_data();
    void placedWithTheReportedFrame();
    void showsItsIcon();

private:
    // Starts Xvfb with one screen of `size` ("1280x1024"); the test stops
    // (or is skipped) on failure.
    void startServer(const QString &size);
    // Starts `openbox` on the server and waits until it manages windows;
    // the test stops on failure.
    void startWindowManager(const QString &openbox);
    // Starts the editor and waits for its window; the test stops on failure.
    void showEditor(const QByteArray &scaleFactor = {});
    // X's own view of the window (its frame, when a window manager runs)
    // once it has settled near `expected`.
    std::optional<Geometry> settledGeometry(const QString &expected);

    QProcess xvfb_;
    QProcess windowManager_;
    QProcess app_;
    QByteArray display_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<XClient> x_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
};

void WindowTest::startServer(const QString &size) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed (Debian package xvfb): the real-window test cannot run");

    // -displayfd lets the server pick a free display and tell us its number;
    // -noreset keeps it alive between clients.
    xvfb_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                       QStringLiteral("0"), size + QStringLiteral("x24")});
    QVERIFY2(xvfb_.waitForStarted(10000), qPrintable(xvfb_.errorString()));
    const QDeadlineTimer deadline(20000);
    QByteArray number;
    while (!number.endsWith('\n')) {
        if (xvfb_.state() == QProcess::NotRunning || deadline.hasExpired())
            QFAIL(qPrintable("Xvfb gave no display number: " + xvfb_.readAllStandardError()));
        if (xvfb_.waitForReadyRead(200))
            number += xvfb_.readAllStandardOutput();
    }
    display_ = ':' + number.trimmed();
}

void WindowTest::startWindowManager(const QString &openbox) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
    // Its own settings only: none of the user's.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_->filePath(QStringLiteral("config")));
    windowManager_.setProcessEnvironment(env);
    windowManager_.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY2(windowManager_.waitForStarted(10000), qPrintable(windowManager_.errorString()));
    // Ready once it frames a window: one mapped while it is still starting
    // may otherwise wait (seen under load).
    XClient probe(display_);
    QVERIFY(probe.ok());
    const xcb_window_t window = probe.mapProbe();
    const QDeadlineTimer ready(20000);
    while (probe.outermost(window) == window) {
        QVERIFY2(windowManager_.state() == QProcess::Running,
                 qPrintable("openbox ended: " + windowManager_.readAllStandardError()));
        QVERIFY2(!ready.hasExpired(), "openbox did not start managing windows within 20 s");
        QTest::qWait(50);
    }
    probe.destroy(window);
}

void WindowTest::cleanup() {
    x_.reset();
    stop(app_);
    stop(windowManager_);
    if (QTest::currentTestFailed()) {
        qWarning("editor output:\n%s%s", app_.readAllStandardOutput().constData(),
                 app_.readAllStandardError().constData());
        if (!windowManager_.program().isEmpty())
            qWarning("openbox output:\n%s%s", windowManager_.readAllStandardOutput().constData(),
                     windowManager_.readAllStandardError().constData());
    }
    folder_.reset();
    stop(xvfb_);
}

void WindowTest::showEditor(const QByteArray &scaleFactor) {
    // A fresh folder: no Cameras.txt, and nothing of the editor's lands in the tree.
    if (!folder_)
        folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WAYLAND_DISPLAY", "XAUTHORITY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_QPA_PLATFORMTHEME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display_));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (!scaleFactor.isEmpty())
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scaleFactor));
    // In a sanitizer build a leak report turns the exit code into 1: keep
    // system libraries' own leftovers out of it.
    const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    env.insert(QStringLiteral("LSAN_OPTIONS"), (lsan.isEmpty() ? QString() : lsan + QLatin1Char(':')) +
                                                   QStringLiteral("suppressions=" CAMS_TEST_DATA "/lsan.supp"));
    app_.setProcessEnvironment(env);
    app_.setWorkingDirectory(folder_->path());
    app_.start(QStringLiteral(CAMEDIT_EXE), {});
    QVERIFY2(app_.waitForStarted(10000), qPrintable(app_.errorString()));

    x_ = std::make_unique<XClient>(display_);
    QVERIFY2(x_->ok(), "cannot connect to the Xvfb server");

    std::optional<xcb_window_t> window;
    const QDeadlineTimer appear(20000);
    while (!(window = x_->findTopLevel(kCaption)) &&
           !(windowManager_.state() == QProcess::Running && (window = x_->findManaged(kCaption)))) {
        QVERIFY2(app_.state() == QProcess::Running, "the editor ended before showing its window");
        QVERIFY2(!appear.hasExpired(), QByteArray("no window \"" + kCaption + "\" appeared within 20 s").constData());
        QTest::qWait(50);
    }
    window_ = *window;
}

std::optional<Geometry> WindowTest::settledGeometry(const QString &expected) {
    // Qt places the window before mapping it; allow a moment for a late
    // configure all the same, then take what X reports.
    std::optional<Geometry> seen;
    const QDeadlineTimer settle(2000);
    do {
        seen = x_->geometry(x_->outermost(window_));
        if (!seen || describe(*seen) == expected)
            break;
        QTest::qWait(50);
    } while (!settle.hasExpired());
    return seen;
}

void WindowTest::opensInPlaceAndClosesCleanly() {
    startServer(QStringLiteral("1280x1024"));
    if (QTest::currentTestFailed())
        return;
    showEditor();
    if (QTest::currentTestFailed())
        return;

    const Geometry expected{kLeft, kTop, kWidth, kHeight};
    const std::optional<Geometry> seen = settledGeometry(describe(expected));
    QVERIFY(seen);
    QCOMPARE(describe(*seen), describe(expected));

    QVERIFY2(x_->acceptsDeleteWindow(window_), "the window does not take WM_DELETE_WINDOW");
    x_->sendDeleteWindow(window_);
    QVERIFY2(app_.waitForFinished(10000), "the editor did not end within 10 s of closing its window");
    QCOMPARE(app_.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app_.exitCode(), 0);
}

// Where the designed frame does not fit the free area, the window is moved
// (and shrunk only if it must be) to lie wholly inside it. Geometry in X's
// own pixels: a scale factor of 2 doubles every figure.
void WindowTest::fitsSmallScreens_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QByteArray>("scale");
    QTest::addColumn<QString>("workArea"); // "left,top width x height" or empty
    QTest::addColumn<QString>("expected");
    QTest::newRow("800x600") << "800x600" << QByteArray() << "" << "194,75 606x525";
    QTest::newRow("1600x1200 at scale 2")
        << "1600x1200" << QByteArray("2") << "" << "388,150 1212x1050";
    QTest::newRow("1024x768 with a panel below")
        << "1024x768" << QByteArray() << "0,0 1024x708" << "349,183 606x525";
    QTest::newRow("640x480, shorter") << "640x480" << QByteArray() << "" << "34,0 606x480";
    QTest::newRow("800x600 at scale 1.5, smaller both ways")
        << "800x600" << QByteArray("1.5") << "" << "0,0 800x600";
}

void WindowTest::fitsSmallScreens() {
    QFETCH(QString, screen);
    QFETCH(QByteArray, scale);
    QFETCH(QString, workArea);
    QFETCH(QString, expected);
    startServer(screen);
    if (QTest::currentTestFailed())
        return;
    if (!workArea.isEmpty()) {
        const QStringList n = workArea.split(QRegularExpression(QStringLiteral("[, x]")));
        XClient desktop(display_);
        QVERIFY(desktop.ok());
        QVERIFY(desktop.setWorkArea({n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()}));
    }
    showEditor(scale);
    if (QTest::currentTestFailed())
        return;
    const std::optional<Geometry> seen = settledGeometry(expected);
    QVERIFY(seen);
    QCOMPARE(describe(*seen), expected);
}

// Inside a window manager's frame: once the frame is reported the window
// is placed again by the same rule, so that the whole frame lies in the
// free area (kept at 349,195 where it fits); a move by the user afterwards
// stays. Geometry is the frame's, in X's own pixels.
void WindowTest::placedWithTheReportedFrame_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QByteArray>("scale");
    // The frame exactly; empty: inside the screen, its bottom at the
    // screen's (where scaled pixels round, a pixel or two may be left).
    QTest::addColumn<QString>("expected");
    QTest::newRow("1280x1024") << "1280x1024" << QByteArray() << "349,195 606x525";
    QTest::newRow("800x600") << "800x600" << QByteArray() << "194,75 606x525";
    QTest::newRow("800x600 at scale 1.5") << "800x600" << QByteArray("1.5") << "";
    QTest::newRow("1366x768 at scale 1.25") << "1366x768" << QByteArray("1.25") << "";
    QTest::newRow("1366x768 at scale 1.5") << "1366x768" << QByteArray("1.5") << "";
}

void WindowTest::placedWithTheReportedFrame() {
    QFETCH(QString, screen);
    QFETCH(QByteArray, scale);
    QFETCH(QString, expected);
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty())
        QSKIP("openbox is not installed (Debian package openbox, which scripts/setup.sh installs): "
              "the window cannot be checked inside a window manager's frame");
    startServer(screen);
    if (QTest::currentTestFailed())
        return;
    folder_ = std::make_unique<QTemporaryDir>();
    startWindowManager(openbox);
    if (QTest::currentTestFailed())
        return;
    showEditor(scale);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(x_->outermost(window_) != window_, "openbox did not frame the window");

    const QStringList size = screen.split(QLatin1Char('x'));
    const Geometry area{0, 0, size[0].toInt(), size[1].toInt()};
    const auto inside = [&](const Geometry &g) {
        return g.left >= area.left && g.top >= area.top && g.left + g.width <= area.width &&
               g.top + g.height <= area.height;
    };
    const auto atBottom = [&](const Geometry &g) {
        return g.top + g.height >= area.height - 3;
    };
    // The frame settles on the expected place, or, scaled, where it is
    // pushed up against the screen's bottom edge (none of these screens is
    // tall enough for the designed place).
    std::optional<Geometry> seen;
    const QDeadlineTimer settle(5000);
    do {
        QTest::qWait(100);
        seen = x_->geometry(x_->outermost(window_));
        if (seen && (expected.isEmpty() ? inside(*seen) && atBottom(*seen)
                                        : describe(*seen) == expected))
            break;
    } while (!settle.hasExpired());
    QVERIFY(seen);
    if (expected.isEmpty())
        QVERIFY2(inside(*seen) && atBottom(*seen),
                 qPrintable(describe(*seen) + " on " + screen));
    else
        QCOMPARE(describe(*seen), expected);

    // The user moves it: it stays where it was put.
    x_->moveTo(window_, 20, 30);
    std::optional<Geometry> moved;
    const QDeadlineTimer move(5000);
    do {
        QTest::qWait(100);
        moved = x_->geometry(x_->outermost(window_));
    } while (moved && describe(*moved) == describe(*seen) && !move.hasExpired());
    QVERIFY(moved);
    QVERIFY2(describe(*moved) != describe(*seen),
             "the window is not where it was moved to (not moved, or moved back)");
    QTest::qWait(1000);
    const std::optional<Geometry> later = x_->geometry(x_->outermost(window_));
    QVERIFY(later);
    QCOMPARE(describe(*later), describe(*moved));
}

void WindowTest::showsItsIcon() {
    startServer(QStringLiteral("1280x1024"));
    if (QTest::currentTestFailed())
        return;
    showEditor();
    if (QTest::currentTestFailed())
        return;

    // What a taskbar or window switcher gets: all six images of the icon.
    const QList<QSize> expected{{256, 256}, {128, 128}, {48, 48}, {32, 32}, {24, 24}, {16, 16}};
    // It is normally set before the window is mapped; allow a moment anyway.
    QList<QSize> sizes;
    const QDeadlineTimer settle(2000);
    do {
        sizes = x_->iconSizes(window_);
        std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() > b.width(); });
        if (sizes == expected)
            break;
        QTest::qWait(50);
    } while (!settle.hasExpired());
    QCOMPARE(sizes, expected);
}

QTEST_GUILESS_MAIN(WindowTest)
#include "tst_realwindow.moc"
