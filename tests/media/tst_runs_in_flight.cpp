// Tool runs side by side: how many go at once, their reports in list order, a Stop and a
// failing run (with the fake tool as the child).

#include "media/runs_in_flight.h"

#include "core/errors.h"
#include "media/runner.h"
#include "support/build_paths.h"

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace kvs;

namespace {

// Bounds every Signal wait, so a run that never gets going turns into a failed check instead of a
// hung test. It is well below the 60 seconds that a child of _run_until_stopped sleeps.
constexpr auto DEADLINE = std::chrono::seconds(20);

// Set once, waited for with a deadline.
class Signal
{
public:
    // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
    // notification. Nothing clears it again: a wait that begins after set() returns at once.
    void set()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_set = true;
        }
        m_changed.notify_all();
    }
    // Returns false if DEADLINE passes first; callers must check that where the order of runs
    // matters. The predicate covers spurious wake-ups too.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, DEADLINE, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

// How each run's own thread saw it end, shared between the runs.
class Endings
{
public:
    void add(int index, const QString& how)
    {
        const std::lock_guard lock(m_mutex);
        m_lines << QStringLiteral("%1 %2").arg(index).arg(how);
    }
    // Runs end in no fixed order, so the copy is sorted to make it comparable. The order is that
    // of text, which matches the run numbers as long as they have one digit.
    QStringList sorted()
    {
        const std::lock_guard lock(m_mutex);
        QStringList lines = m_lines;
        lines.sort();
        return lines;
    }

private:
    std::mutex m_mutex;
    QStringList m_lines;
};

// A child that says it has started and then runs until it is stopped.
void _run_until_stopped(RunInFlight& run, Signal& started, Endings& endings)
{
    try {
        // The backslash and r reach the fake tool as two characters; it writes a carriage return
        // for them, which ends the status line so that it is logged while the child sleeps.
        run_process({test::fake_tool(), QStringLiteral("--stderr"), QStringLiteral("frame= 1\\r"),
                     QStringLiteral("--sleep-ms"), QStringLiteral("60000")},
                    {.log =
                         [&](const QString& line) {
                             // The "Running: " line is logged before the child exists, so only a
                             // line written by the child itself counts as started.
                             if (line.startsWith(QLatin1String("frame="))) {
                                 started.set();
                             }
                             run.log(line);
                         },
                     .cancel = run.cancel});
        endings.add(run.index, QStringLiteral("finished"));
    } catch (const CancelledError&) {
        endings.add(run.index, QStringLiteral("stopped"));
        // Passed on so that run_in_flight still sees this run as cancelled, not as finished.
        throw;
    }
}

} // namespace

// Apart from the runs_at_once table, the tests hand run_in_flight a set of lambdas, force an order
// of events with Signals, and compare the collected lists after it has returned.
class TestRunsInFlight : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runs_at_once_data();
    void runs_at_once();
    void reports_keep_list_order_data();
    void reports_keep_list_order();
    void a_run_that_ends_early_frees_its_place();
    void a_failure_stops_the_later_runs();
    void stop_ends_every_run();
};

void TestRunsInFlight::runs_at_once_data()
{
    QTest::addColumn<int>("runs");
    QTest::addColumn<double>("cores_per_run");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<int>("expected");
    const qint64 gib = qint64(1) << 30;
    QTest::newRow("one core each") << 4 << 1.0 << gib << 15 << 20 * gib << 4;
    QTest::newRow("cores are the limit") << 20 << 1.0 << gib << 15 << 20 * gib << 15;
    // 15 cores at 4 each give 3.75, rounded down to 3.
    QTest::newRow("four cores each") << 5 << 4.0 << gib << 15 << 20 * gib << 3;
    // 5 GiB at 2 GiB each leave room for 2, although the cores would allow 8.
    QTest::newRow("memory is the limit") << 8 << 1.0 << 2 * gib << 15 << 5 * gib << 2;
    QTest::newRow("too little memory still runs one") << 4 << 1.0 << 2 * gib << 15 << gib << 1;
    QTest::newRow("more cores each than there are still runs one") << 4 << 4.0 << gib << 2 << 20 * gib << 1;
    // Zero means not known and drops that limit; it does not mean that nothing is free. The same
    // holds for zero cores in the next row.
    QTest::newRow("memory not known") << 4 << 1.0 << gib << 8 << qint64(0) << 4;
    QTest::newRow("cores not known") << 4 << 1.0 << gib << 0 << 20 * gib << 4;
    // 8 cores at 1.5 each give 5.33, so 5 runs.
    QTest::newRow("runs filling each other's waits") << 10 << 1.5 << gib << 8 << 20 * gib << 5;
    QTest::newRow("a share of a core on two cores runs one") << 4 << 1.5 << gib << 2 << 20 * gib << 1;
    // Even for an empty list the result is 1, never 0.
    QTest::newRow("no runs") << 0 << 1.0 << gib << 8 << 20 * gib << 1;
}

