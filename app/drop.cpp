/*
 * Sorts dropped URLs by count, locality, folder and name, stopping at the first test that settles
 * the answer. The window asks while a drag hovers and again once it lands, so classifying must
 * stay quick and free of side effects.
 */
#include "drop.h"

#include "fileerror.h"
#include "linefile.h"

#include <QFile>
#include <QFileInfo>

namespace cams {

namespace {

const QString kWhatToDrop =
    QStringLiteral("Перетащите в окно один файл: Cameras.bin или пресет .cameras.");

DroppedFiles refused(const QString &why) {
    return {DroppedFiles::Kind::Refused, {}, why + QLatin1Char(' ') + kWhatToDrop};
}

} // namespace

// The command line uses this test too, so both routes agree on what gets imported.
bool isPresetName(const QString &path) {
    return QFileInfo(path).fileName().endsWith(QLatin1String(".cameras"), Qt::CaseInsensitive);
}

DroppedFiles classifyDrop(const QList<QUrl> &urls) {
    if (urls.isEmpty())
        return refused(QStringLiteral("Перетащенное не является файлом."));
    if (urls.size() > 1)
        return refused(QStringLiteral("Перетащено файлов: %1.").arg(urls.size()));
    const QUrl &url = urls.front();
    if (!url.isLocalFile())
        return refused(QStringLiteral("«%1» — не файл на этом компьютере.")
                           .arg(url.toDisplayString(QUrl::PreferLocalFile)));
    const QString path = url.toLocalFile();
    // Tested before the name, so a folder called "x.cameras" is refused, not imported.
    if (isFolder(cams::filePathBytes(path)))
        return refused(QStringLiteral("«%1» — это папка.").arg(path));
    if (isPresetName(path))
        return {DroppedFiles::Kind::Preset, path, {}};
    return {DroppedFiles::Kind::CameraFile, path, {}};
}

} // namespace cams
