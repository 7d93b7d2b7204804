#include "tform1.h"

#include "accessibility.h"
#include "application.h"
#include "catalogue.h"
#include "drop.h"
#include "fileerror.h"
#include "linefile.h"
#include "lockholder.h"
#include "numbertext.h"
#include "placement.h"
#include "posixfd.h"
#include "presets.h"
#include "savefile.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMimeData>
#include <QProgressDialog>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QValidator>
#include <QWindow>

#include <cmath>
#include <utility>

namespace {

using Handler = void (TForm1::*)(QObject *);

// Text-changed handlers of the new decimal fields, in slot order.
constexpr std::array<Handler, cams::kSlotCount> kChangeHandlers{
    &TForm1::Edit12Change, &TForm1::Edit14Change, &TForm1::Edit16Change,
    &TForm1::Edit24Change, &TForm1::Edit26Change, &TForm1::Edit28Change,
    &TForm1::Edit36Change, &TForm1::Edit38Change, &TForm1::Edit40Change};

// Double-click handlers of the new hex fields, in slot order.
constexpr std::array<Handler, cams::kSlotCount> kDblClickHandlers{
    &TForm1::Edit4DblClick,  &TForm1::Edit6DblClick,  &TForm1::Edit8DblClick,
    &TForm1::Edit18DblClick, &TForm1::Edit20DblClick, &TForm1::Edit22DblClick,
    &TForm1::Edit30DblClick, &TForm1::Edit32DblClick, &TForm1::Edit34DblClick};

const QColor kAvailableColour(0, 128, 0);

// Fusion shows a non-editable combo box's list as a menu sized to the
// screen; as a plain list it honours the 30 visible rows.
class ListPopupStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override {
        if (hint == QStyle::SH_ComboBox_Popup)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Default row drawing, in rows 13 pixels high.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(13);
        return size;
    }
};

bool isShortcutOrNavigation(const QKeyEvent *event) {
    // Ctrl alone (Shift aside) makes a shortcut, which a line edit never
    // inserts as text; with Alt or Meta held a character is still typed.
    if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
        Qt::ControlModifier)
        return true;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return true;
    default:
        return event->text().isEmpty();
    }
}

} // namespace

TForm1::TForm1(cams::Dialogs *dialogs, QWidget *parent, StartFolder startFolder)
    : QWidget(parent), dialogs_(dialogs), startFolder_(startFolder) {
    setObjectName(QStringLiteral("Form1"));
    if (!dialogs_) {
        ownDialogs_ = std::make_unique<cams::QtDialogs>(this, cams::applicationTitle());
        dialogs_ = ownDialogs_.get();
    }
    cams::setFileNoticeHandler(
        [this](const std::string &text) { fileNotices_ << QString::fromStdString(text); });
    createControls();
    setTabOrderAll();
    decimalSeparator_ = readDecimalSeparator();
    cams::onLocaleChange(*this, [this] { decimalSeparator_ = readDecimalSeparator(); });
    connectHandlers();
    runHandler([this] { FormCreate(this); });
    cams::describeControls(*this);
}

TForm1::~TForm1() { cams::setFileNoticeHandler(nullptr); }

// ---------------------------------------------------------------------------
// Building the window

namespace {

QPushButton *makeButton(QWidget *parent, const char *name, const char *caption, int l, int t, int w,
                        int h) {
    auto *b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(l, t, w, h);
    // Enter clicks the focused button, and no button is a default one.
    b->setAutoDefault(true);
    return b;
}

QLabel *makeLabel(QWidget *parent, const char *name, const char *caption, int l, int t) {
    auto *lb = new QLabel(QString::fromUtf8(caption), parent);
    lb->setObjectName(QString::fromLatin1(name));
    lb->move(l, t);
    lb->adjustSize();
    lb->lower(); // a caption wider in this font than in the design stays under the boxes
    return lb;
}

// A one-line box drops the line breaks of pasted or dropped text, as users
// expect: "300\n" copied from a spreadsheet pastes as "300". Qt would keep
// them, invisible, and they would reach presets and Cameras.txt.
class OneLineValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override {
        for (qsizetype i = input.size() - 1; i >= 0; --i) {
            if (input[i] == u'\r' || input[i] == u'\n') {
                input.remove(i, 1);
                if (i < pos)
                    --pos;
            }
        }
        return Acceptable;
    }
};

