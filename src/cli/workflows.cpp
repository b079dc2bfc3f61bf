#include "cli/workflows.h"

#include "tabs/interpolate_pipeline.h"

#include <QFileInfo>

#include <utility>

namespace kvs::cli {

namespace {

[[noreturn]] void _no_paths(const QString& what)
{
    throw UsageError(QStringLiteral("give %1").arg(what));
}

// A workflow whose job takes its settings section as it is.
class SectionCommand : public Command
{
public:
    using Prepare = std::function<std::vector<Job>(const SettingsSection& section, const Request& request)>;

    SectionCommand(std::vector<OptionSpec> extras, Prepare prepare)
        : m_extras(std::move(extras))
        , m_prepare(std::move(prepare))
    {
    }

    std::vector<OptionSpec> options() override { return m_extras; }
    void start(const SettingsSection& section) override { m_section = section; }
    std::vector<Job> prepare(const Request& request) override { return m_prepare(m_section, request); }

private:
    std::vector<OptionSpec> m_extras;
    Prepare m_prepare;
    SettingsSection m_section;
};

// --- interpolate ---------------------------------------------------------------------------

std::vector<Job> _interpolate(const SettingsSection& section, const Request& request)
{
    if (request.paths.isEmpty()) {
        _no_paths(QStringLiteral("a video or a folder of videos"));
    }
    std::vector<Job> jobs;
    for (const QString& path : request.paths) {
        const QString mode = QFileInfo(path).isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
        jobs.push_back([mode, path, section](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) {
            return interpolate::run_pipeline(mode, path, section, cancel, log, progress);
        });
    }
    return jobs;
}

} // namespace

const std::vector<Workflow>& workflows()
{
    static const std::vector<Workflow> table = {
        {QStringLiteral("interpolate"), QStringLiteral("interpolate"),
         QStringLiteral("Retime, re-frame-rate and resize a video or every video of a folder."),
         QStringLiteral("VIDEO|FOLDER..."), QStringLiteral("Videos, or folders of videos, each run in turn."),
         [] { return std::make_unique<SectionCommand>(std::vector<OptionSpec>{}, &_interpolate); }},
    };
    return table;
}

} // namespace kvs::cli
