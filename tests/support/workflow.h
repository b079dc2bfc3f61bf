#pragma once

// A workflow run the way its job runs it, but on the test's thread: a plain cancel flag and
// two recording callbacks, so a test can call a pipeline without a window.

#include "core/job_types.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace kvs::test {

struct WorkflowOutcome
{
    QVariant value;  // what the workflow returned; invalid after an error
    QString result;  // the value as text (a list joined by ", ")
    QString error;   // the message of what it raised; empty when it returned
    QStringList log; // every log line, in order
    QList<QPair<int, QString>> progress;
    QList<RunProgress> runs; // the reports of runs inside their steps, in order

    QList<int> percents() const;        // the progress percents, in order
    QStringList progress_texts() const; // the progress texts, in order
    QStringList progress_lines() const; // each report as "percent text"
    // The workflow's own log lines: neither the runner's command lines nor ffmpeg's status lines.
    QStringList steps() const;
    QStringList running_lines() const; // the runner's "Running: " command lines
};

// Runs `workflow`. When `stop_at` is given, the cancel flag is set as soon as a log line or a
// progress text equal to it arrives, as a Stop pressed at that moment would.
WorkflowOutcome run_workflow(const JobFn& workflow, const QString& stop_at = QString());
// The same, the flag set as soon as `stop_when` says so of a log line or progress text (it
// sees each of them, also after the flag is set).
WorkflowOutcome run_workflow(const JobFn& workflow, const std::function<bool(const QString&)>& stop_when);

} // namespace kvs::test
