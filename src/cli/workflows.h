#pragma once

// The workflows of the command line, each over the same pipeline and options as its page.

#include "cli/options.h"
#include "core/job_types.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kvs::cli {

// What the command line asked for: the text of every option given (by name, a switch as "true"
// or "false"; a field's is in the options struct already) and the paths.
struct Request
{
    QHash<QString, QString> values;
    QStringList paths;

    bool given(const QString& name) const { return values.contains(name); }
    QString value(const QString& name) const { return values.value(name); }
};

// One unit of work; returns the line the run ends with ("Interpolate complete.").
using Job = std::function<QString(const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress)>;

// One command line being read: made afresh for each run, it holds the options as they fill.
class Command
{
public:
    virtual ~Command() = default;
    // What --help lists beyond the options of every workflow, and what the parser takes.
    virtual std::vector<OptionEntry> options() = 0;
    // The settings to start from (the default document's section, or the --settings file's),
    // before any option is applied. Raises UsageError when they do not read.
    virtual void start(const SettingsSection& section) = 0;
    // The jobs to run in turn; raises UsageError for what the command line got wrong.
    virtual std::vector<Job> prepare(const Request& request) = 0;
};

struct Workflow
{
    QString name;    // "interpolate"
    QString section; // its settings section
    QString summary;
    QString paths_syntax; // "VIDEO|FOLDER..." in the usage line
    QString paths_help;
    std::function<std::unique_ptr<Command>()> make;
};

const std::vector<Workflow>& workflows();

} // namespace kvs::cli
