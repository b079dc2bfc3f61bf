#pragma once

// A workflow run the way its job runs it, but on the test's thread: a plain cancel flag and
// two recording callbacks, so a test can call a pipeline without a window.

#include "core/job_types.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kvs::test {

struct WorkflowOutcome
{
    QVariant value;  // what the workflow returned; invalid after an error
    QString result;  // the value as text (a list joined by ", ")
    QString error;   // the message of what it raised; empty when it returned
    QStringList log; // every log line, in order
    QList<QPair<int, QString>> progress;
};

// Runs `workflow`. When `stop_at` is given, the cancel flag is set as soon as a log line or a
// progress text equal to it arrives, as a Stop pressed at that moment would.
WorkflowOutcome run_workflow(const JobFn& workflow, const QString& stop_at = QString());

} // namespace kvs::test
