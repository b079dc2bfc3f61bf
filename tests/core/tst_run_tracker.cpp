/*
 * Checks how RunTracker turns progress reports into a bar value, a status line and an estimate of
 * the seconds left. The two table tests call functions that need no tracker, while the others feed
 * one tracker a series of reports whose order matters, because the estimate builds on earlier
 * reports of the same run number. Elapsed time is handed over inside each report, so no test has
 * to wait.
 */
#include "core/run_tracker.h"

#include <QtTest>

using namespace kvs;

namespace {

// A report for the second of three files, whose share of the bar runs from 33 to 66. Tests vary
// only the run number, the position, the time and the total.
RunProgress _run(quint64 number, double done, qint64 ms, double total = 100.0)
{
    RunProgress run;
    run.run = number;
    run.file = "clip.mp4";
    run.index = 2;
    run.count = 3;
    run.from_percent = 33;
    run.to_percent = 66;
    run.done = done;
    run.total = total;
    run.elapsed_ms = ms;
    return run;
}

} // namespace

class TestRunTracker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bar_between_step_values_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("bar");
        QTest::addColumn<int>("shown"); // -1: the bar stays
        QTest::newRow("start of the run: the step's own value stays") << 0 << 100 << 0.0 << 0 << -1;
        QTest::newRow("halfway through a single run") << 0 << 100 << 0.5 << 0 << 50;
        // 33 + 33 * 0.999 is 65.97, cut to 65. Rounding would show 66 before the step is finished.
        QTest::newRow("truncated, never past the next step value") << 33 << 66 << 0.999 << 33 << 65;
        QTest::newRow("the whole run reaches the next step value") << 33 << 66 << 1.0 << 40 << 66;
        // 33 + 3.3 gives 36, which lies behind the 50 already shown, so there is no new value.
        QTest::newRow("behind the bar: never backwards") << 33 << 66 << 0.1 << 50 << -1;
        QTest::newRow("a reset bar stays reset at the first report") << 0 << 100 << 0.0 << -1 << -1;
        // 90 + 10 * 0.25 is 92.5, cut to 92.
        QTest::newRow("final clips from 90") << 90 << 100 << 0.25 << 90 << 92;
    }

    void bar_between_step_values()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(double, fraction);
        QFETCH(int, bar);
        QFETCH(int, shown);
        RunProgress run;
        run.from_percent = from;
        run.to_percent = to;
        // A total other than 1 or 100 makes the division of done by total count.
        run.total = 20.0;
        run.done = fraction * 20.0;
        QCOMPARE(RunTracker::bar_value(run, bar).value_or(-1), shown);
    }

    void time_left_text_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("almost done") << 0.4 << "about 5 s left";
        // Below a minute the time goes up to a multiple of five, so 58 becomes 60 and reads as a
        // minute.
        QTest::newRow("up to the next five seconds") << 41.0 << "about 45 s left";
        QTest::newRow("just under a minute") << 58.0 << "about 1 min left";
        // From a minute on it goes to the nearest ten seconds: 201 gives 200, and 182 gives 180
        // with no seconds part.
        QTest::newRow("minutes and ten seconds") << 201.0 << "about 3 min 20 s left";
        QTest::newRow("whole minutes") << 182.0 << "about 3 min left";
        QTest::newRow("beyond ten minutes: minutes only") << 1490.0 << "about 25 min left";
        QTest::newRow("hours") << 3900.0 << "about 1 h 5 min left";
        // 7190 s is 119.8 minutes, rounded to 120, so the minutes part drops out.
        QTest::newRow("whole hours") << 7190.0 << "about 2 h left";
    }

    void time_left_text()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        // The qualifier is needed because this test method has the same name and would hide the
        // function.
        QCOMPARE(kvs::time_left_text(seconds), text);
    }

    // Media seconds per second measured from the run's first report; shown once 3 s are
    // measured.
    void time_left_after_three_seconds()
    {
        RunTracker tracker;
        QVERIFY(tracker.update(_run(1, 0.0, 200)));
        QCOMPARE(tracker.text(), QString("clip.mp4 \u2014 2 of 3"));
        // Reports from 700 to 2700 ms cover at most 2.5 s since the first one at 200 ms, so no
        // estimate may appear yet.
        for (qint64 ms = 700; ms < 3200; ms += 500) {
            tracker.update(_run(1, double(ms - 200) / 100.0, ms));
            QVERIFY2(!tracker.seconds_left(), qPrintable(QString::number(ms)));
        }
        // 30 media seconds in 3 s: 70 left at 10 per second.
        QVERIFY(tracker.update(_run(1, 30.0, 3200)));
        QCOMPARE(tracker.text(), QString("clip.mp4 \u2014 2 of 3 \u2014 about 10 s left"));
        // The estimate itself is the exact 7 s; only the text rounds it up to 10.
        QCOMPARE(*tracker.seconds_left(), 7.0);
    }

    // At most twice a second, and one slow stretch moves the estimate only part of the way.
    void time_left_steady()
    {
        RunTracker tracker;
        tracker.update(_run(1, 0.0, 0, 1000.0));
        tracker.update(_run(1, 30.0, 3000, 1000.0)); // 10/s: 97 s left
        QCOMPARE(*tracker.seconds_left(), 97.0);
        // Only 200 ms after the last estimate, so this report must leave it alone.
        tracker.update(_run(1, 31.0, 3200, 1000.0));
        QCOMPARE(*tracker.seconds_left(), 97.0);
        // Nothing gained for 2 s: the average falls to 31/5 per second (about 155 s left), but
        // the estimate shown moves only a part of the way from its own count-down.
        tracker.update(_run(1, 31.0, 5000, 1000.0));
        // Counting down from 97 for 2 s gives 95, and jumping to the new average would give about
        // 156. The bounds accept only a value between, well short of the jump.
        const double left = *tracker.seconds_left();
        QVERIFY2(left > 95.0 && left < 130.0, qPrintable(QString::number(left)));
    }

    void next_run_measures_anew()
    {
        RunTracker tracker;
        tracker.update(_run(1, 0.0, 0));
        tracker.update(_run(1, 50.0, 4000));
        QVERIFY(tracker.seconds_left());
        // A new run number drops the old measurement, so the text has no time left again.
        RunProgress next = _run(2, 0.0, 10);
        next.file = "next.mp4";
        next.index = 3;
        QVERIFY(tracker.update(next));
        QCOMPARE(tracker.text(), QString("next.mp4 \u2014 3 of 3"));
        tracker.clear();
        QVERIFY(tracker.text().isEmpty());
    }

    void single_file_has_no_count()
    {
        RunTracker tracker;
        RunProgress run = _run(1, 0.0, 0);
        // With a single file the "1 of 1" part is left out.
        run.index = 1;
        run.count = 1;
        tracker.update(run);
        QCOMPARE(tracker.text(), QString("clip.mp4"));
    }
};

QTEST_GUILESS_MAIN(TestRunTracker)
#include "tst_run_tracker.moc"
