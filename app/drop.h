#pragma once
// What a drop of files on the window means: one preset is imported, one
// other file is taken as the camera file, anything else is refused, and
// why. Only reads the file system.

#include <QList>
#include <QString>
#include <QUrl>

namespace cams {

struct DroppedFiles {
    enum class Kind { Preset, CameraFile, Refused };
    Kind kind = Kind::Refused;
    QString path;    // Preset, CameraFile: the local path
    QString refusal; // Refused: the reason, in Russian, for the box
};

// A file name that ends in ".cameras", in any case: a preset's.
[[nodiscard]] bool isPresetName(const QString &path);

// One local file whose name ends in ".cameras" (any case) is a preset; one
// other local path that is not a folder is the camera file (whether it
// exists is left to Browse's rules); several files, none, a folder or
// anything that is not a local file is refused.
[[nodiscard]] DroppedFiles classifyDrop(const QList<QUrl> &urls);

} // namespace cams
