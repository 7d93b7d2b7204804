/*
 * Turns the words of a command line into vehicles, and vehicles into the records a camera file
 * holds for them. resolveVehicle tries a word as an ID and then as a whole catalogue name, and
 * otherwise throws a UsageError that carries suggestions from closestNames. locateIn looks all
 * vehicles up in one search and returns one Found for each, in the order given. withRecords and
 * catalogueRecords then separate the readable records from the missing and unreadable ones, and
 * either report or refuse the latter. A vehicle with an empty name is one the catalogue does not
 * know, and texts fall back to its ID.
 */
#include "vehicles.h"

#include "arguments.h"
#include "catalogue.h"
#include "changes.h"
#include "command.h"
#include "console.h"
#include "fileerror.h"
#include "numbertext.h"

#include <algorithm>
#include <stdexcept>

namespace cams::cli {

namespace {

constexpr qsizetype kMaxSuggestions = 5;

// Blanks at the end of a catalogue name would make a typed whole name compare unequal; leading
// ones are left alone.
QString withoutTrailingBlanks(QString text) {
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    return text;
}

QString catalogueName(const cams::Vehicle &v) { return qtext(v.name); }

// Keeps the name exactly as the catalogue has it, trailing blanks included; shownName strips them
// for display.
Vehicle fromCatalogue(const cams::Vehicle &v) {
    return {catalogueName(v), readIntegerOrThrow(v.cameraId)};
}

QString nameList(const QStringList &names) { return names.join(QStringLiteral(", ")); }

// The catalogue names closest to `wanted` (lower case), best first: names
// that contain it, then names sharing a word with it, then names a few
// typing slips away; at most kMaxSuggestions.
QStringList closestNames(const QString &wanted) {
    struct Candidate {
        int kind;
        qsizetype distance;
        qsizetype order;
        QString name;
    };
    const QStringList words = wanted.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<Candidate> candidates;
    qsizetype order = 0;
    for (const cams::Vehicle &v : kVehicles) {
        const QString name = withoutTrailingBlanks(catalogueName(v));
        const QString lower = name.toLower();
        const qsizetype distance = editDistance(wanted, lower);
        // 3 means no resemblance, and such names are dropped below. The tolerance for typing slips
        // grows with the word: up to 11 characters allow a distance of 2, 12 allow 3, 20 allow 5.
        int kind = 3;
        // An empty `wanted` is contained in every name, so the whole catalogue qualifies here and
        // the distance alone ranks it.
        if (lower.contains(wanted))
            kind = 0;
        else if (std::any_of(words.begin(), words.end(), [&](const QString &w) {
                     // A shared word must match whole, and single characters do not count, or they
                     // would tie unrelated names together.
                     return w.size() >= 2 &&
                            lower.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(w);
                 }))
            kind = 1;
        else if (distance <= std::max<qsizetype>(2, wanted.size() / 4))
            kind = 2;
        if (kind < 3)
            candidates.push_back({kind, distance, order, name});
        // Counts skipped names as well, so it is the catalogue position. As the last sort key it
        // settles ties, which std::sort by itself would leave in no fixed order.
        ++order;
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return std::tie(a.kind, a.distance, a.order) < std::tie(b.kind, b.distance, b.order);
    });
    QStringList names;
    for (const Candidate &c : candidates)
        if (names.size() < kMaxSuggestions)
            names << c.name;
    return names;
}

} // namespace

QString Vehicle::shownName() const { return withoutTrailingBlanks(name); }

// Gives "name (ID 102)", or "ID 102" without a name. Both arguments go into one arg call, so a
// "%2" inside a name is not taken for a placeholder.
QString Vehicle::label() const {
    const QString id = QStringLiteral("ID %1").arg(this->id);
    return name.isEmpty() ? id : QStringLiteral("%1 (%2)").arg(shownName(), id);
}

namespace {

// The camera file names a record by its camera ID alone, which is all it
// knows ("Запись камеры 102 найдена …"); the catalogue adds the name. An ID
// the catalogue does not know keeps the number.
QString withVehicleName(const QString &text, const Vehicle &vehicle) {
    // The blank after the number is part of the prefix: without it, ID 10 would also match a text
    // about camera 102.
    const QString byId = QStringLiteral("Запись камеры %1 ").arg(vehicle.id);
    if (vehicle.name.isEmpty() || !text.startsWith(byId))
        return text;
    return QStringLiteral("Запись камеры %1 ").arg(vehicle.label()) + text.mid(byId.size());
}

} // namespace

