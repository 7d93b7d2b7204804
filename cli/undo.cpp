/*
 * Takes history entries back by turning them into slot patches and handing these to applyChangeSet
 * as one set. runUndo judges the file's history, lets chosenEntries pick the entries, refuses
 * those the file no longer holds, and has reversal fold the rest into at most one patch per slot
 * of a record. The entries travel as pointers into the FileHistory, which therefore has to outlive
 * them. They must reach reversal newest first, since it follows each slot backwards in time.
 */
#include "arguments.h"
#include "changes.h"
#include "commands.h"
#include "console.h"
#include "options.h"
#include "patchset.h"
#include "vehicles.h"
#include "writelog.h"

#include <QCommandLineOption>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <tuple>

namespace cams::cli {

namespace {

// The added sentence holds because every call comes before applyChangeSet is entered.
[[noreturn]] void fail(const QString &text) {
    throw std::runtime_error((text + QStringLiteral(" Ничего не записано.")).toStdString());
}

// The entries asked for, newest first: by number, or the newest still in
// the file.
std::vector<const JudgedEntry *> chosenEntries(const FileHistory &h, const QStringList &numbers,
                                               const QString &fileName) {
    // Points into `h.entries`: the history must neither go away nor change while the result is in
    // use.
    std::vector<const JudgedEntry *> chosen;
    if (numbers.isEmpty()) {
        // Entries are stored oldest first, so the walk from the back meets the newest one first
        // and stops at it.
        for (auto it = h.entries.rbegin(); it != h.entries.rend(); ++it)
            if (it->state == history::State::InFile) {
                chosen.push_back(&*it);
                break;
            }
        if (chosen.empty())
            fail(QStringLiteral("В истории записей файла %1 нет записи, которая сейчас в файле: "
                                "отменять нечего.")
                     .arg(fileName));
        return chosen;
    }
    for (const QString &word : numbers) {
        // The lower bound of 1 keeps the conversion to unsigned from changing the value.
        const std::uint64_t n =
            std::uint64_t(integerArgument(word, 1, INT64_MAX, QStringLiteral("Номер записи")));
        const auto it = std::find_if(h.entries.begin(), h.entries.end(),
                                     [n](const JudgedEntry &j) { return j.entry.number == n; });
        if (it == h.entries.end())
            fail(QStringLiteral("В истории записей файла %1 нет записи №%2 (log %1 их "
                                "перечисляет).")
                     .arg(fileName)
                     .arg(n));
        // A number typed twice counts once. Taken twice, the entry would meet its own patches in
        // reversal and be refused as if another entry had come between.
        if (std::find(chosen.begin(), chosen.end(), &*it) == chosen.end())
            chosen.push_back(&*it);
    }
    // The numbers may be typed in any order; reversal needs them descending.
    std::sort(chosen.begin(), chosen.end(), [](const JudgedEntry *x, const JudgedEntry *y) {
        return x->entry.number > y->entry.number;
    });
    return chosen;
}

// The patches that take the entries back, newest first: each slot from the
// value the newest gave it back to the one it had before the oldest.
std::vector<SlotPatch> reversal(const std::vector<const JudgedEntry *> &entries) {
    std::vector<SlotPatch> patches;
    // Maps a slot of a record to the index of its patch. An index stays valid when `patches`
    // grows, a pointer would not.
    std::map<std::tuple<std::int32_t, std::int64_t, std::size_t>, std::size_t> seen;
    for (const JudgedEntry *j : entries)
        for (const history::RecordChange &rc : j->entry.records)
            for (const history::SlotChange &s : rc.changes) {
                // The base belongs to the key, so changes to the same ID at another position in
                // the file are never chained together.
                const auto key = std::tuple(rc.id, rc.base, std::size_t(s.slot));
                if (const auto it = seen.find(key); it != seen.end()) {
                    SlotPatch &later = patches[it->second];
                    // Each older entry must end at the value the newer one started from. With
                    // entry 7 changing 100 to 120 and entry 9 changing 120 to 150, the patch 150
                    // to 120 becomes 150 to 100. Had an entry 8 made it 130 in between, 130 would
                    // not equal 120 and the undo is refused.
                    if (later.b != s.after)
                        fail(QStringLiteral("Записи №%1 и %2 нельзя отменить вместе: между ними "
                                            "слот %3 машины %4 менялся другой записью.")
                                 .arg(j->entry.number)
                                 .arg(later.where, qtext(kSlots[s.slot].name),
                                      later.vehicle.label()));
                    later.b = s.before;
                    continue;
                }
                // Taken before the push, the size is the index the new patch gets.
                seen.emplace(key, patches.size());
                // The patch runs backwards: it expects the value the entry wrote and puts back the
                // one before it. The ID passes through resolveVehicle as text to gain its
                // catalogue name, and the last field is the distance from the record's marker to
                // its base.
                patches.push_back({resolveVehicle(QString::number(rc.id)), s.slot, s.after,
                                   s.before, QStringLiteral("№%1").arg(j->entry.number),
                                   std::int32_t(rc.base - rc.marker)});
            }
    return patches;
}

int runUndo(const Invocation &call) {
    const QStringList args = call.positional(1, -1);
    call.refuseTogether(QStringLiteral("json"), QStringLiteral("csv"));
    PatchOptions options;
    options.dryRun = call.isSet(QStringLiteral("dry-run"));
    options.json = call.isSet(QStringLiteral("json"));
    options.csv = call.isSet(QStringLiteral("csv"));
    options.prefer = preferOption(call.parser());
    const QString &path = args[0];
    const QString fileName = quotedArgument(path);
    // A dry run asks for read access alone, so it does not need a writable file.
    CameraFile file =
        call.openCameraFile(path, options.dryRun ? Access::ReadOnly : Access::ReadWrite);
    const FileHistory h = fileHistory(file);
    const std::vector<const JudgedEntry *> entries = chosenEntries(h, args.mid(1), fileName);

    QStringList numbers;
    // One entry that cannot be taken back refuses the whole undo. These tests matter for entries
    // given by number, as the default choice is already known to be in the file.
    for (const JudgedEntry *j : entries) {
        numbers << QString::number(j->entry.number);
        if (j->state == history::State::NotInFile)
            fail(QStringLiteral("Записи №%1 нет в файле %2: все её слоты хранят прежние "
                                "значения (запись уже отменена или откатана), отменять нечего.")
                     .arg(j->entry.number)
                     .arg(fileName));
        if (j->state == history::State::Replaced)
            fail(QStringLiteral("Записи №%1 нет в файле %2: после неё файл заменён другим "
                                "(другой файл или другая длина), отменять нечего.")
                     .arg(j->entry.number)
                     .arg(fileName));
    }
    // For entries 9 and 7 this reads "записи №9, №7", and the names of the change set and of its
    // sides are built from it.
    const QString what = QStringLiteral("записи №%1").arg(numbers.join(QStringLiteral(", №")));
    options.changesName = QStringLiteral("отмена %1").arg(what);
    options.sides = {fileName, QStringLiteral("до %1").arg(what), what};
    // Set before the change set is applied, so that the write is recorded under this label, such
    // as "undo 9 7".
    file.setHistoryLabel("camedit-cli", ("undo " + numbers.join(QLatin1Char(' '))).toStdString());
    err(QStringLiteral("Отменяется запись №%1.").arg(numbers.join(QStringLiteral(", №"))));
    // The argument is evaluated first, so a refusal in reversal comes before anything is applied.
    return applyChangeSet(file, path, reversal(entries), options);
}

} // namespace

Command undoCommand() {
    return {
        .name = QStringLiteral("undo"),
        .synopsis = QStringLiteral("ФАЙЛ [N...] [--prefer=current|other]"),
        .description = QStringLiteral(
            "Отменить запись из истории (log): вернуть слотам, которые она изменила, прежние "
            "значения, одним пакетом, как patch --reverse. Без N — последнюю запись, которая "
            "ещё в файле. Слот, изменённый позже другой записью, — конфликт: ничего не "
            "записывается, пока не указан --prefer. Отмена — тоже запись в историю: отменить её "
            "значит повторить отменённое."),
        .arguments = {{QStringLiteral("ФАЙЛ"), QStringLiteral("Файл камер (Cameras.bin).")},
                      {QStringLiteral("N"),
                       QStringLiteral("Номер записи в истории, как его показывает log; "
                                      "несколько — отменить их вместе."),
                       QStringLiteral("[N...]")}},
        .options = {dryRunOption(),
                    preferOption(QStringLiteral("Решить каждый конфликт в пользу значения в "
                                                "файле (current) или прежнего значения (other) "
                                                "и записать.")),
                    conflictsJsonOption(), conflictsCsvOption()},
        .execute = &runUndo};
}

} // namespace cams::cli
