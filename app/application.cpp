#include "application.h"
#include "qttranslations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QIcon>
#include <QIconEngine>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <QWindow>

#ifdef _WIN32
#include <QAbstractNativeEventFilter>

#include <cwchar>

#include <windows.h>
#endif

namespace cams {

namespace {

#ifdef _WIN32
// The application's LocaleChange, passed on as a call.
class LocaleChangeWatch final : public QObject {
public:
    LocaleChangeWatch(QObject &owner, std::function<void()> changed)
        : QObject(&owner), changed_(std::move(changed)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
            changed_();
        return false;
    }

private:
    std::function<void()> changed_;
};

// The system says the regional settings changed ("intl"): the application
// is told as on other systems.
class SettingChangeFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
        const MSG *msg = static_cast<const MSG *>(message);
        if (type == "windows_generic_MSG" && msg->message == WM_SETTINGCHANGE && msg->lParam &&
            std::wcscmp(reinterpret_cast<const wchar_t *>(msg->lParam), L"intl") == 0)
            QCoreApplication::postEvent(QCoreApplication::instance(),
                                        new QEvent(QEvent::LocaleChange));
        return false;
    }
};
#endif

} // namespace

QString titleFromProgramName(const QString &programName) {
    const QString name = QFileInfo(programName).fileName();
    // Without a full stop indexOf gives -1, and left(-1) keeps the whole name; "CamEdit.old.bin"
    // is cut to "CamEdit".
    const QString base = name.left(name.indexOf(QLatin1Char('.')));
    return base.left(1) + base.mid(1).toLower();
}

QString applicationTitle() { return titleFromProgramName(QCoreApplication::applicationName()); }

void loadDesignFont() {
    // The window is laid out for Tahoma; the wider fallback font would hide
    // the ends of captions under the boxes. fonts-wine carries a free Tahoma
    // that fontconfig does not know about, so load it by path.
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        return;
#ifdef _WIN32
    // Every Windows has it, but a platform that reads fonts from a folder of
    // its own (offscreen) does not see the system's.
    QFontDatabase::addApplicationFont(
        QStandardPaths::writableLocation(QStandardPaths::FontsLocation) +
        QStringLiteral("/tahoma.ttf"));
#else
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
#endif
}

void prepareApplication(QApplication &app) {
    useRussianDisplayLocale();
    auto *qtTexts = new QTranslator(&app);
    if (qtTexts->load(QStringLiteral("qtbase_ru"), cams::qtTranslationsFolder()))
        QCoreApplication::installTranslator(qtTexts);

    // The editor keeps no settings beyond Cameras.txt, but Qt's file dialog
    // saves its history into the user's QtProject.conf. Point Qt's settings
    // at a path that can never hold a file, so nothing is read or written.
#ifdef _WIN32
    // There the native format is the registry, which no path moves: Qt's
    // settings are files instead, under the null device, where no folder
    // or file can be made.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    const QString nowhere = QStringLiteral("//./NUL");
#else
    const QString nowhere = QStringLiteral("/dev/null");
#endif
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, nowhere);

    loadDesignFont();
#ifdef _WIN32
    static SettingChangeFilter settingChanges;
    app.installNativeEventFilter(&settingChanges);
#endif
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
}

namespace {

// Waits until the window is first exposed, then sets the icon just after
// Qt has painted it.
class IconAfterFirstExpose final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override {
        // An Expose event also arrives when a window stops being visible, hence the isExposed
        // check. The cast holds because setIconOnceShown installs this filter on a QWindow only.
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            // Detached first, so that a second expose cannot queue the icon again; the deletion is
            // deferred because the object is still running its own handler.
            watched->removeEventFilter(this);
            deleteLater();
            setIconSoon();
        }
        // The event must go on to the window, which still has to paint.
        return false;
    }

    // Queued: runs once the paint that the expose starts is done.
    static void setIconSoon() {
        QTimer::singleShot(0, qApp, [] { QApplication::setWindowIcon(applicationIcon()); });
    }
};

} // namespace

void setIconOnceShown(QWidget &window) {
    window.winId(); // the native window, which Qt creates at show() anyway
    QWindow *handle = window.windowHandle();
    // A window that is already exposed may get no further Expose event, so the filter could wait
    // forever. Otherwise the filter is a child of the handle and is destroyed with it if the
    // window never shows.
    if (handle->isExposed())
        IconAfterFirstExpose::setIconSoon();
    else
        handle->installEventFilter(new IconAfterFirstExpose(handle));
}

void onLocaleChange(QObject &owner, std::function<void()> changed) {
#ifdef _WIN32
    new LocaleChangeWatch(owner, std::move(changed));
#else
    (void)owner;
    (void)changed;
#endif
}

void useRussianDisplayLocale() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

namespace {

// The icon's PNGs, each decoded only when a size is first asked for: the
// window shows sooner, and a platform that never asks (offscreen) never pays.
class LazyIconEngine final : public QIconEngine {
public:
    explicit LazyIconEngine(QList<int> sizes) : sizes_(std::move(sizes)) {}

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override {
        const int side = pick(size);
        return side ? QSize(side, side).scaled(size, Qt::KeepAspectRatio) : QSize();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override {
        const int side = pick(size);
        if (!side)
            return {};
        // A reference into the cache, so load() fills the stored entry. A failed load leaves it
        // null, and the next request tries again.
        QPixmap &decoded = decoded_[side];
        if (decoded.isNull())
            decoded.load(file(side));
        // Shrinks but never enlarges: a request for 20x20 picks the 24 image and scales it down,
        // while 512x512 gets the 256 image as it is.
        return decoded.size().boundedTo(size) == decoded.size()
                   ? decoded
                   : decoded.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode,
               QIcon::State state) override {
        // drawPixmap stretches to the rectangle, so an image smaller than it is enlarged here.
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : sizes_)
            sizes.append(QSize(side, side));
        return sizes;
    }
    // The copy takes along the pixmaps decoded so far; QPixmap shares its data, so none is decoded
    // again.
    QIconEngine *clone() const override { return new LazyIconEngine(*this); }

