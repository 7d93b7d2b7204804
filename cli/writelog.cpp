/*
 * Reads the write history kept for an open camera file and pairs each entry with a state judged
 * against the file's present contents. fileHistory takes the path from the open file to find the
 * log and uses the same descriptor for judging; stateText and stateCode then turn a state into
 * words for people or for machine-readable output.
 */
#include "writelog.h"

#include "fileerror.h"
#include "journal.h"
#include "posixfd.h"
#include "syscalls.h"

#include <stdexcept>
#include <system_error>

namespace cams::cli {

FileHistory fileHistory(const CameraFile &file) {
    const std::string folder = userStateFolder();
    if (folder.empty())
        throw std::runtime_error("Историю записей прочитать нельзя: папка состояния пользователя "
                                 "не известна (не заданы XDG_STATE_HOME и HOME).");
    const std::string resolved = resolvedCameraPath(file.path());
    history::Log log;
    try {
        log = history::read(folder, resolved);
    } catch (const std::system_error &e) {
        // Names the log, not the camera file, since that is what failed to read; the judging loop
        // below names the camera file instead.
        throwFileError("Не удалось прочитать историю записей",
                       folder + "/" + history::fileName(resolved), e.code().value());
    }
    if (log.refused)
        throw std::runtime_error(*log.refused + ".");
    FileHistory h;
    h.dropped = log.dropped;
    h.torn = log.torn;
    // Taken once, before the loop, so that every entry is judged against the same file status.
    const sys::Stat st = sys::statOf(file.fd());
    for (history::Entry &e : log.entries) {
        history::State state = history::State::Replaced;
        try {
            state = history::judge(file.fd(), st, e);
        } catch (const std::system_error &error) {
            throwFileError("Не удалось прочитать файл", file.path(), error.code().value());
        }
        // The entry is moved only after judge() has used it, and log.entries is not read again.
        h.entries.push_back({std::move(e), state});
    }
    return h;
}

QString stateText(history::State state) {
    switch (state) {
    case history::State::InFile:
        return QStringLiteral("в файле");
    case history::State::ChangedLater:
        return QStringLiteral("изменена позже");
    case history::State::NotInFile:
        return QStringLiteral("нет в файле");
    case history::State::Replaced:
        break;
    }
    // Replaced leaves the switch to return here, so every path yields a text without a default
    // label.
    return QStringLiteral("нет в файле: файл заменён");
}

QString stateCode(history::State state) {
    switch (state) {
    case history::State::InFile:
        return QStringLiteral("in-file");
    case history::State::ChangedLater:
        return QStringLiteral("changed-later");
    case history::State::NotInFile:
        return QStringLiteral("not-in-file");
    case history::State::Replaced:
        break;
    }
    return QStringLiteral("file-replaced");
}

} // namespace cams::cli