void TestRunsInFlight::runs_at_once()
{
    QFETCH(int, runs);
    QFETCH(double, cores_per_run);
    QFETCH(qint64, bytes);
    QFETCH(int, cores);
    QFETCH(qint64, available);
    QFETCH(int, expected);
    QCOMPARE(kvs::runs_at_once(runs, cores_per_run, bytes, cores, available), expected);
    limit_runs_at_once(1);
    QCOMPARE(kvs::runs_at_once(runs, cores_per_run, bytes, cores, available), 1);
    // Zero lifts the limit, which outlasts the call: left at 1, it would spoil the next rows.
    limit_runs_at_once(0);
}

void TestRunsInFlight::reports_keep_list_order_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("at_once");
    QTest::newRow("one at a time") << 4 << 1;
    QTest::newRow("two at once") << 4 << 2;
    QTest::newRow("all at once") << 4 << 4;
    QTest::newRow("more room than runs") << 3 << 8;
}

void TestRunsInFlight::reports_keep_list_order()
{
    QFETCH(int, count);
    QFETCH(int, at_once);
    // Within the first runs that go together each waits for the next to end, so the runs end in
    // the reverse of their order (and could not end at all one after the other).
    const int together = std::min(count, at_once);
    // Sized once and never grown, since a Signal holds a mutex and cannot be moved.
    std::vector<Signal> ended(static_cast<std::size_t>(count));
    std::atomic<bool> waited_in_vain{false};
    // Has no lock of its own: the test relies on log lines, in_turn calls and finish reaching it
    // one at a time.
    QStringList log;
    QStringList expected;
    for (int index = 0; index < count; ++index) {
        expected << QStringLiteral("start %1").arg(index)
                 << QStringLiteral("Running: %1 --stderr").arg(test::fake_tool())
                 << QStringLiteral("frame= %1").arg(index) << QStringLiteral("progress %1").arg(index)
                 << QStringLiteral("finish %1").arg(index);
    }
    const RunSteps steps{
        .start = [](RunInFlight& run) { run.log(QStringLiteral("start %1").arg(run.index)); },
        .run =
            [&](RunInFlight& run) {
                // With 4 runs at once, run 3 ends first, then 2, 1 and 0. With 4 runs and 2 places
                // only run 0 waits, for run 1.
                if (run.index + 1 < together && !ended[std::size_t(run.index + 1)].wait()) {
                    waited_in_vain = true;
                }
                run_process({test::fake_tool(), QStringLiteral("--stderr"),
                             QStringLiteral("frame= %1\\r").arg(run.index)},
                            {.log = run.log, .cancel = run.cancel});
                // The index is copied because the call may come after this run has returned.
                // in_turn must not block until the turn comes: run 3 would then wait for run 0,
                // which is itself waiting for the later ones.
                run.in_turn([&log, index = run.index] { log << QStringLiteral("progress %1").arg(index); });
                ended[std::size_t(run.index)].set();
            },
        .finish =
            [&](int index, const std::exception_ptr& error) {
                QVERIFY(!error);
                log << QStringLiteral("finish %1").arg(index);
            },
    };
    const CancelFlag cancel{false};
    run_in_flight(count, at_once, steps, cancel, [&](const QString& line) {
        // Keeps the first three words, "Running:", the tool and "--stderr", and so drops the
        // quoted frame argument.
        log << (line.startsWith(QLatin1String("Running: ")) ? line.section(QLatin1Char(' '), 0, 2) : line);
    });
    QVERIFY(!waited_in_vain);
    QCOMPARE(log, expected);
}