QLineEdit *makeEdit(QWidget *parent, const char *name, int l, int t, int w, int h) {
    auto *e = new QLineEdit(parent);
    e->setValidator(new OneLineValidator(e));
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(l, t, w, h);
    return e;
}

QComboBox *makeComboBox(QWidget *parent, const char *name, int l, int t, int w, int h) {
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(l, t, w, h);
    return c;
}

} // namespace

void TForm1::createControls() {
    setWindowTitle(QStringLiteral("Kardo Cameras.bin editor"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
#ifdef _WIN32
    // Laid out for Tahoma's widths hinted vertically only, as Linux draws it;
    // Windows' default full hinting widens a caption by up to four pixels
    // and cuts "Камера(H)" under its box.
    font.setHintingPreference(QFont::PreferVerticalHinting);
#endif
    setFont(font);

    // Controls keep their places; the window scrolls when made smaller.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setFocusPolicy(Qt::NoFocus); // Tab wraps from Export straight to Load
    layout->addWidget(scrollArea_);
    content_ = new QWidget;
    content_->setFixedSize(590, 486);
    scrollArea_->setWidget(content_);

    createRecordRow();
    createValueGrid();
    createCaptions();
    createVehicleList();
    createFileRow();
    createPresetButtons();

    // Files dropped anywhere on the window; the boxes would otherwise take
    // a dropped file's name as text (see eventFilter).
    setAcceptDrops(true);
    placeOnScreen({});
}

// Load, the camera ID and the base offset.
void TForm1::createRecordRow() {
    Button1 = makeButton(content_, "Button1", "Загрузить", 440, 32, 145, 25);
    Button1->setEnabled(false);
    Label1 = makeLabel(content_, "Label1", "Индикационный байт", 136, 96);
    Label2 = makeLabel(content_, "Label2", "Смещение", 304, 96);
    Edit1 = makeEdit(content_, "Edit1", 136, 112, 121, 21);
    Edit1->setText(QStringLiteral("101"));
    Edit2 = makeEdit(content_, "Edit2", 304, 112, 121, 21);
    Edit2->setText(QString::number(cams::kDefaultBaseOffset));
}

// The 36 value boxes and Write.
void TForm1::createValueGrid() {
    // The D row, and the H row 24 pixels below; each slot's original column
    // stands 72 pixels left of its new column.
    constexpr int kDRowTop[] = {192, 264, 360};
    constexpr int kOriginalLeft[] = {64, 216, 368};
    struct GridBox {
        const char *name;
        QLineEdit *TForm1::*member;
    };
    // Per slot: original decimal, new decimal, original hex, new hex.
    // clang-format off
    static constexpr GridBox kGrid[cams::kSlotCount][4] = {
        {{"Edit11", &TForm1::Edit11}, {"Edit12", &TForm1::Edit12}, {"Edit3", &TForm1::Edit3}, {"Edit4", &TForm1::Edit4}},
        {{"Edit13", &TForm1::Edit13}, {"Edit14", &TForm1::Edit14}, {"Edit5", &TForm1::Edit5}, {"Edit6", &TForm1::Edit6}},
        {{"Edit15", &TForm1::Edit15}, {"Edit16", &TForm1::Edit16}, {"Edit7", &TForm1::Edit7}, {"Edit8", &TForm1::Edit8}},
        {{"Edit23", &TForm1::Edit23}, {"Edit24", &TForm1::Edit24}, {"Edit17", &TForm1::Edit17}, {"Edit18", &TForm1::Edit18}},
        {{"Edit25", &TForm1::Edit25}, {"Edit26", &TForm1::Edit26}, {"Edit19", &TForm1::Edit19}, {"Edit20", &TForm1::Edit20}},
        {{"Edit27", &TForm1::Edit27}, {"Edit28", &TForm1::Edit28}, {"Edit21", &TForm1::Edit21}, {"Edit22", &TForm1::Edit22}},
        {{"Edit35", &TForm1::Edit35}, {"Edit36", &TForm1::Edit36}, {"Edit29", &TForm1::Edit29}, {"Edit30", &TForm1::Edit30}},
        {{"Edit37", &TForm1::Edit37}, {"Edit38", &TForm1::Edit38}, {"Edit31", &TForm1::Edit31}, {"Edit32", &TForm1::Edit32}},
        {{"Edit39", &TForm1::Edit39}, {"Edit40", &TForm1::Edit40}, {"Edit33", &TForm1::Edit33}, {"Edit34", &TForm1::Edit34}}};
    // clang-format on
    for (std::size_t i = 0; i < cams::kSlotCount; ++i) {
        const int top = kDRowTop[i / 3];
        const int left = kOriginalLeft[i % 3];
        const QPoint place[4] = {
            {left, top}, {left + 72, top}, {left, top + 24}, {left + 72, top + 24}};
        for (int k = 0; k < 4; ++k)
            this->*kGrid[i][k].member =
                makeEdit(content_, kGrid[i][k].name, place[k].x(), place[k].y(), 57, 21);
        rows_[i] = {this->*kGrid[i][0].member, this->*kGrid[i][1].member, this->*kGrid[i][2].member,
                    this->*kGrid[i][3].member};
    }
    Button2 = makeButton(content_, "Button2", "Записать изменения", 216, 424, 129, 25);
    Button2->setEnabled(false);
}

// The grid's headings.
void TForm1::createCaptions() {
    Label3 = makeLabel(content_, "Label3", "Ось X (влево/вправо)", 72, 152);
    Label4 = makeLabel(content_, "Label4", "Ось Y (вверх/вниз)", 232, 152);
    Label5 = makeLabel(content_, "Label5", "Ось Z (вперед/назад)", 375, 152);
    Label6 = makeLabel(content_, "Label6", "Исходное", 64, 176);
    Label7 = makeLabel(content_, "Label7", "Новое", 136, 176);
    Label8 = makeLabel(content_, "Label8", "Исходное", 216, 176);
    Label9 = makeLabel(content_, "Label9", "Новое", 288, 176);
    Label10 = makeLabel(content_, "Label10", "Исходное", 368, 176);
    Label11 = makeLabel(content_, "Label11", "Новое", 440, 176);
    Label12 = makeLabel(content_, "Label12", "Камера(D)", 8, 196);
    Label13 = makeLabel(content_, "Label13", "Камера(H)", 8, 220);
    Label14 = makeLabel(content_, "Label14", "Взгляд(D)", 8, 268);
    Label15 = makeLabel(content_, "Label15", "Взгляд(H)", 8, 292);
    Label16 = makeLabel(content_, "Label16", "D", 48, 364);
    Label17 = makeLabel(content_, "Label17", "H", 48, 388);
    Label18 = makeLabel(content_, "Label18", "Поворот руля", 88, 336);
    Label20 = makeLabel(content_, "Label20", "Наклон руля", 248, 336);
    Label22 = makeLabel(content_, "Label22", "Бинокль", 416, 336);
}

// The catalogue: vehicle names shown, camera IDs kept beside them.
void TForm1::createVehicleList() {
    ComboBox1 = makeComboBox(content_, "ComboBox1", 264, 8, 321, 19);
    auto *popupStyle = new ListPopupStyle;
    popupStyle->setParent(ComboBox1);
    ComboBox1->setStyle(popupStyle);
    ComboBox1->setMaxVisibleItems(30);
    ComboBox1->setItemDelegate(new FixedRowDelegate(ComboBox1));
    for (const cams::Vehicle &v : cams::kVehicles) {
        ComboBox1->addItem(QString::fromUtf8(v.name.data(), qsizetype(v.name.size())));
        ComboBox2.Items.append(QString::fromUtf8(v.cameraId.data(), qsizetype(v.cameraId.size())));
    }
    ComboBox1->setCurrentIndex(0);
    ComboBox2.ItemIndex = 0;
}

// Where the camera file is: its state, Browse and the remembered path.
void TForm1::createFileRow() {
    Label19 = makeLabel(content_, "Label19", "Cameras.bin не доступен", 8, 8);
    Button3 = makeButton(content_, "Button3", "Обзор", 8, 48, 75, 25);
    Cameras = makeComboBox(content_, "Cameras", 8, 24, 233, 21);
}

void TForm1::createPresetButtons() {
    Button4 = makeButton(content_, "Button4", "Импорт", 432, 456, 75, 25);
    Button5 = makeButton(content_, "Button5", "Экспорт", 512, 456, 75, 25);
}

void TForm1::setTabOrderAll() {
    std::vector<QWidget *> order{Button1, Edit1, Edit2};
    for (std::size_t section = 0; section < 3; ++section) {
        for (std::size_t i = section * 3; i < section * 3 + 3; ++i)
            order.insert(order.end(), {rows_[i].originalHex, rows_[i].newHex});
        for (std::size_t i = section * 3; i < section * 3 + 3; ++i)
            order.insert(order.end(), {rows_[i].originalDecimal, rows_[i].newDecimal});
    }
    order.insert(order.end(), {Button2, ComboBox1, Button3, Cameras, Button4, Button5});
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::connectHandlers() {
    auto click = [this](QPushButton *b, Handler h) {
        connect(b, &QPushButton::clicked, this,
                [this, b, h] { runHandler([this, b, h] { (this->*h)(b); }); });
    };
    click(Button1, &TForm1::Button1Click);
    click(Button2, &TForm1::Button2Click);
    click(Button3, &TForm1::Button3Click);
    click(Button4, &TForm1::Button4Click);
    click(Button5, &TForm1::Button5Click);
    // activated: the user's picks only, never a selection set by code.
    connect(ComboBox1, &QComboBox::activated, this,
            [this] { runHandler([this] { ComboBox1Change(ComboBox1); }); });
    for (std::size_t i = 0; i < cams::kSlotCount; ++i) {
        QLineEdit *field = rows_[i].newDecimal;
        // textChanged, not textEdited: Load and Import set texts too, and the
        // handler must run inside their setText.
        connect(field, &QLineEdit::textChanged, this, [this, field, h = kChangeHandlers[i]] {
            runHandler([this, field, h] { (this->*h)(field); });
        });
        field->installEventFilter(this);
        rows_[i].newHex->installEventFilter(this);
    }
    // Every box, for files dragged over it (a box that already has the
    // filter for keys gets it only once).
    for (QLineEdit *box : content_->findChildren<QLineEdit *>())
        box->installEventFilter(this);
}

void TForm1::runHandler(const std::function<void()> &handler) noexcept {
    const auto showFileNotices = [this] {
        while (!fileNotices_.isEmpty())
            dialogs_->message(fileNotices_.takeFirst());
    };
    try {
        try {
            handler();
        } catch (const std::exception &e) {
            showFileNotices();
            dialogs_->error(QString::fromStdString(cams::failureText(e)));
        } catch (...) {
            showFileNotices();
            dialogs_->error(QStringLiteral("Непредвиденная ошибка."));
        }
        showFileNotices();
    } catch (...) {
        // A box that cannot be shown must still not cross the event loop.
    }
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
    // Files dragged over a box are the window's to take or refuse, as
    // anywhere else on it; plain text still drops into the box.
    const QEvent::Type type = event->type();
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) &&
        qobject_cast<QLineEdit *>(watched)) {
        auto *drag = static_cast<QDropEvent *>(event);
        if (drag->mimeData() && drag->mimeData()->hasUrls()) {
            if (type == QEvent::Drop)
                dropEvent(drag);
            else
                answerDrag(*drag);
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        for (const SlotRow &row : rows_) {
            if (watched != row.newDecimal || isShortcutOrNavigation(key))
                continue;
            bool dropped = false;
            for (QChar ch : key->text()) {
                runHandler([&] { Edit12KeyPress(watched, ch); });
                dropped = dropped || ch.isNull();
            }
            return dropped;
        }
    } else if (event->type() == QEvent::InputMethod) {
        // Text committed by an input method (dead keys, compose) never
        // arrives as a key press: the same filter applies to it.
        auto *ime = static_cast<QInputMethodEvent *>(event);
        for (const SlotRow &row : rows_) {
            if (watched != row.newDecimal || ime->commitString().isEmpty())
                continue;
            QString kept;
            for (QChar ch : ime->commitString()) {
                runHandler([&] { Edit12KeyPress(watched, ch); });
                if (!ch.isNull())
                    kept += ch;
            }
            if (kept != ime->commitString())
                ime->setCommitString(kept, ime->replacementStart(), ime->replacementLength());
        }
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        for (std::size_t i = 0; i < cams::kSlotCount; ++i)
            if (watched == rows_[i].newHex)
                runHandler([&] { (this->*kDblClickHandlers[i])(watched); });
        // Qt's own word selection still happens.
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange)
        decimalSeparator_ = readDecimalSeparator();
    QWidget::changeEvent(event);
}

void TForm1::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    (Button1->isEnabled() ? static_cast<QWidget *>(Button1) : Edit1)->setFocus();
    placeWithReportedFrame();
}

// The window manager reports its frame some time after the window is shown
// (on X11 with _NET_FRAME_EXTENTS); the moves and resizes it makes then are
// the first moments the frame can be read.
void TForm1::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    placeWithReportedFrame();
}