QString Found::namedError() const { return withVehicleName(error, vehicle); }

QString Found::namedReason() const { return withVehicleName(reason, vehicle); }

std::vector<Vehicle> catalogueVehicles() {
    std::vector<Vehicle> all;
    for (const cams::Vehicle &v : kVehicles)
        all.push_back(fromCatalogue(v));
    return all;
}

Vehicle resolveVehicle(const QString &argument) {
    const QString wanted = trimmedWord(argument);
    // A word that reads as an integer is taken as an ID and never compared with names.
    if (hasIntegerForm(wanted.toStdString())) {
        // The range of 0 to 65535 makes the narrowing to 32 bits lossless.
        const auto id =
            std::int32_t(integerArgument(wanted, 0, 0xFFFF, QStringLiteral("ID камеры")));
        for (const cams::Vehicle &v : kVehicles)
            if (readIntegerOrThrow(v.cameraId) == id)
                return fromCatalogue(v);
        // An ID outside the catalogue is no error: its record can still be looked up, just without
        // a name.
        return {QString(), id};
    }

    // Affects the wording of the refusal alone. With a single containing name the message says
    // there is no such vehicle, and that name appears among the suggestions.
    qsizetype containing = 0;
    for (const cams::Vehicle &v : kVehicles) {
        const QString name = withoutTrailingBlanks(catalogueName(v));
        // Case is ignored, and the first match in catalogue order wins.
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return fromCatalogue(v);
        // Every name contains the empty string, so an empty argument would otherwise count as
        // matching several vehicles.
        if (!wanted.isEmpty() && name.contains(wanted, Qt::CaseInsensitive))
            ++containing;
    }
    // Only a whole name picks a vehicle: a script must never write into a
    // record its author did not name. Anything else is answered with the
    // names it may have meant.
    QString message = containing > 1
                          ? QStringLiteral("Название «%1» подходит к нескольким машинам.")
                          : QStringLiteral("Машины «%1» нет в каталоге.");
    // Filled in before the suggestions are appended, so that nothing in their text can be mistaken
    // for a placeholder.
    message = message.arg(wanted);
    const QStringList suggestions = closestNames(wanted.toLower());
    if (suggestions.isEmpty())
        message += QStringLiteral(" Все названия и ID показывает команда list.");
    else
        message += QStringLiteral(" Может быть: %1.").arg(nameList(suggestions));
    throw UsageError(message);
}

// Vehicles keep the order of their first mention. Repeats are found by ID, so a vehicle given once
// by name and once by ID appears once.
std::vector<Vehicle> resolveVehicles(const QStringList &arguments) {
    std::vector<Vehicle> vehicles;
    for (const QString &a : arguments) {
        const Vehicle v = resolveVehicle(a);
        bool seen = false;
        for (const Vehicle &w : vehicles)
            seen = seen || w.id == v.id;
        if (!seen)
            vehicles.push_back(v);
    }
    return vehicles;
}

// The first `files` arguments are paths; what follows them names vehicles.
std::vector<Vehicle> VehicleArguments::vehicles() const {
    return named() ? resolveVehicles(args.mid(files)) : catalogueVehicles();
}

// Once both checks pass, no names means the whole catalogue, either through --all or because the
// command permits leaving the vehicles out.
VehicleArguments vehicleArguments(const Invocation &call, qsizetype files, NoVehicleNamed none) {
    VehicleArguments result{call.positional(files, -1), files};
    if (call.isSet(QStringLiteral("all")) && result.named())
        throw UsageError(QStringLiteral("С --all машины не указываются."));
    if (none == NoVehicleNamed::Refused && !call.isSet(QStringLiteral("all")) && !result.named())
        throw UsageError(QStringLiteral("Укажите машины или --all."));
    return result;
}

namespace {

// The first record of every vehicle; with `catalogue`, the catalogue's
// records are searched in the same pass (and not returned).
std::vector<Found> locateIn(CameraFile &file, const std::vector<Vehicle> &vehicles,
                            std::int32_t baseOffset, FurtherRecords further, bool catalogue) {
    // The requested IDs come first, so that result k belongs to vehicle k; catalogue IDs go behind
    // them, leaving out those already listed.
    std::vector<std::int32_t> ids;
    for (const Vehicle &v : vehicles)
        ids.push_back(v.id);
    if (catalogue)
        for (const Vehicle &v : catalogueVehicles())
            if (std::find(ids.begin(), ids.end(), v.id) == ids.end())
                ids.push_back(v.id);
    // Handed to the search by reference, so that it reports to this one object instead of a copy.
    Progress progress(QStringLiteral("Поиск записей"));
    const std::vector<LocateResult> results =
        file.locateEach(ids, baseOffset, std::ref(progress), further);
    std::vector<Found> found;
    // Runs over the requested vehicles, which leaves out the results of the added catalogue IDs.
    for (std::size_t k = 0; k < vehicles.size(); ++k)
        found.push_back({vehicles[k], results[k].record, results[k].marker,
                         QString::fromStdString(results[k].error),
                         QString::fromStdString(results[k].reason), results[k].further});
    return found;
}

} // namespace

