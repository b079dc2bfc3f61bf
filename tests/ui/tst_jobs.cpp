/*
 * Checks how a TabJob behaves towards the code that starts it: the order and thread of its
 * signals, the name of its worker, the failure text, and what repeated starts, stops and deletion
 * do. Each test wraps a lambda in a job and runs it on a real thread. Where a recorder is used, it
 * is attached before the start and read after wait_finished. State shared while the body runs is
 * atomic; plain variables written by the body are read only after the finished signal has arrived.
 */
#include "core/errors.h"
#include "media/probe.h"
#include "media/runner.h"
#include "platform/platform.h"
#include "support/build_paths.h"
#include "ui/jobs.h"

#include "support/job_recorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <stdexcept>

using namespace kvs;

namespace {

// Waits on the worker side for the GUI thread to flip a flag; the deadline keeps a broken
// test from hanging.
bool _wait_for(const std::atomic<bool>& flag)
{
    QElapsedTimer clock;
    clock.start();
    while (!flag.load()) {
        // The callers ignore the false returned after 10 s, so their bodies simply carry on.
        if (clock.elapsed() > 10000) {
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

} // namespace

class TestJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A failing body still ends with finished, after failed, and carries no result, which the
    // recorder writes as "nothing". A listener can thus rely on finished as the last event in both
    // cases.
    void signals_in_order_data()
    {
        QTest::addColumn<bool>("raises");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("success") << false << QStringList{"log:a", "progress:10:half", "log:b", "finished:done"};
        QTest::newRow("failure") << true
                                 << QStringList{"log:a", "progress:10:half", "log:b", "failed:boom",
                                                "finished:nothing"};
    }

    void signals_in_order()
    {
        QFETCH(bool, raises);
        QFETCH(QStringList, expected);
        TabJob job(
            [raises](const CancelFlag&, const LogFn& log, const ProgressFn& progress) -> QVariant {
                log("a");
                progress(10, "half");
                log("b");
                if (raises) {
                    throw std::runtime_error("boom");
                }
                return QString("done");
            },
            "run_pipeline");
        test::JobRecorder recorder;
        // Attached before the start, since a signal sent earlier than the connection would be
        // lost.
        recorder.attach(job.job_signals());
        QVERIFY(!job.running());
        // There is no thread object until start creates one.
        QVERIFY(job.thread() == nullptr);
        job.start();
        QVERIFY(recorder.wait_finished());
        QCOMPARE(recorder.events, expected);
        QVERIFY(recorder.all_on_gui_thread);
        // Polled and not checked at once, so the test does not depend on the thread having ended
        // by the time finished is handled.
        QTRY_VERIFY_WITH_TIMEOUT(!job.running(), 5000);
    }

    void worker_thread_named_after_workflow()
    {
        // Written on the worker and read here only after finished has arrived, so they need no
        // lock.
        QString qt_name;
        QString os_name;
        QThread* worker = nullptr;
        TabJob job(
            [&](const CancelFlag&, const LogFn&, const ProgressFn&) -> QVariant {
                worker = QThread::currentThread();
                qt_name = worker->objectName();
                os_name = platform::current_thread_name();
                return QVariant();
            },
            "run_pipeline");
        test::JobRecorder recorder;
        recorder.attach(job.job_signals());
        job.start();
        QVERIFY(recorder.wait_finished());
        QVERIFY(worker != QThread::currentThread());
        QCOMPARE(worker, job.thread());
        QCOMPARE(qt_name, QString("KVS-run_pipeline"));
        // The full name has 16 characters, so the system keeps "KVS-run_pipelin" while the Qt
        // object name stays whole.
        QCOMPARE(os_name, QString("KVS-run_pipeline").left(15)); // the kernel keeps 15 bytes
        QVERIFY(!recorder.results.at(0).isValid());
    }

    // What the log panel shows after a failed job: the message, a blank line, then only the
    // program's own frames, demangled and without parameter lists, with file and line.
    void failure_text_is_message_then_own_frames_data()
    {
        // An error of the program's own type brings the trace from where it was thrown. A standard
        // exception has none, so its frames start where the job caught it, in TabJob::start.
        QTest::addColumn<bool>("own_error");
        QTest::addColumn<QString>("in_trace");
        QTest::newRow("our error: where it arose") << true << "  at kvs::get_video_info (probe.cpp:";
        QTest::newRow("other error: where it was caught") << false << "  at kvs::TabJob::start";
    }

    void failure_text_is_message_then_own_frames()
    {
        QFETCH(bool, own_error);
        QFETCH(QString, in_trace);
        const QString missing = QDir(QDir::tempPath()).filePath("kvs-no-such-clip.mp4");
        QString message = "stoi";
        if (own_error) {
            // Probes once on this thread just to learn the message, which keeps its wording out of
            // the test. The job below then fails on the same path.
            try {
                get_video_info(missing);
                QFAIL("a missing clip must not probe");
            } catch (const MediaError& error) {
                message = error.message();
            }
        }
        TabJob job(
            [own_error, missing](const CancelFlag&, const LogFn&, const ProgressFn&) -> QVariant {
                // The call throws for the missing clip, so the standard exception below is reached
                // only in the other row.
                if (own_error) {
                    get_video_info(missing);
                }
                throw std::invalid_argument("stoi");
            },
            "run_pipeline");
        test::JobRecorder recorder;
        recorder.attach(job.job_signals());
        job.start();
        QVERIFY(recorder.wait_finished());
        QCOMPARE(recorder.failures.size(), 1);
        const QString text = recorder.failures.at(0);
        QVERIFY2(text.startsWith(message + "\n\n"), qPrintable(text));
        // Skips the message and the two newlines after it: for "stoi" the frames begin at index 6.
        const QStringList lines = text.mid(message.size() + 2).split('\n');
        QVERIFY2(lines.size() <= SHORT_TRACE_LINES, qPrintable(text));
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString& line) { return line.startsWith(in_trace); }),
                 qPrintable(text));
        // Has to match a whole line. Parentheses in the name are accepted only as "(anonymous
        // namespace)" or "operator()", so "  at kvs::f (a.cpp:12)" matches while "  at kvs::f(int)
        // (a.cpp:12)" does not.
        static const QRegularExpression own_frame(
            R"(\A  at kvs::[^()]*(\(anonymous namespace\)[^()]*|operator\(\)[^()]*)* \([^ ]+:[0-9]+\)\z)");
        for (const QString& line : lines) {
            QVERIFY2(own_frame.match(line).hasMatch(), qPrintable(text));
        }
        QVERIFY(!recorder.results.at(0).isValid());
    }

    void start_while_running_does_nothing()
    {
        // Keeps the first body busy, so that the second start is sure to meet a running job.
        std::atomic<bool> release{false};
        std::atomic<int> calls{0};
        std::atomic<bool> saw_cancel{false};
        TabJob job(
            [&](const CancelFlag& cancel, const LogFn&, const ProgressFn&) -> QVariant {
                ++calls;
                // Read on entry to the body: a job must begin with its cancel flag clear.
                saw_cancel = cancel.load();
                _wait_for(release);
                return QString("ok");
            },
            "run_pipeline");
        test::JobRecorder recorder;
        recorder.attach(job.job_signals());
        job.start();
        QThread* const first = job.thread();
        QVERIFY(job.running());
        job.start();
        // The same thread object shows that the second start replaced nothing; the single call and
        // single result below show that it queued nothing either.
        QCOMPARE(job.thread(), first);
        release = true;
        QVERIFY(recorder.wait_finished());
        QTRY_VERIFY_WITH_TIMEOUT(!job.running(), 5000);
        QCOMPARE(calls.load(), 1);
        QCOMPARE(recorder.results.size(), 1);
        QVERIFY(!saw_cancel.load());
    }

    void stop_between_two_tool_runs()
    {
        TabJob job(
            [](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) -> QVariant {
                run_process({test::fake_tool(), "--exit", "0"}, {.log = log, .cancel = &cancel});
                log("between");
                // Waits for the flag itself, so the second tool run is certain to begin with the
                // cancel already requested.
                _wait_for(cancel);
                run_process({test::fake_tool(), "--sleep-ms", "20000"}, {.log = log, .cancel = &cancel});
                return QString("not stopped");
            },
            "run_pipeline");
        QElapsedTimer since_stop;
        // The context object makes the lambda run in that object's thread and not on the worker
        // that emits the signal, so stop is called from outside the job's body.
        QObject::connect(job.job_signals(), &JobSignals::log, job.job_signals(), [&](const QString& text) {
            if (text == "between") {
                job.stop();
                since_stop.start();
            }
        });
        test::JobRecorder recorder;
        recorder.attach(job.job_signals());
        job.start();
        QVERIFY(recorder.wait_finished());
        // The timer is valid only if the stop was really made; without this check the elapsed time
        // would mean nothing.
        QVERIFY(since_stop.isValid());
        QVERIFY2(since_stop.elapsed() < 1500, qPrintable(QString::number(since_stop.elapsed())));

        QStringList running;
        for (const QString& line : recorder.logs) {
            if (line.startsWith("Running: ")) {
                running << line;
            }
        }
        // The second command is still logged although the flag was set before it, so the
        // cancellation comes out of that run and not from a check between the two.
        QCOMPARE(running.size(), 2);
        QVERIFY(running.at(1).contains("--sleep-ms"));
        QCOMPARE(recorder.failures.size(), 1);
        QVERIFY(recorder.failures.at(0).startsWith("Process cancelled.\n\n"));
    }

    void dropping_a_running_job_neither_waits_nor_aborts()
    {
        std::atomic<bool> release{false};
        // Held by a raw pointer because the test deletes it while its body is still running.
        auto* job = new TabJob(
            [&](const CancelFlag& cancel, const LogFn& log, const ProgressFn&) -> QVariant {
                _wait_for(release);
                log("still here"); // the signals object outlives the job
                return cancel.load() ? QString("cancelled") : QString("ran on");
            },
            "run_pipeline");
        job->start();
        // These become null when their objects are destroyed, which lets the test watch the
        // cleanup after the job itself is gone.
        const QPointer<QThread> thread = job->thread();
        const QPointer<JobSignals> job_signals = job->job_signals();
        QElapsedTimer clock;
        clock.start();
        // The body is still blocked here. A destructor that waited for it would last until
        // _wait_for gives up after 10 s, far over the 500 ms allowed.
        delete job;
        QVERIFY(clock.elapsed() < 500);
        QVERIFY(thread);
        release = true;
        // Also keeps this function's locals alive while the detached body finishes, since the body
        // refers to release. Both objects must go away by themselves once it has returned.
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull() && job_signals.isNull(), 10000);
    }
};

QTEST_MAIN(TestJobs)
#include "tst_jobs.moc"