void TForm1::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeWithReportedFrame();
}

// The outer size counts the frame; a window manager adds one around us.
// Placed once more by the same rule as soon as the frame is known, and
// never again: later moves are the user's.
void TForm1::placeWithReportedFrame() {
    if (!shownOnce_ || frameApplied_ || !isVisible())
        return;
    QWindow *w = windowHandle();
    if (!w || w->frameMargins().isNull())
        return;
    frameApplied_ = true;
    placeOnScreen(w->frameMargins());
}

// The designed outer frame, 606 x 525 at 349, 195, on the screen that holds
// that place; moved, and shrunk if it must be, to fit that screen's free
// area. A smaller window scrolls.
void TForm1::placeOnScreen(const QMargins &frame) {
    const QRect designed(349, 195, 606, 525);
    QScreen *screen = QGuiApplication::screenAt(designed.topLeft());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect();
    // Qt hands over the window manager's frame in whole pixels of the
    // scaled screen, rounded: at a fractional scale (1.25, 1.5) the real
    // frame may reach a pixel further than it says. A pixel of room on each
    // side keeps all of it on the screen.
    if (!frame.isNull() && screen &&
        screen->devicePixelRatio() != std::floor(screen->devicePixelRatio()))
        area.adjust(1, 1, -1, -1);
    const QRect outer = cams::fitFrame(designed, area);
    move(outer.topLeft()); // the frame's place, before show and after
    resize(outer.size().shrunkBy(frame));
}

