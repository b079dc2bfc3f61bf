#pragma once

// The shape of a background workflow: what it is called with and what it reports through.
// Plain types only, so media/, imaging/ and the pipelines can take them without widgets.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>

namespace kvs {

// Set on one thread (the GUI), tested on another (the worker).
using CancelFlag = std::atomic<bool>;
using LogFn = std::function<void(const QString& text)>;

// Where the current tool run (or picture batch) stands inside one step of its workflow: the
// page moves its bar from `from_percent` toward `to_percent` by `done / total`, and estimates
// the time left from how fast `done` grows.
struct RunProgress
{
    quint64 run = 0; // one number per run, so a page knows when the next one begins
    QString file;    // what is worked on, as the user knows it (a file name); may be empty
    int index = 0;   // "{index} of {count}" when the workflow has files; 0: none
    int count = 0;
    int from_percent = 0; // the step values before and after this run
    int to_percent = 0;
    double done = 0.0;     // media seconds written, or pictures done
    double total = 0.0;    // of the whole run; 0 when unknown
    qint64 elapsed_ms = 0; // since the run began, measured where it runs

    double fraction() const;
};

// The step progress (a percent and a short text, shown as they come) and, beside it, the
// reports of a run's progress inside its step. Called like a plain function of the step.
class ProgressFn : public std::function<void(int percent, const QString& text)>
{
public:
    using StepFn = std::function<void(int percent, const QString& text)>;
    using RunFn = std::function<void(const RunProgress& run)>;
    using WrittenFn = std::function<void(const QString& path)>;
    using StepFn::StepFn;
    ProgressFn() = default;
    ProgressFn(StepFn step, RunFn run, WrittenFn written = {});

    // A file (or folder) the run has finished writing: the page offers to open its folder.
    void report_written(const QString& path) const;

    // Does nothing where nobody listens (a test that passes a plain function).
    void report_run(const RunProgress& run) const;
    // A meter for one run: called with the fraction done (0..1), it reports `where` with
    // `done` and the time since the meter was made. `where.run` is numbered here
    // (new_run_number).
    std::function<void(double fraction)> run_meter(RunProgress where) const;

private:
    RunFn m_run;
    WrittenFn m_written;
};

// A number no run had before, for RunProgress::run.
quint64 new_run_number();

// The workflow: called with cancel, log and progress; returns its result or raises.
using JobFn = std::function<QVariant(const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress)>;

// The callback itself, or one that does nothing when it is empty (a test may pass none).
LogFn or_nothing(const LogFn& log);
ProgressFn or_nothing(const ProgressFn& progress);

// The end of a batch whose files are independent, when some failed: "{n} written, {m} failed",
// then each failed file on a line of its own.
QString batch_summary(int written, const QStringList& failed);

// Raises CancelledError ("Process cancelled.") when the flag is set.
void throw_if_cancelled(const CancelFlag& cancel);

} // namespace kvs

Q_DECLARE_METATYPE(kvs::RunProgress)