void TestRunsInFlight::a_run_that_ends_early_frees_its_place()
{
    // Two places: run 1 ends at once while run 0 goes on until run 2 has started, which it
    // could not if the next run waited for the earliest to end.
    Signal third_started;
    std::atomic<bool> waited_in_vain{false};
    QStringList finished;
    const RunSteps steps{
        .start = {},
        .run =
            [&](RunInFlight& run) {
                // Run 1 matches neither branch and returns at once, which frees the place that run
                // 2 needs.
                if (run.index == 0 && !third_started.wait()) {
                    waited_in_vain = true;
                } else if (run.index == 2) {
                    third_started.set();
                }
            },
        .finish =
            [&](int index, const std::exception_ptr& error) {
                QVERIFY(!error);
                finished << QString::number(index);
            },
    };
    const CancelFlag cancel{false};
    run_in_flight(3, 2, steps, cancel, {});
    QVERIFY(!waited_in_vain);
    // Run 1 ended before run 0 but is still reported after it.
    QCOMPARE(finished, (QStringList{"0", "1", "2"}));
}

void TestRunsInFlight::a_failure_stops_the_later_runs()
{
    // Run 1 fails once runs 2 and 3 have their children going; run 4 starts as run 0 is
    // reported, run 5 never.
    std::vector<Signal> started(6);
    Endings endings;
    QStringList begun;
    QStringList finished;
    QStringList log;
    const RunSteps steps{
        .start = [&](RunInFlight& run) { begun << QString::number(run.index); },
        .run =
            [&](RunInFlight& run) {
                if (run.index == 0) {
                    run.log(QStringLiteral("zero done"));
                } else if (run.index == 1) {
                    if (!started[2].wait() || !started[3].wait()) {
                        // A different message from "broken", so the check of the raised text tells
                        // a missed start from the intended failure.
                        throw MediaError(QStringLiteral("the later runs never started"));
                    }
                    run.log(QStringLiteral("one fails"));
                    throw MediaError(QStringLiteral("broken"));
                } else {
                    _run_until_stopped(run, started[std::size_t(run.index)], endings);
                }
            },
        .finish =
            [&](int index, const std::exception_ptr& error) {
                finished << QString::number(index);
                if (error) {
                    // Throwing from finish is what ends the whole call and carries the error to
                    // the caller. The index is noted first, so run 1 counts as reported.
                    std::rethrow_exception(error);
                }
            },
    };
    // Stays false throughout: the later runs are stopped by run_in_flight through run.cancel, not
    // by the caller.
    const CancelFlag cancel{false};
    QString raised;
    try {
        run_in_flight(6, 4, steps, cancel, [&](const QString& line) { log << line; });
    } catch (const MediaError& error) {
        raised = error.message();
    }
    QCOMPARE(raised, QStringLiteral("broken"));
    QCOMPARE(finished, (QStringList{"0", "1"}));
    QCOMPARE(begun, (QStringList{"0", "1", "2", "3", "4"}));
    // Runs 2 to 4 logged lines too, but their turn never came, so those are dropped.
    QCOMPARE(log, (QStringList{"zero done", "one fails"}));
    QCOMPARE(endings.sorted(), (QStringList{"2 stopped", "3 stopped", "4 stopped"}));
}

void TestRunsInFlight::stop_ends_every_run()
{
    std::vector<Signal> started(3);
    Endings endings;
    QStringList finished;
    QStringList log;
    CancelFlag cancel{false};
    std::thread stopper([&] {
        for (Signal& signal : started) {
            // The result is not checked: after a missed deadline the flag is set all the same, so
            // the call below still ends.
            signal.wait();
        }
        cancel = true;
    });
    const RunSteps steps{
        .start = {},
        .run = [&](RunInFlight& run) { _run_until_stopped(run, started[std::size_t(run.index)], endings); },
        .finish = [&](int index, const std::exception_ptr&) { finished << QString::number(index); },
    };
    bool cancelled = false;
    try {
        run_in_flight(3, 3, steps, cancel, [&](const QString& line) { log << line; });
    } catch (const CancelledError&) {
        cancelled = true;
    }
    // Joined before the checks, because a failing check returns early, and destroying a thread
    // that is still joinable terminates the program.
    stopper.join();
    QVERIFY(cancelled);
    // After a Stop no run is reported through finish, not even the first.
    QVERIFY(finished.isEmpty());
    QCOMPARE(endings.sorted(), (QStringList{"0 stopped", "1 stopped", "2 stopped"}));
    // Only the first run's lines had their turn.
    QVERIFY(log.filter(QStringLiteral("Running: ")).size() <= 1);
}

QTEST_MAIN(TestRunsInFlight)
#include "tst_runs_in_flight.moc"