QString TForm1::readDecimalSeparator() {
    const QString point = systemDecimalPoint();
    return point.isEmpty() ? QStringLiteral(".") : point;
}

// ---------------------------------------------------------------------------
// Camera file location

namespace {
QString camerasTxt(const QString &startupDirectory) {
    return QDir(startupDirectory).filePath(QStringLiteral("Cameras.txt"));
}

// A path from the file layer (or a line of Cameras.txt) as text: the
// reverse of cams::filePathBytes, UTF-8 on Windows.
QString pathText(const std::string &bytes) {
#ifdef _WIN32
    return QString::fromStdString(bytes);
#else
    return QFile::decodeName(QByteArray::fromStdString(bytes));
#endif
}
} // namespace

void TForm1::setAvailable() {
    Label19->setText(QStringLiteral("Cameras.bin доступен"));
    QPalette palette = Label19->palette();
    palette.setColor(QPalette::WindowText, kAvailableColour);
    Label19->setPalette(palette);
}

QString TForm1::chosenCameraFile() const { return Cameras->currentText(); }

void TForm1::FormCreate(QObject *) {
    if (startFolder_ == StartFolder::UserConfig) {
        // Made before anything is read from it; if it cannot be, the box
        // says why and Browse will fail to remember, never write elsewhere.
        const std::string folder = cams::userConfigFolder("camedit");
        startupDirectory_ = pathText(folder);
        cams::makeFolders(folder, 0700);
    } else {
        startupDirectory_ = QDir::currentPath();
    }
    const QString remembered = camerasTxt(startupDirectory_);
    if (!cams::fileExists(cams::filePathBytes(remembered)))
        return;
    for (const std::string &line : cams::readLineFile(remembered))
        Cameras->addItem(pathText(line));
    if (Cameras->count() > 0)
        Cameras->setCurrentIndex(0);
    if (cams::fileExists(cams::filePathBytes(chosenCameraFile()))) {
        setAvailable();
        Button1->setEnabled(true);
    }
}

