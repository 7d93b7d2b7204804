#include "dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace cams {

struct QtDialogs::Chooser {
    Chooser(const char *name, QFileDialog::AcceptMode mode, QStringList filters,
            QString defaultSuffix = {})
        : name(name), mode(mode), filters(std::move(filters)),
          defaultSuffix(std::move(defaultSuffix)) {}

    const char *name;
    QFileDialog::AcceptMode mode;
    QStringList filters;
    QString defaultSuffix;
    QFileDialog *dialog = nullptr; // built on first use; the window owns it
    QString file;                  // the name chosen last
    QString filter;                // the filter chosen last
};

namespace {

// "3 байта", "4,88 кБ": Qt's own Russian byte count reads "3 байты" for
// every number, so bytes get their plural here.
QString sizeText(qint64 bytes) {
    const QLocale locale;
    if (bytes >= 1024)
        return locale.formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
    const qint64 lastTwo = bytes % 100;
    const qint64 last = bytes % 10;
    const bool few = last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14);
    return locale.toString(bytes) + (few ? QStringLiteral(" байта") : QStringLiteral(" байт"));
}

// The words Qt's Russian translation lacks (context QAbstractFileIconProvider:
// "Drive", "Folder", "Shortcut", "Unknown"). A file keeps Qt's text: its
// MIME type's comment, already in the display language.
QString typeText(const QFileInfo &info, const QVariant &qtText) {
    if (info.isRoot())
        return QStringLiteral("Диск");
    if (info.isFile())
        return qtText.toString();
    if (info.isDir())
        return QStringLiteral("Папка");
    if (info.isSymLink())
        return QStringLiteral("Ссылка");
    return QStringLiteral("Неизвестно");
}

// Qt's file model writes sizes and dates in the system's locale and folder
// types in English; the dialog shows them in the display locale, QLocale(),
// which start-up makes Russian.
class DisplayLocaleColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
        case 1:
            return files->isDir(source) ? QString() : sizeText(files->size(source));
        case 2:
            return typeText(files->fileInfo(source), files->data(source, role));
        case 3:
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }
};

// The name box's completion list is a window of its own. Enter accepts the
// dialog without closing it, and a folder the dialog was still reading when
// Enter came reopens it for the text typed; either way it would stand over
// the main window after the dialog has gone and swallow the next click.
// With the typed text forgotten, nothing is left for it to reopen on; the
// box sets the text again when the user next types.
void closeCompletionLists(QFileDialog &dialog) {
    for (QCompleter *completer : dialog.findChildren<QCompleter *>()) {
        completer->popup()->hide();
        completer->setCompletionPrefix(QString());
    }
}

// `text` with every digit replaced by the digit widest in `metrics`, so that
// a sample date or size is as wide as any the view can show.
QString withWidestDigits(QString text, const QFontMetrics &metrics) {
    QChar widest = u'0';
    for (char16_t d = u'1'; d <= u'9'; ++d)
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widest))
            widest = QChar(d);
    for (QChar &c : text)
        if (c.isDigit())
            c = widest;
    return text;
}

// The side bar may take more than its hint said (on Windows it lists the
// drives): once the dialog is laid out for showing, it is widened by what
// the view still lacks for its columns and their scroll bar, within the
// screen.
class SideBarRoom final : public QObject {
public:
    SideBarRoom(QDialog *dialog, QTreeView *view) : QObject(dialog), view_(view) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = static_cast<QWidget *>(watched);
        const int lacking =
            view_->header()->length() +
            view_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view_) -
            view_->viewport()->width();
        if (lacking > 0) {
            int width = dialog->width() + lacking;
            if (const QScreen *screen = dialog->screen())
                width = std::min(width, screen->availableGeometry().width());
            dialog->resize(width, dialog->height());
        }
        return false;
    }

private:
    QTreeView *view_;
};

// Qt sizes the detail view's columns for English words and dates
// ("10/29/81 02:02PM") and the dialog for its own size hint: the Russian
// headers and dates came out cut ("Да...ния", "29.12.2...6"). Each column
// is widened to its header and its widest text in the view's font, and the
// dialog by as much, within the screen.
void fitColumns(QFileDialog &dialog) {
    auto *view = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return;
    QHeaderView *header = view->header();
    const QFontMetrics metrics(view->font());
    // The room a row's text leaves on each side (QCommonStyle's item text margin).
    const int margins =
        2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const QDateTime late(QDate(2026, 12, 29), QTime(23, 58));
    // Per column: none for names, the widest sizes (bytes, then the
    // largest unit's count), the words typeText gives, and a date.
    const QStringList widest[] = {
        {},
        {sizeText(1023), sizeText(qint64(1023) << 30)},
        {QStringLiteral("Диск"), QStringLiteral("Папка"), QStringLiteral("Ссылка"),
         QStringLiteral("Неизвестно")},
        {QLocale().toString(late, QLocale::ShortFormat)},
    };
    int added = 0;
    for (int column = 1; column < header->count() && column < 4; ++column) {
        int wanted = header->sectionSizeHint(column);
        for (const QString &text : widest[column])
            wanted = std::max(wanted, metrics.horizontalAdvance(withWidestDigits(text, metrics)) +
                                          margins + 2);
        if (wanted > header->sectionSize(column)) {
            added += wanted - header->sectionSize(column);
            header->resizeSection(column, wanted);
        }
    }
    // The rows' scroll bar takes its width from the columns once a folder
    // holds more than fit.
    added += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    QSize size = dialog.size().expandedTo(dialog.sizeHint());
    size.rwidth() += added;
    if (const QScreen *screen = dialog.screen())
        size.setWidth(std::min(size.width(), screen->availableGeometry().width()));
    dialog.resize(size);
    dialog.installEventFilter(new SideBarRoom(&dialog, view));
}

