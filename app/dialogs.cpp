#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace cams {

struct QtDialogs::Remembered {
    QString file;
    QString filter;
};

namespace {

QFileDialog *makeDialog(QWidget *window, const char *name, QFileDialog::AcceptMode mode,
                        const QStringList &filters) {
    auto *dialog = new QFileDialog(window);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setOption(QFileDialog::ReadOnly, false);
    dialog->setAcceptMode(mode);
    // AnyFile: a typed name is returned whether or not the file exists.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(filters);
    dialog->setSizeGripEnabled(true);
    return dialog;
}

} // namespace

QtDialogs::QtDialogs(QWidget *window, QString title)
    : title_(std::move(title)),
      // "*" and not "*.*": on Linux "*.*" would hide files without a dot.
      OpenDialog1(makeDialog(window, "OpenDialog1", QFileDialog::AcceptOpen,
                             {QStringLiteral("*.cameras (*.cameras)"), QStringLiteral("*.* (*)")})),
      OpenDialog2(makeDialog(window, "OpenDialog2", QFileDialog::AcceptOpen,
                             {QStringLiteral("Cameras.bin (Cameras.bin)")})),
      SaveDialog1(makeDialog(window, "SaveDialog1", QFileDialog::AcceptSave,
                             {QStringLiteral("*.cameras (*.cameras)")})),
      import_(std::make_unique<Remembered>()), browse_(std::make_unique<Remembered>()),
      export_(std::make_unique<Remembered>()) {
    SaveDialog1->setDefaultSuffix(QStringLiteral("cameras"));
}

QtDialogs::~QtDialogs() = default;

std::optional<QString> QtDialogs::run(QFileDialog *dialog, Remembered &memory) {
    if (!memory.filter.isEmpty())
        dialog->selectNameFilter(memory.filter);
    dialog->selectFile(memory.file);
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    memory.file = files.first();
    memory.filter = dialog->selectedNameFilter();
    return memory.file;
}

std::optional<QString> QtDialogs::openCameraFile() { return run(OpenDialog2, *browse_); }
std::optional<QString> QtDialogs::openPreset() { return run(OpenDialog1, *import_); }
std::optional<QString> QtDialogs::savePreset() { return run(SaveDialog1, *export_); }

void QtDialogs::message(const QString &text) {
    // No parent: the box is centred on the screen.
    QMessageBox box(QMessageBox::NoIcon, title_, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtDialogs::error(const QString &text) {
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace cams