void TForm1::Button3Click(QObject *) {
    const std::optional<QString> chosen = dialogs_->openCameraFile();
    if (!chosen)
        return;
    takeCameraFile(*chosen);
}

// What Browse does with the path it returned; a dropped camera file and
// one named on the command line are taken the same way.
void TForm1::takeCameraFile(const QString &chosen) {
    // Cameras.txt holds the path as one line; a line break would split it.
    if (!cams::storableLine(cams::filePathBytes(chosen)))
        throw std::runtime_error(
            QStringLiteral("Путь «%1» содержит перевод строки: его нельзя запомнить в Cameras.txt. "
                           "Переименуйте папку или файл и выберите его снова.")
                .arg(chosen)
                .toStdString());
    Cameras->clear();
    Cameras->addItem(chosen);
    Cameras->setCurrentIndex(0);
    if (cams::fileExists(cams::filePathBytes(chosen))) {
        setAvailable();
        cams::writeLineFile(camerasTxt(startupDirectory_),
                            {cams::filePathBytes(chosen)});
        Button1->setEnabled(true);
    } else {
        dialogs_->message(QStringLiteral("Не удалось найти Cameras.bin"));
        Button1->setEnabled(false);
    }
}

void TForm1::openCommandLineFile(const QString &path) {
    runHandler([this, path] {
        // Browse returns absolute paths; so does a file manager. A path
        // typed in a terminal is the terminal's folder's.
        const QUrl url(path);
        const QString local =
            url.isLocalFile() && path.startsWith(QLatin1String("file:")) ? url.toLocalFile() : path;
        const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(local));
        // The desktop entry opens presets too (xdg-open, a file manager's
        // "Open with"): one is imported, as a dropped one is.
        if (cams::isPresetName(absolute))
            importPresetFile(absolute);
        else
            takeCameraFile(absolute);
    });
}

