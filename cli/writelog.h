#pragma once
// The history of writes of one camera file (camfile/history.h) as log and
// undo read it: every entry judged against the values the open file holds
// now, and how each state is named.

#include "camerafile.h"
#include "history.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace cams::cli {

struct JudgedEntry {
    history::Entry entry;
    history::State state = history::State::NotInFile;
};

struct FileHistory {
    std::vector<JudgedEntry> entries; // oldest first
    std::uint64_t dropped = 0;        // the oldest entries no longer kept
    bool torn = false;
};

// The history of the open `file`. Throws std::runtime_error (Russian) when
// it is not to be trusted or cannot be read, or the state folder is unknown.
[[nodiscard]] FileHistory fileHistory(const CameraFile &file);

// "в файле", "изменена позже", "нет в файле", "нет в файле: файл заменён".
[[nodiscard]] QString stateText(history::State state);
// "in-file", "changed-later", "not-in-file", "file-replaced" (--json, --csv).
[[nodiscard]] QString stateCode(history::State state);

} // namespace cams::cli
