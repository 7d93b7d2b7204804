#include "vehicles.h"

#include "catalogue.h"
#include "command.h"
#include "console.h"
#include "fileerror.h"
#include "numbertext.h"

#include <QFile>

#include <stdexcept>

namespace cams::cli {

namespace {

QString withoutTrailingBlanks(QString text) {
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    return text;
}

QString catalogueName(const cams::Vehicle &v) { return qtext(v.name); }

Vehicle fromCatalogue(const cams::Vehicle &v) {
    return {catalogueName(v), readIntegerOrThrow(v.cameraId)};
}

QString nameList(const QStringList &names) { return names.join(QStringLiteral(", ")); }

} // namespace

QString Vehicle::shownName() const { return withoutTrailingBlanks(name); }

QString Vehicle::label() const {
    const QString id = QStringLiteral("ID %1").arg(this->id);
    return name.isEmpty() ? id : QStringLiteral("%1 (%2)").arg(shownName(), id);
}

std::vector<Vehicle> catalogueVehicles() {
    std::vector<Vehicle> all;
    for (const cams::Vehicle &v : kVehicles)
        all.push_back(fromCatalogue(v));
    return all;
}

Vehicle resolveVehicle(const QString &argument) {
    if (const std::optional<std::int32_t> id = readInteger(argument.toStdString())) {
        if (*id < 0 || *id > 0xFFFF)
            throw UsageError(QStringLiteral("ID камеры %1 вне пределов от 0 до 65535.").arg(*id));
        for (const cams::Vehicle &v : kVehicles)
            if (readIntegerOrThrow(v.cameraId) == *id)
                return fromCatalogue(v);
        return {QString(), *id};
    }

    const QString wanted = withoutTrailingBlanks(argument);
    QStringList containing;
    for (const cams::Vehicle &v : kVehicles) {
        const QString name = withoutTrailingBlanks(catalogueName(v));
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return fromCatalogue(v);
        if (!wanted.isEmpty() && name.contains(wanted, Qt::CaseInsensitive))
            containing << name;
    }
    // Only a whole name picks a vehicle: a script must never write into a
    // record its author did not name. Part of a name is answered with the
    // names it may have meant.
    if (containing.size() == 1)
        throw UsageError(QStringLiteral("Машины «%1» нет в каталоге. Возможно, имелась в виду %2.")
                             .arg(argument, nameList(containing)));
    if (containing.size() > 1)
        throw UsageError(QStringLiteral("Название «%1» подходит к нескольким машинам: %2.")
                             .arg(argument, nameList(containing)));

    // Nothing contains it whole: offer the names that share a word with it.
    QStringList sharingWord;
    const QStringList words = wanted.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const cams::Vehicle &v : kVehicles) {
        const QString name = withoutTrailingBlanks(catalogueName(v));
        const QStringList nameWords = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &w : words)
            if (w.size() >= 2 && nameWords.contains(w, Qt::CaseInsensitive)) {
                sharingWord << name;
                break;
            }
    }
    QString message = QStringLiteral("Машины «%1» нет в каталоге.").arg(argument);
    if (!sharingWord.isEmpty())
        message += QStringLiteral(" Возможно, имелась в виду одна из этих: %1.")
                       .arg(nameList(sharingWord));
    else
        message += QStringLiteral(" Все названия и ID показывает команда list.");
    throw UsageError(message);
}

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

CameraFile openCameraFile(const QString &path) {
    CameraFile file = CameraFile::open(QFile::encodeName(path).toStdString());
    if (const std::optional<std::string> &notice = file.recoveryNotice())
        err(QString::fromStdString(*notice));
    return file;
}

std::vector<Found> locate(CameraFile &file, const std::vector<Vehicle> &vehicles,
                          std::int32_t baseOffset) {
    std::vector<std::int32_t> ids;
    for (const Vehicle &v : vehicles)
        ids.push_back(v.id);
    Progress progress(QStringLiteral("Поиск записей"));
    const std::vector<std::optional<LocatedRecord>> records =
        file.locateAll(ids, baseOffset, std::ref(progress));
    std::vector<Found> found;
    for (std::size_t k = 0; k < vehicles.size(); ++k)
        found.push_back({vehicles[k], records[k]});
    return found;
}

std::vector<Found> withRecords(const std::vector<Found> &found, const QString &cameraFile,
                               bool required) {
    std::vector<Found> kept;
    QStringList missing;
    for (const Found &f : found) {
        if (f.record)
            kept.push_back(f);
        else
            missing << f.vehicle.label();
    }
    const QString path = QString::fromStdString(quotedPath(cameraFile.toStdString()));
    if (!missing.isEmpty() && required)
        throw std::runtime_error(
            QStringLiteral("В файле %1 нет записи камеры: %2. Ничего не записано.")
                .arg(path, nameList(missing))
                .toStdString());
    if (!missing.isEmpty())
        err(QStringLiteral("В файле %1 нет записи камеры у этих машин, они пропущены:\n  %2")
                .arg(path, missing.join(QStringLiteral("\n  "))));
    return kept;
}

} // namespace cams::cli