// ---------------------------------------------------------------------------
// Load and Write

// A Load through a big file shows how far it got, keeps the window painting
// and can be cancelled; a quick one shows nothing.
class TForm1::LoadProgress {
public:
    explicit LoadProgress(QWidget *window) : window_(window) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        clock_.start();
    }
    ~LoadProgress() { finish(); }
    LoadProgress(const LoadProgress &) = delete;
    LoadProgress &operator=(const LoadProgress &) = delete;

    bool operator()(std::int64_t done, std::int64_t total) {
        if (!dialog_) {
            if (clock_.elapsed() < progressDelayMs)
                return true;
            dialog_ =
                std::make_unique<QProgressDialog>(QStringLiteral("Поиск записи камеры в файле…"),
                                                  QStringLiteral("Отмена"), 0, kSteps, window_);
            dialog_->setWindowTitle(cams::applicationTitle());
            dialog_->setFont(window_->font()); // as the window's boxes are
            dialog_->setWindowModality(Qt::WindowModal);
            dialog_->setMinimumDuration(0);
            dialog_->setAutoClose(false);
            dialog_->setAutoReset(false);
        }
        const int step = total > 0 ? int(std::min<std::int64_t>(done, total) * kSteps / total) : 0;
        dialog_->setValue(step); // a modal progress dialog processes events here
        return !dialog_->wasCanceled();
    }

    // The search is over: the progress box goes and the cursor is the
    // user's again, before any box about the Load is shown.
    void finish() {
        dialog_.reset();
        if (std::exchange(cursorSet_, false))
            QApplication::restoreOverrideCursor();
    }

private:
    static constexpr int kSteps = 1000;
    QWidget *window_;
    QElapsedTimer clock_;
    std::unique_ptr<QProgressDialog> dialog_;
    bool cursorSet_ = true;
};

namespace {

// Who keeps Load from the file, named as camedit-cli names it, as a further
// sentence of the refusal; empty when that cannot be told.
std::string busyHolderText(const std::string &path) {
    const std::optional<cams::LockHolder> holder = cams::lockHolder(path);
    if (!holder)
        return {};
    const QString pid = QString::number(holder->pid);
    QString text;
    if (holder->name == "camedit")
        text = QStringLiteral("Его держит другое окно редактора camedit (процесс %1): нажмите там "
                              "«Записать изменения» или закройте окно.")
                   .arg(pid);
    else if (holder->name == "camedit-cli")
        text = QStringLiteral("С ним работает команда camedit-cli (процесс %1).").arg(pid);
    else if (!holder->name.empty())
        text = QStringLiteral("Его держит программа «%1» (процесс %2).")
                   .arg(QString::fromStdString(holder->name), pid);
    else
        text = QStringLiteral("Его держит процесс %1.").arg(pid);
    return (QStringLiteral(".\n") + text).toStdString();
}

} // namespace

