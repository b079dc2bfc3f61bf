#pragma once

// A tab's long workflow on a worker thread of its own, reporting to the GUI thread through
// queued signals and stoppable through a cancel flag.

#include "core/job_types.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>

#include <functional>
#include <memory>

namespace kvs {

// Emitted on the worker thread. Connect with a receiver or context object that lives on the
// GUI thread (a lambda connected without one would run on the worker).
class JobSignals : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void log(const QString& text);
    void progress(int percent, const QString& text);
    void run_progress(const kvs::RunProgress& run); // where a run stands inside its step
    void written(const QString& path);              // an output the run finished
    void failed(const QString& text);
    void finished(const QVariant& result); // invalid QVariant: nothing
};

class TabJob
{
    // Outlives the job object while its thread still runs (see ~TabJob).
    std::shared_ptr<CancelFlag> m_cancel;

public:
    // `job_name` is the workflow function's name; the worker thread is called "KVS-{name}".
    TabJob(JobFn job_fn, QString job_name);
    // Never waits: a thread still running keeps its signals object and deletes itself and it
    // once it has ended.
    ~TabJob();

    TabJob(const TabJob&) = delete;
    TabJob& operator=(const TabJob&) = delete;

    const JobFn fn;
    const QString name;
    CancelFlag& cancel;
    JobSignals* const signals; // lives on the GUI thread
    QThread* thread() const;   // nullptr before the first start

    bool running() const;
    void start();
    void stop(); // sets the flag and returns at once

private:
    QThread* m_thread = nullptr;
    std::unique_ptr<JobSignals> m_signals;
};

} // namespace kvs