std::vector<Found> readRecords(const Invocation &call, const QString &path,
                               const std::vector<Vehicle> &vehicles, std::int32_t baseOffset,
                               FurtherRecords further) {
    CameraFile file = call.openCameraFile(path, Access::ReadOnly);
    return locateIn(file, vehicles, baseOffset, further, false);
}

std::vector<Found> locate(CameraFile &file, const std::vector<Vehicle> &vehicles,
                          std::int32_t baseOffset, FurtherRecords further) {
    // The checks before a write (or a dry run) keep every catalogue record
    // whole and take their markers from this search: found in the same
    // pass, the file is not searched again.
    return locateIn(file, vehicles, baseOffset, further, true);
}

void reportDuplicates(const std::vector<Found> &found, const QString &cameraFile) {
    for (const Found &f : found) {
        if (f.duplicates.empty())
            continue;
        QStringList positions;
        for (const std::int64_t at : f.duplicates)
            positions << QString::number(at);
        // Reading the marker relies on further positions being listed just where a first record
        // was found.
        err(QStringLiteral("У машины %1 в файле %2 не одна запись: используется первая (позиция "
                           "%3), ещё записи на позициях %4.")
                .arg(f.vehicle.label(), quotedArgument(cameraFile))
                .arg(*f.marker)
                .arg(positions.join(QStringLiteral(", "))));
    }
}

// Tests the marker and not the record, so a record that was found but cannot be read still counts.
// An empty list gives true.
bool noRecordAtAll(const std::vector<Found> &found) {
    return std::none_of(found.begin(), found.end(), [](const Found &f) { return f.marker; });
}

QString noRecordText(const QString &cameraFile) {
    return QStringLiteral("Ни у одной машины каталога нет записи в файле %1: это точно файл камер?")
        .arg(quotedArgument(cameraFile));
}

// Tells two failures apart: no marker anywhere suggests a wrong file, while markers without one
// readable record mean there is nothing to work on. In the second case withRecords has already
// reported each vehicle it skipped.
std::vector<Found> catalogueRecords(const std::vector<Found> &found, const QString &cameraFile) {
    if (noRecordAtAll(found))
        throw std::runtime_error(noRecordText(cameraFile).toStdString());
    std::vector<Found> kept = withRecords(found, cameraFile, false);
    if (kept.empty())
        throw std::runtime_error(
            QStringLiteral("В файле %1 нет ни одной записи, значения которой можно прочитать: "
                           "делать нечего.")
                .arg(quotedArgument(cameraFile))
                .toStdString());
    return kept;
}

// Keeps the order of `found`. With `required` a vehicle without a usable record refuses the whole
// batch, unreadable ones being handled before missing ones; without it they are reported and left
// out.
std::vector<Found> withRecords(const std::vector<Found> &found, const QString &cameraFile,
                               bool required) {
    std::vector<Found> kept;
    QStringList missing;
    QStringList unreadable;
    for (const Found &f : found) {
        if (f.record)
            kept.push_back(f);
        else if (f.unreadable())
            unreadable << f.namedError();
        else
            missing << f.vehicle.label();
    }
    const QString path = quotedArgument(cameraFile);
    if (required && !unreadable.isEmpty())
        refuseBatch(unreadable);
    if (required && !missing.isEmpty())
        throw std::runtime_error(
            QStringLiteral("В файле %1 нет записи камеры: %2. Ничего не записано.")
                .arg(path, nameList(missing))
                .toStdString());
    // With `required`, missing vehicles have already thrown above, so this reports the ones merely
    // skipped.
    if (!missing.isEmpty())
        err(QStringLiteral("В файле %1 нет записи камеры у этих машин, они пропущены:\n  %2")
                .arg(path, missing.join(QStringLiteral("\n  "))));
    for (const QString &e : unreadable)
        err(e + QStringLiteral(" Машина пропущена."));
    return kept;
}

} // namespace cams::cli
