#pragma once

// Records a job's four signals on the GUI thread, as a tab receives them. (QSignalSpy
// records on the emitting thread, which for a job is the worker.)

#include "ui/jobs.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

namespace kvs::test {

struct JobRecorder
{
    QStringList events; // "log:{text}", "progress:{percent}:{text}", "failed:{first line}",
                        // "finished:{result}" or "finished:nothing", in the order received
    QStringList logs;
    QStringList failures;
    QList<QVariant> results;
    bool all_on_gui_thread = true;
    QObject context; // on the GUI thread: makes every connection queued

    void attach(JobSignals* signals);

    // Handles events until `count` jobs have finished, or 15 s have passed.
    bool wait_finished(int count = 1);
};

} // namespace kvs::test