void TForm1::setLoadOffered(bool offered) {
    Button1->setEnabled(offered);
    Button2->setEnabled(!offered);
}

void TForm1::Button1Click(QObject *) {
    const cams::PendingLoad pending = cams::CameraSession::prepareLoad(
        cams::filePathBytes(chosenCameraFile()), Edit2->text().toStdString());
    setLoadOffered(false);
    LoadProgress progress(this);
    std::optional<cams::RecordTexts> texts;
    // An interrupted write put right by the open is told, whatever the Load
    // does next, once the progress box has gone.
    const auto tellRecovery = [this, &progress] {
        progress.finish();
        if (const std::optional<std::string> &notice = session_.recoveryNotice())
            dialogs_->message(QString::fromStdString(*notice));
    };
    try {
        texts = session_.load(pending, Edit1->text().toStdString(), std::ref(progress));
    } catch (const cams::FileBusy &e) {
        tellRecovery();
        throw cams::FileBusy(e.what() + busyHolderText(pending.path));
    } catch (...) {
        tellRecovery();
        throw;
    }
    tellRecovery();
    if (!texts)
        return;
    for (std::size_t i = 0; i < cams::kSlotCount; ++i) {
        const QString decimal = QString::fromStdString((*texts)[i].decimal);
        const QString hex = QString::fromStdString((*texts)[i].hex);
        rows_[i].originalDecimal->setText(decimal);
        rows_[i].newDecimal->setText(decimal);
        rows_[i].originalHex->setText(hex);
        rows_[i].newHex->setText(hex);
    }
}

void TForm1::Button2Click(QObject *) {
    std::array<std::string, cams::kSlotCount> hexTexts;
    for (std::size_t i = 0; i < cams::kSlotCount; ++i)
        hexTexts[i] = rows_[i].newHex->text().toStdString();
    cams::PendingWrite pending;
    try {
        pending = session_.prepareWrite(hexTexts);
    } catch (const cams::NothingToWrite &) {
        setLoadOffered(true);
        throw;
    }
    setLoadOffered(true);
    session_.write(pending);
    if (const std::optional<std::string> &notice = session_.historyNotice())
        fileNotices_ << QString::fromStdString(*notice);
}

// ---------------------------------------------------------------------------
// Value editor

void TForm1::decimalChanged(std::size_t row) {
    const QString text = rows_[row].newDecimal->text();
    if (text.isEmpty())
        return;
    rows_[row].newHex->setText(QString::fromStdString(cams::decimalToHex(text.toStdString())));
}

void TForm1::hexDoubleClicked(std::size_t row) {
    const QString text = rows_[row].newDecimal->text();
    rows_[row].newHex->setText(QString::fromStdString(cams::decimalToHex(text.toStdString())));
}

void TForm1::Edit12Change(QObject *) { decimalChanged(0); }
void TForm1::Edit14Change(QObject *) { decimalChanged(1); }
void TForm1::Edit16Change(QObject *) { decimalChanged(2); }
void TForm1::Edit24Change(QObject *) { decimalChanged(3); }
void TForm1::Edit26Change(QObject *) { decimalChanged(4); }
void TForm1::Edit28Change(QObject *) { decimalChanged(5); }
void TForm1::Edit36Change(QObject *) { decimalChanged(6); }
void TForm1::Edit38Change(QObject *) { decimalChanged(7); }
void TForm1::Edit40Change(QObject *) { decimalChanged(8); }

void TForm1::Edit4DblClick(QObject *) { hexDoubleClicked(0); }
void TForm1::Edit6DblClick(QObject *) { hexDoubleClicked(1); }
void TForm1::Edit8DblClick(QObject *) { hexDoubleClicked(2); }
void TForm1::Edit18DblClick(QObject *) { hexDoubleClicked(3); }
void TForm1::Edit20DblClick(QObject *) { hexDoubleClicked(4); }
void TForm1::Edit22DblClick(QObject *) { hexDoubleClicked(5); }
void TForm1::Edit30DblClick(QObject *) { hexDoubleClicked(6); }
void TForm1::Edit32DblClick(QObject *) { hexDoubleClicked(7); }
void TForm1::Edit34DblClick(QObject *) { hexDoubleClicked(8); }