#ifdef _WIN32
// Qt's file dialog keeps its history, folders and columns for every Qt
// program of the user in the registry (HKCU\Software\QtProject), which no
// settings path moves. What the registry held before the first dialog is
// put back once each dialog is gone: the editor leaves nothing there.
class QtSettingsKept {
public:
    static void keepBefore(QFileDialog &dialog) {
        static QtSettingsKept kept;
        QObject::connect(&dialog, &QObject::destroyed, [] { kept.putBack(); });
    }

private:
    // Taken once the first dialog exists: making one only reads.
    QtSettingsKept()
        : existed_(!QSettings(kQtProject, QSettings::NativeFormat).allKeys().isEmpty()) {
        QSettings group(kFileDialog, QSettings::NativeFormat);
        for (const QString &key : group.allKeys())
            values_.insert(key, group.value(key));
    }
    void putBack() const {
        if (!existed_) {
            QSettings(kQtProject, QSettings::NativeFormat).remove(QString());
            return;
        }
        QSettings group(kFileDialog, QSettings::NativeFormat);
        group.remove(QString());
        for (auto it = values_.cbegin(); it != values_.cend(); ++it)
            group.setValue(it.key(), it.value());
    }

    static inline const QString kQtProject =
        QStringLiteral("HKEY_CURRENT_USER\\Software\\QtProject");
    static inline const QString kFileDialog =
        kQtProject + QStringLiteral("\\OrganizationDefaults\\FileDialog");
    bool existed_;
    QMap<QString, QVariant> values_;
};
#endif

} // namespace

QtDialogs::QtDialogs(QWidget *window, QString title)
    : window_(window), title_(std::move(title)),
      // "*" and not "*.*": on Linux "*.*" would hide files without a dot.
      import_(std::make_unique<Chooser>(
          "OpenDialog1", QFileDialog::AcceptOpen,
          QStringList{QStringLiteral("*.cameras (*.cameras)"), QStringLiteral("*.* (*)")})),
      browse_(std::make_unique<Chooser>("OpenDialog2", QFileDialog::AcceptOpen,
                                        QStringList{QStringLiteral("Cameras.bin (Cameras.bin)")})),
      export_(std::make_unique<Chooser>("SaveDialog1", QFileDialog::AcceptSave,
                                        QStringList{QStringLiteral("*.cameras (*.cameras)")},
                                        QStringLiteral("cameras"))) {}

QtDialogs::~QtDialogs() = default;

std::optional<QString> QtDialogs::run(Chooser &chooser) {
    if (!chooser.dialog) {
        auto *dialog = new QFileDialog(window_);
#ifdef _WIN32
        QtSettingsKept::keepBefore(*dialog);
#endif
        dialog->setObjectName(QString::fromLatin1(chooser.name));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setOption(QFileDialog::HideNameFilterDetails);
        dialog->setOption(QFileDialog::ReadOnly, false);
        dialog->setProxyModel(new DisplayLocaleColumns(dialog));
        dialog->setAcceptMode(chooser.mode);
        // AnyFile: a typed name is returned whether or not the file exists.
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilters(chooser.filters);
        dialog->setDefaultSuffix(chooser.defaultSuffix);
        dialog->setSizeGripEnabled(true);
        fitColumns(*dialog);
        chooser.dialog = dialog;
    }
    QFileDialog *dialog = chooser.dialog;
    if (!chooser.filter.isEmpty())
        dialog->selectNameFilter(chooser.filter);
    dialog->selectFile(chooser.file);
    const int result = dialog->exec();
    closeCompletionLists(*dialog);
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    chooser.file = files.first();
    chooser.filter = dialog->selectedNameFilter();
    return chooser.file;
}

std::optional<QString> QtDialogs::openCameraFile() { return run(*browse_); }
std::optional<QString> QtDialogs::openPreset() { return run(*import_); }
std::optional<QString> QtDialogs::savePreset() { return run(*export_); }

// A box belongs to the window: parented, Qt centres it over the window
// rather than the screen; a window of its own would not inherit the
// window's font, so it is given it.
void QtDialogs::box(int icon, const QString &text) {
    QMessageBox box(QMessageBox::Icon(icon), title_, text, QMessageBox::Ok, window_);
    if (window_)
        box.setFont(window_->font());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtDialogs::message(const QString &text) { box(QMessageBox::NoIcon, text); }

void QtDialogs::error(const QString &text) { box(QMessageBox::Critical, text); }

} // namespace cams
