#pragma once
// The commands of camedit-cli, one file each.

#include "command.h"

namespace cams::cli {

// show FILE VEHICLE...: marker position and the nine values of each vehicle.
class ShowCommand : public Command {
public:
    QString name() const override { return QStringLiteral("show"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

// list FILE [--csv]: every catalogue vehicle with its record or none.
class ListCommand : public Command {
public:
    QString name() const override { return QStringLiteral("list"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

// set FILE VEHICLE SLOT=VALUE...: new values for some slots of one vehicle.
class SetCommand : public Command {
public:
    QString name() const override { return QStringLiteral("set"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

// apply FILE PRESET (VEHICLE... | --all): a preset into many records.
class ApplyCommand : public Command {
public:
    QString name() const override { return QStringLiteral("apply"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

// export FILE VEHICLE OUT, export FILE --all DIR: records to preset files.
class ExportCommand : public Command {
public:
    QString name() const override { return QStringLiteral("export"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

// restore FILE DIR: every preset export --all wrote, back into its record.
class RestoreCommand : public Command {
public:
    QString name() const override { return QStringLiteral("restore"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

// diff's status with --exit-code when the files differ.
inline constexpr int kDiffers = 3;

// diff A B [VEHICLE... | --all]: the records that differ between two files.
class DiffCommand : public Command {
public:
    QString name() const override { return QStringLiteral("diff"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

// copy FROM TO (VEHICLE... | --all): records' values from one file into another.
class CopyCommand : public Command {
public:
    QString name() const override { return QStringLiteral("copy"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

// merge CURRENT BASE OTHER [VEHICLE... | --all]: what OTHER changed against
// BASE, written into CURRENT.
class MergeCommand : public Command {
public:
    QString name() const override { return QStringLiteral("merge"); }
    QString description() const override;
    QString synopsis() const override;

protected:
    QList<Argument> arguments() const override;
    QList<QCommandLineOption> options() const override;
    int execute(const QCommandLineParser &parser) override;
};

} // namespace cams::cli
