/*
 * Runs a workflow on the calling thread and records what it logs, reports, returns or throws. The
 * recording callbacks append each text to the outcome and then let the stop condition set the
 * cancel flag, so the text that triggers a stop is itself recorded. The outcome's methods only
 * filter or reshape these records.
 */
#include "support/workflow.h"

#include "core/errors.h"
#include "ui/job_tab.h"

#include <exception>

namespace kvs::test {

QList<int> WorkflowOutcome::percents() const
{
    QList<int> list;
    for (const QPair<int, QString>& report : progress) {
        list << report.first;
    }
    return list;
}

QStringList WorkflowOutcome::progress_texts() const
{
    QStringList list;
    for (const QPair<int, QString>& report : progress) {
        list << report.second;
    }
    return list;
}

QStringList WorkflowOutcome::progress_lines() const
{
    QStringList list;
    for (const auto& [percent, text] : progress) {
        // The percent goes in first, so a "%1" inside the text is not taken for a placeholder.
        list << QStringLiteral("%1 %2").arg(percent).arg(text);
    }
    return list;
}

QStringList WorkflowOutcome::steps() const
{
    QStringList lines;
    for (const QString& line : log) {
        // A status line such as "frame=  10" is dropped here and is no running line either.
        if (!line.startsWith(QLatin1String("Running: ")) && !line.contains(QLatin1String("frame="))) {
            lines << line;
        }
    }
    return lines;
}

QStringList WorkflowOutcome::running_lines() const
{
    QStringList lines;
    for (const QString& line : log) {
        if (line.startsWith(QLatin1String("Running: "))) {
            lines << line;
        }
    }
    return lines;
}

WorkflowOutcome run_workflow(const JobFn& workflow, const QString& stop_at)
{
    // Without the check for empty, the default `stop_at` would cancel at the first empty text.
    return run_workflow(workflow, [&](const QString& text) { return !stop_at.isEmpty() && text == stop_at; });
}

WorkflowOutcome run_workflow(const JobFn& workflow, const std::function<bool(const QString&)>& stop_when)
{
    WorkflowOutcome outcome;
    CancelFlag cancel{false};
    const auto stop_here = [&](const QString& text) {
        if (stop_when && stop_when(text)) {
            // Setting the flag interrupts nothing: the workflow runs on until it checks the flag
            // itself.
            cancel = true;
        }
    };
    const LogFn log = [&](const QString& line) {
        outcome.log << line;
        stop_here(line);
    };
    // The second callback records reports inside a run; these never reach the stop condition.
    const ProgressFn progress(
        [&](int percent, const QString& text) {
            outcome.progress.append({percent, text});
            stop_here(text);
        },
        [&](const RunProgress& run) { outcome.runs.append(run); });
    // After a throw the value stays invalid, while the log and progress gathered so far are kept.
    try {
        outcome.value = workflow(cancel, log, progress);
        outcome.result = JobTab::result_text(outcome.value);
    } catch (const std::exception& error) {
        outcome.error = error_message(error);
    }
    return outcome;
}

} // namespace kvs::test
