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

// One run of a workflow: a job starts once; the next run is a new job.
class TabJob
{
public:
    // `job_name` is the workflow function's name; the worker thread is called "KVS-{name}".
    TabJob(JobFn job_fn, QString job_name);
    // Never waits: a thread still running keeps its signals object and deletes itself and it
    // once it has ended.
    ~TabJob();

    TabJob(const TabJob&) = delete;
    TabJob& operator=(const TabJob&) = delete;

    JobSignals* job_signals() const { return m_signals.get(); } // lives on the GUI thread
    QThread* thread() const { return m_thread; }                // nullptr before the start

    bool running() const;
    void start(); // once; a later call does nothing
    void stop();  // sets the flag and returns at once
    bool stop_requested() const { return m_cancel->load(); }

private:
    // Outlives the job object while its thread still runs (see ~TabJob).
    std::shared_ptr<CancelFlag> m_cancel;
    const JobFn m_fn;
    const QString m_name;
    std::unique_ptr<JobSignals> m_signals;
    QThread* m_thread = nullptr;
};

} // namespace kvs
