/*
 * Turns each signal of a job into an entry in one shared event list, plus separate lists for logs,
 * failures and results. The handlers run on the thread that owns `context`, so the lists need no
 * lock, and they run only while that thread handles events.
 */
#include "support/job_recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace kvs::test {

void JobRecorder::attach(JobSignals* signals)
{
    // Call attach on the thread that owns `context`; otherwise the thread check in `note` turns
    // false.
    QThread* const gui = QThread::currentThread();
    auto note = [this, gui](const QString& event) {
        all_on_gui_thread = all_on_gui_thread && QThread::currentThread() == gui;
        events << event;
    };
    QObject::connect(signals, &JobSignals::log, &context, [this, note](const QString& text) {
        logs << text;
        note(QStringLiteral("log:") + text);
    });
    QObject::connect(signals, &JobSignals::progress, &context, [note](int percent, const QString& text) {
        note(QStringLiteral("progress:%1:%2").arg(percent).arg(text));
    });
    QObject::connect(signals, &JobSignals::failed, &context, [this, note](const QString& text) {
        failures << text;
        // Only the first line goes into `events`; `failures` keeps the full text.
        note(QStringLiteral("failed:") + text.section(QLatin1Char('\n'), 0, 0));
    });
    QObject::connect(signals, &JobSignals::finished, &context, [this, note](const QVariant& result) {
        results << result;
        note(result.isValid() ? QStringLiteral("finished:") + result.toString() : QStringLiteral("finished:nothing"));
    });
}

// The count covers all results since the recorder was made: after one finished job, waiting for
// the next takes a count of 2. A failure alone doesn't count.
bool JobRecorder::wait_finished(int count)
{
    QElapsedTimer clock;
    clock.start();
    while (results.size() < count && clock.elapsed() < 15000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return results.size() >= count;
}

} // namespace kvs::test