    static QString file(int side) {
        return QStringLiteral(":/icons/hicolor/%1x%1/apps/camedit.png").arg(side);
    }

private:
    // The smallest image that covers `size`, else the largest; 0 for none.
    int pick(const QSize &size) const {
        int best = 0;
        for (int side : sizes_) {
            const bool covers = side >= size.width() && side >= size.height();
            const bool bestCovers = best >= size.width() && best >= size.height();
            // The first side is taken unconditionally, as best = 0 would count as covering an
            // empty size. For 20x20 the choice steps down 256, 128, 48, 32, 24, and 16 is rejected
            // because it does not cover; for 512x512 it stays at 256.
            if (!best || (covers && (!bestCovers || side < best)) || (!bestCovers && side > best))
                best = side;
        }
        return best;
    }

    QList<int> sizes_; // largest first
    QHash<int, QPixmap> decoded_;
};

} // namespace

StartArguments parseStartArguments(const QStringList &arguments) {
    QCommandLineParser parser;
    // Makes "-help" mean the same as "--help" rather than the separate letters h, e, l and p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption configFolder(QStringLiteral("config-folder"));
    parser.addOptions({help, version, configFolder});
    parser.addPositionalArgument(QStringLiteral("FILE"), {}, QStringLiteral("[FILE]"));

    StartArguments result;
    using Action = StartArguments::Action;
    // parse() returns on errors, where process() would print and end the program itself. This
    // check comes first, so an unknown option wins even over --help; main looks through
    // unknownOptions for Qt's own options before it reports the error.
    if (!parser.parse(arguments)) {
        result.action = Action::UsageError;
        result.unknownOptions = parser.unknownOptionNames();
        result.error =
            result.unknownOptions.isEmpty()
                ? QStringLiteral("Неверная командная строка: %1").arg(parser.errorText())
                : QStringLiteral("Неизвестный параметр «%1».").arg(result.unknownOptions.front());
        return result;
    }
    // Help goes before version, and both before the count of files, so "--help a b" still shows
    // the help.
    if (parser.isSet(help)) {
        result.action = Action::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = Action::Version;
        return result;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        result.action = Action::UsageError;
        result.error =
            QStringLiteral("Лишний аргумент «%1»: можно назвать только один файл.").arg(files[1]);
        return result;
    }
    // value(0) gives an empty string when no file was named, where files[0] would be out of range.
    result.file = files.value(0);
    result.configFolder = parser.isSet(configFolder);
    return result;
}

bool isQtOption(const QString &name) {
    static const QStringList names =
        QStringLiteral("platform platformpluginpath platformtheme plugin qwindowgeometry "
                       "qwindowicon qwindowtitle reverse session display geometry style "
                       "stylesheet widgetcount nograb dograb sync name title visual qmljsdebugger")
            .split(QLatin1Char(' '));
    // Compares only the part before "=", so "style=fusion" is looked up as "style".
    return names.contains(name.section(QLatin1Char('='), 0, 0));
}

namespace {

// Where --config-folder keeps Cameras.txt, as the help says it.
#ifdef _WIN32
constexpr char kConfigFolderHelp[] =
    "                   %APPDATA%\\camedit (создаётся при первом запуске).\n";
#else
constexpr char kConfigFolderHelp[] =
    "                   $XDG_CONFIG_HOME/camedit (по умолчанию ~/.config/camedit;\n"
    "                   создаётся при первом запуске). Так редактор запускается\n"
    "                   из меню.\n";
#endif

} // namespace

QString startHelp(const QString &program) {
    return QStringLiteral(
               "Использование: %1 [параметры] [ФАЙЛ]\n"
               "Редактор значений камер машин в файле Cameras.bin.\n"
               "\n"
               "ФАЙЛ — файл камер (Cameras.bin): окно открывается с ним, как если бы его\n"
               "выбрали кнопкой «Обзор». Файл настроек .cameras загружается, как кнопкой\n"
               "«Импорт».\n"
               "\n"
               "Путь к последнему выбранному файлу хранится в Cameras.txt в папке, где\n"
               "запущен редактор.\n"
               "\n"
               "Параметры:\n"
               "  --config-folder  Хранить Cameras.txt в папке настроек пользователя\n"
               "%2"
               "  -h, --help       Эта справка.\n"
               "  -v, --version    Версия программы.\n"
               "\n"
               "Код выхода: 0 — окно закрыто, 2 — неверная командная строка.\n")
        .arg(program, QString::fromUtf8(kConfigFolderHelp));
}

QString versionText(const QString &program) {
    // Both placeholders are filled in one pass, so a "%2" inside the program name is not replaced
    // in turn. CAMEDIT_VERSION must be a string literal for QStringLiteral to accept it.
    return QStringLiteral("%1 %2\n").arg(program, QStringLiteral(CAMEDIT_VERSION));
}

QIcon applicationIcon() {
    QList<int> sizes;
    // Only checks that each image is present in the resources, without decoding it. The order here
    // gives sizes_ its largest-first order.
    for (int side : {256, 128, 48, 32, 24, 16})
        if (QFileInfo::exists(LazyIconEngine::file(side)))
            sizes.append(side);
    // QIcon takes ownership of the engine. With no images the icon is null, so the engine made
    // here has at least one size.
    return sizes.isEmpty() ? QIcon() : QIcon(new LazyIconEngine(sizes));
}

} // namespace cams