void TForm1::Edit12KeyPress(QObject *, QChar &Key) {
    if (!cams::keyPasses(Key.unicode(), decimalSeparator_.at(0).unicode()))
        Key = QChar(0);
}

// ---------------------------------------------------------------------------
// Vehicle catalogue

void TForm1::ComboBox1Change(QObject *) {
    ComboBox2.ItemIndex = ComboBox1->currentIndex();
    Edit1->setText(ComboBox2.Text());
}

// ---------------------------------------------------------------------------
// Presets

void TForm1::Button5Click(QObject *) {
    const std::optional<QString> path = dialogs_->savePreset();
    if (!path)
        return;
    ListBox1.clear();
    std::array<std::string, cams::kPresetLines> texts;
    for (std::size_t i = 0; i < cams::kSlotCount; ++i) {
        ListBox1.push_back(rows_[i].newDecimal->text().toStdString());
        texts[i] = ListBox1.back();
    }
    cams::exportPreset(*path, texts);
}

void TForm1::Button4Click(QObject *) {
    const std::optional<QString> path = dialogs_->openPreset();
    if (!path)
        return;
    importPresetFile(*path);
}

// What Import does with the file it returned; a dropped preset is taken the
// same way.
void TForm1::importPresetFile(const QString &path) {
    ListBox1.clear();
    ListBox1 = cams::importPreset(path);
    for (std::size_t i = 0; i < cams::kSlotCount; ++i)
        rows_[i].newDecimal->setText(QString::fromStdString(cams::presetLine(ListBox1, i)));
}

// ---------------------------------------------------------------------------
// Files dropped on the window

// A drop the window would take now: what Import or Browse would do with the
// file is wanted only while that button could be clicked. A drop that will
// be refused with a box is taken while either could, so the box can say why.
bool TForm1::dropWanted(const QDropEvent &event) const {
    const QMimeData *data = event.mimeData();
    if (!data || !data->hasUrls())
        return false;
    switch (cams::classifyDrop(data->urls()).kind) {
    case cams::DroppedFiles::Kind::Preset:
        return Button4->isEnabled();
    case cams::DroppedFiles::Kind::CameraFile:
        return Button3->isEnabled();
    case cams::DroppedFiles::Kind::Refused:
        return Button3->isEnabled() || Button4->isEnabled();
    }
    return false;
}

// Accepts a drag the window wants, as a copy: the file manager must never
// take a drop here for a move and delete the user's file. Otherwise the
// drag is refused and the cursor says so.
bool TForm1::answerDrag(QDropEvent &event) const {
    if (dropWanted(event)) {
        for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
            if (event.possibleActions() & action) {
                event.setDropAction(action);
                event.accept();
                return true;
            }
        }
    }
    event.setDropAction(Qt::IgnoreAction);
    event.ignore();
    return false;
}

void TForm1::dragEnterEvent(QDragEnterEvent *event) { answerDrag(*event); }

void TForm1::dragMoveEvent(QDragMoveEvent *event) { answerDrag(*event); }

void TForm1::dropEvent(QDropEvent *event) {
    if (!answerDrag(*event))
        return;
    // The work, and any box it shows, comes once the drop is over: the file
    // manager waits for the drop's answer until this event returns.
    QMetaObject::invokeMethod(
        this,
        [this, urls = event->mimeData()->urls()] {
            runHandler([this, &urls] { FormDragDrop(this, urls); });
        },
        Qt::QueuedConnection);
}

void TForm1::FormDragDrop(QObject *, const QList<QUrl> &Urls) {
    const cams::DroppedFiles dropped = cams::classifyDrop(Urls);
    switch (dropped.kind) {
    case cams::DroppedFiles::Kind::Preset:
        importPresetFile(dropped.path);
        return;
    case cams::DroppedFiles::Kind::CameraFile:
        takeCameraFile(dropped.path);
        return;
    case cams::DroppedFiles::Kind::Refused:
        throw std::runtime_error(dropped.refusal.toStdString());
    }
}
