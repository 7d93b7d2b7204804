/*
 * Carries one camera file from a load to a write. A successful load leaves both the open file and
 * the located record in the session; prepareWrite needs both, and write uses them up, so another
 * write needs a new load. The outcome of the last load is kept so that prepareWrite can tell the
 * user why there is nothing to write.
 */
#include "camerasession.h"

#include "catalogue.h"
#include "fileerror.h"
#include "numbertext.h"

namespace cams {

namespace {

// Every catalogue vehicle's record must stay findable after a Write, named
// as the vehicle list names it: "AC 289 (ID 101)".
KeptRecords catalogueRecords() {
    KeptRecords kept;
    for (const Vehicle &v : kVehicles) {
        std::string_view name = v.name;
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        // An ID text that is no integer throws here, before file.write is entered.
        kept.emplace(readIntegerOrThrow(v.cameraId),
                     std::string(name) + " (ID " + std::string(v.cameraId) + ")");
    }
    return kept;
}

} // namespace

// A missing file is only noted here and makes load throw later; a bad offset throws at once, with
// the session untouched.
PendingLoad CameraSession::prepareLoad(std::string path, std::string_view offsetText) {
    PendingLoad pending;
    pending.exists = fileExists(path);
    pending.baseOffset = readIntegerOrThrow(offsetText);
    pending.path = std::move(path);
    return pending;
}

std::optional<RecordTexts> CameraSession::load(const PendingLoad &pending, std::string_view idText,
                                               const SearchProgress &progress) {
    close();
    recoveryNotice_.reset();
    // Set after close(), which resets it to None, and left at Failed until the search has an
    // answer, so any throw in between counts as a failed load.
    lastLoad_ = LastLoad::Failed;
    if (!pending.exists)
        throwFileError("Не удалось открыть файл камер", pending.path, "файл не найден.");
    file_.emplace(CameraFile::open(pending.path));
    // Taken before the ID text is read, so the notice remains even if that text or the search
    // throws.
    recoveryNotice_ = file_->recoveryNotice();
    const std::int32_t cameraId = readIntegerOrThrow(idText);
    std::optional<LocatedRecord> record;
    try {
        record = file_->locate(cameraId, pending.baseOffset, progress);
    } catch (const SearchCancelled &) {
        // This close() puts the state back to None, so Failed has to be set again.
        close();
        lastLoad_ = LastLoad::Failed;
        throw std::runtime_error("Загрузка прервана: значения не загружены, файл не изменён.");
    }
    if (!record) {
        lastLoad_ = LastLoad::NoRecord;
        return std::nullopt;
    }
    located_ = record;
    lastLoad_ = LastLoad::Found;
    RecordTexts texts;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const SlotValue v = record->values[i];
        texts[i] = {decimalForm(v.low, v.high), hexForm(v.low, v.high)};
    }
    return texts;
}

PendingWrite CameraSession::prepareWrite(const std::array<std::string, kSlotCount> &hexTexts) {
    if (!located_ || !file_) {
        // Copied first because close() clears it and the message depends on it.
        const LastLoad last = lastLoad_;
        close();
        throw NothingToWrite(std::string("Записывать некуда: ") +
                             (last == LastLoad::Failed
                                  ? "загрузка не удалась, значения не загружены."
                              : last == LastLoad::NoRecord ? "запись камеры не найдена."
                                                           : "значения не загружены.") +
                             " Нажмите «Загрузить» и дождитесь, пока значения появятся в таблице.");
    }
    // Every text is checked before anything happens, so a typo leaves the
    // file and the record as they were.
    PendingWrite pending;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        // "010A" gives 266, while "10A" is refused for having three digits.
        const std::optional<std::uint16_t> value = parseSlotHex(hexTexts[i]);
        if (!value)
            throw std::runtime_error("Новое значение HEX «" + shortenedText(hexTexts[i]) + "» (" +
                                     std::string(kSlots[i].title) +
                                     ") должно состоять ровно из четырёх шестнадцатеричных цифр "
                                     "(0–9, A–F). Ничего не записано.");
        pending.values[i] = *value;
    }
    return pending;
}

void CameraSession::write(const PendingWrite &pending) {
    if (!located_ || !file_)
        throw std::logic_error("CameraSession::write without prepareWrite");
    // Record and file move into locals before close() empties the members, so the file object is
    // destroyed on every way out, a throw included.
    const LocatedRecord record = *located_;
    CameraFile file = std::move(*file_);
    close();
    historyNotice_.reset();
    // The history names the window's button, as the user knows the write.
    file.setHistoryLabel("camedit", "Записать изменения");
    file.write(record, pending.values, catalogueRecords());
    // Reached only when the write succeeded; after a throw the notice stays empty.
    historyNotice_ = file.historyNotice();
}

// Leaves both notices alone, so they can still be read once the session is closed.
void CameraSession::close() noexcept {
    lastLoad_ = LastLoad::None;
    file_.reset();
    located_.reset();
}

} // namespace cams
