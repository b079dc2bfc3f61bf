/*
 * Drives job pages through real worker threads and checks what their widgets show before, during
 * and after a run. A test assigns a workflow to a TestPage, starts it with on_process or a click
 * on the process button, and then waits with the QTRY macros, because the worker's reports reach
 * the widgets only when the GUI thread handles events. Checks placed directly after a start
 * therefore see the start state alone. One test puts the page into a full window to check the busy
 * lock; the others use a page without a window. The workflow must be assigned before the start,
 * since the job takes its copy then.
 */
#include "app/main_window.h"
#include "core/config.h"
#include "core/errors.h"
#include "media/runner.h"
#include "support/build_paths.h"
#include "ui/job_tab.h"

#include "support/controls.h"
#include "support/window_fixture.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <QtTest>

#include <spdlog/logger.h>

using namespace kvs;

namespace {

// A job page with one field, whose workflow the test sets.
class TestPage : public JobTab
{
public:
    explicit TestPage(JobTabTexts page_texts, QWidget* parent = nullptr)
        : JobTab(std::move(page_texts), parent)
        , field(new QLineEdit(this))
    {
        // The layout is installed on the page itself, and the widgets the base class made are
        // placed in it here. Only the log panel has a stretch factor, so it takes the spare
        // height.
        auto* rows = new QVBoxLayout(this);
        rows->addWidget(field);
        rows->addWidget(process_button);
        rows->addWidget(progress_bar);
        rows->addWidget(run_label);
        rows->addWidget(status_label);
        rows->addWidget(log_panel, 1);
    }

    // Counts instead of storing anything, which lets a test tell a start from a stop: the first
    // click brings the count to 1 and stop clicks must leave it there.
    void save_state() override { ++saves; }

    QLineEdit* const field;
    // May be replaced between runs, because a new job asks for it again through make_job_fn.
    JobFn workflow;
    int saves = 0;
    // Counts the jobs built, so a click that should only stop must leave it unchanged.
    int builds = 0;
    // What the screen showed when the finished extras ran.
    QStringList at_extras;

protected:
    // Returns a copy, so assigning another workflow later does not alter a job that is already
    // running.
    JobFn make_job_fn() override
    {
        ++builds;
        return workflow;
    }

    // Stores one "percent|status|result" entry per call, read from the widgets at that moment. The
    // two strings go through a single arg call, so a percent sign inside the status is not taken
    // for a placeholder.
    void finished_extras(const QVariant& result) override
    {
        at_extras << QString("%1|%2|%3").arg(progress_bar->value()).arg(status_label->text(), result.toString());
    }
};

// The child sleeps far longer than the tests wait, so "not stopped" would only come back if the
// run ended normally. The report of 30 comes before the tool starts and gives the test a known bar
// value to find again after the stop.
JobFn _sleeping_tool()
{
    return [](const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress) -> QVariant {
        progress(30, "Encoding");
        run_process({test::fake_tool(), "--sleep-ms", "20000"}, {.log = log, .cancel = &cancel});
        return QString("not stopped");
    };
}

// Stands in for the desktop's file manager: records what "Open folder" asked for.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;

public Q_SLOTS:
    // QDesktopServices calls this by its name, so it has to stay a slot with this spelling and a
    // single QUrl parameter.
    void open(const QUrl& url) { opened << url; }
};

// Counts whole lines that equal the given one; a longer line that merely contains the text does
// not count.
int _count(const QString& text, const QString& line)
{
    return int(text.split('\n').count(line));
}

} // namespace

// Lets a QVariant carry the texts, which the test data columns and QFETCH rely on. The macro has
// to stand outside every namespace and ahead of its first use.
Q_DECLARE_METATYPE(kvs::JobTabTexts)

class TestJobTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The whole round trip inside a window: lock, stop from the button, unlock.
    void stop_from_button_unlocks_window()
    {
        // Declared before the fixture because the page factory captures it by reference and fills
        // it in when the window asks for the page.
        TestPage* page = nullptr;
        test::WindowFixture f({
            {"job", "Job", [&](SettingsStore&) { return page = new TestPage({}); }, "play", "The job page."},
            {"other", "Other", [](SettingsStore&) { return new QWidget; }, "crop", "Another page."},
        });
        MainWindow& window = *f.open();
        window.show();
        QVERIFY(page);
        QCOMPARE(main_window_of(page), &window);
        QCOMPARE(f.buttons().size(), 2);
        QCOMPARE(window.current_page(), page);
        page->workflow = _sleeping_tool();
        const auto tab_buttons_enabled = [&] {
            const QList<QPushButton*> buttons = test::tab_buttons(&window);
            return std::all_of(buttons.begin(), buttons.end(), [](QPushButton* button) { return button->isEnabled(); });
        };
        // Uses none_of and not a negated all_of: with two buttons, one disabled and one still
        // enabled, the negation would pass although the lock is incomplete.
        const auto tab_buttons_disabled = [&] {
            const QList<QPushButton*> buttons = test::tab_buttons(&window);
            return std::none_of(buttons.begin(), buttons.end(),
                                [](QPushButton* button) { return button->isEnabled(); });
        };

        // The click runs the start on this thread before it returns, so the saved state, the
        // button text and the lock can be checked at once. Only what the worker sends needs
        // waiting for.
        QTest::mouseClick(page->process_button, Qt::LeftButton);
        QCOMPARE(page->saves, 1);
        QCOMPARE(page->process_button->text(), QString("Stop"));
        QVERIFY(page->process_button->isEnabled());
        QVERIFY(!page->field->isEnabled());
        QVERIFY(tab_buttons_disabled());
        QCOMPARE(f.log_count("[info] App busy lock enabled.\n"), 1);
        QVERIFY(page->job() && page->job()->running());
        // Waits for the tool run's own log line, so that the stop below lands in the run and not
        // ahead of it.
        QTRY_VERIFY_WITH_TIMEOUT(page->log_panel->toPlainText().contains("Running: "), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(page->status_label->text(), QString("Encoding"), 5000);

        // Stop twice: two stop lines, one cancellation; the button stays "Stop" and usable.
        TabJob* const job = page->job();
        QElapsedTimer since_stop;
        since_stop.start();
        QTest::mouseClick(page->process_button, Qt::LeftButton);
        QTest::mouseClick(page->process_button, Qt::LeftButton);
        QCOMPARE(page->job(), job);
        QCOMPARE(page->saves, 1);
        QCOMPARE(page->process_button->text(), QString("Stop"));
        QVERIFY(page->process_button->isEnabled());
        QVERIFY(tab_buttons_disabled());

        // A cancelled run ends as a failure: run_process throws, the workflow never returns its
        // text, and the status becomes "Failed".
        QTRY_COMPARE_WITH_TIMEOUT(page->status_label->text(), QString("Failed"), 10000);
        // Far below the child's 20 s: Stop ended it rather than waiting for it; the margin is for
        // sanitizer builds on a loaded machine.
        QVERIFY2(since_stop.elapsed() < 8000, qPrintable(QString::number(since_stop.elapsed())));
        const QString shown = page->log_panel->toPlainText();
        QCOMPARE(_count(shown, "Stop requested."), 2);
        QCOMPARE(_count(shown, "ERROR: Process cancelled."), 1);
        QVERIFY(shown.contains("ERROR: Process cancelled.\n\n  at kvs::"));
        // The bar keeps the last reported value; a failure neither clears it nor fills it to 100.
        QCOMPARE(page->progress_bar->value(), 30);
        QCOMPARE(page->process_button->text(), QString("Process"));
        QVERIFY(page->field->isEnabled());
        QVERIFY(tab_buttons_enabled());
        // A failed job unlocks in its failure handler and again when it finishes.
        QCOMPARE(f.log_count("[info] App busy lock disabled.\n"), 2);
        // Three clicks so far, but only the first one built a job.
        QCOMPARE(page->builds, 1);

        // The next click starts a fresh job.
        page->workflow = [](const CancelFlag&, const LogFn&, const ProgressFn&) -> QVariant {
            return QString("/out/b.mp4");
        };
        QTest::mouseClick(page->process_button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(page->status_label->text(), QString("/out/b.mp4"), 10000);
        QVERIFY(page->job() != nullptr);
        QCOMPARE(page->builds, 2);
        QVERIFY(tab_buttons_enabled());
        QVERIFY(page->field->isEnabled());
    }

    void texts_of_the_tabs_data()
    {
        // The body run for each row reports 40 and "halfway". A row that expects these values says
        // the result changed nothing, while 100 says the result was accepted and shown.
        QTest::addColumn<JobTabTexts>("texts");
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("percent");

        // The "{result}" mark is replaced by the result, with list entries joined by a comma and a
        // space. Because log_finished is set, the finished status also becomes the last log line,
        // after the start line and the body's own "worked".
        JobTabTexts merge;
        merge.start_log = "Encode Merge started.";
        merge.finished_status = "Complete: {result}";
        merge.log_finished = true;
        QTest::newRow("merge: start line, complete logged")
            << merge << QVariant(QString("/out/a.mp4")) << "Complete: /out/a.mp4"
            << QStringList{"Encode Merge started.", "worked", "Complete: /out/a.mp4"} << 100;
        QTest::newRow("merge: list joined")
            << merge << QVariant(QStringList{"/out/a.mp4", "/out/b.mp4"}) << "Complete: /out/a.mp4, /out/b.mp4"
            << QStringList{"Encode Merge started.", "worked", "Complete: /out/a.mp4, /out/b.mp4"} << 100;

        // With no start line and no finished status set, the result text alone becomes the status
        // and the log holds just what the body wrote.
        JobTabTexts duplicate;
        duplicate.idle_text = "Duplicate";
        QTest::newRow("duplicate: result only in status")
            << duplicate << QVariant(QString("Done: 12 clips")) << "Done: 12 clips" << QStringList{"worked"} << 100;
        QTest::newRow("empty result keeps progress and status")
            << duplicate << QVariant(QString()) << "halfway" << QStringList{"worked"} << 40;
        QTest::newRow("no result keeps progress and status")
            << duplicate << QVariant() << "halfway" << QStringList{"worked"} << 40;
    }

    // Standalone pages (no window: the lock is skipped) with each tab's texts.
    void texts_of_the_tabs()
    {
        QFETCH(JobTabTexts, texts);
        QFETCH(QVariant, result);
        QFETCH(QString, status);
        QFETCH(QStringList, lines);
        QFETCH(int, percent);

        TestPage page(texts);
        QCOMPARE(page.process_button->text(), texts.idle_text);
        QCOMPARE(page.progress_bar->minimum(), 0);
        QCOMPARE(page.progress_bar->maximum(), 100);
        QVERIFY(page.status_label->text().isEmpty());
        // A value that neither the start nor the body sets, so the checks after the start can tell
        // whether the bar was reset: texts with a start line bring it to 0, the others leave 55.
        page.progress_bar->setValue(55);
        page.workflow = [result](const CancelFlag&, const LogFn& log, const ProgressFn& progress) -> QVariant {
            log("worked");
            progress(40, "halfway");
            return result;
        };
        page.on_process();
        // No events have been handled since the start, so the worker's report of 40 cannot have
        // reached the bar yet.
        if (!texts.start_log.isEmpty()) {
            QCOMPARE(page.progress_bar->value(), 0);
            QCOMPARE(page.status_label->text(), QString("Processing..."));
        } else {
            QCOMPARE(page.progress_bar->value(), 55);
        }
        // The thread may have ended while its finished signal is still queued. The button text
        // changes back only when that signal is handled, so both conditions are needed.
        QTRY_VERIFY_WITH_TIMEOUT(page.job() && !page.job()->running() && page.process_button->text() == texts.idle_text,
                                 10000);
        QCOMPARE(page.status_label->text(), status);
        QCOMPARE(page.progress_bar->value(), percent);
        QCOMPARE(page.log_panel->toPlainText().split('\n'), lines);
        QCOMPARE(page.at_extras.size(), percent == 100 ? 1 : 0);
        // The extras run after the bar is set to 100 but before the finished status replaces the
        // last progress text. Taking sections 0 to 1 cuts the result off, so
        // "100|halfway|/out/a.mp4" is compared as "100|halfway".
        if (percent == 100) {
            QCOMPARE(page.at_extras.at(0).section('|', 0, 1), QString("100|halfway"));
        }
    }

    // A run inside a step moves the bar between the step's values and fills the line under
    // the bar; the step values stay exact and the bar never goes back.
    void run_progress_between_step_values()
    {
        TestPage page({});
        // Holds the worker after its last run report, so that the test can look at the bar and the
        // run line before the next step value replaces them.
        QSemaphore looked;
        page.workflow = [&looked](const CancelFlag&, const LogFn&, const ProgressFn& progress) -> QVariant {
            progress(20, "Encoding");
            RunProgress run;
            run.run = new_run_number();
            run.file = "a.mp4";
            run.index = 1;
            run.count = 2;
            run.from_percent = 20;
            run.to_percent = 60;
            run.total = 10.0;
            // The bar goes from 20 to 60 over a total of 10, so it stands at 20 + 40 * done / 10.
            // That gives 30 for 2.5, 40 for 5.0 and 50 for 7.5. The report of 4.0 would give 36,
            // which is lower than the 40 already shown, and must be ignored.
            const std::pair<double, qint64> reports[] = {{2.5, 1000}, {5.0, 2000}, {4.0, 2600}, {7.5, 4100}};
            for (const auto& [done, ms] : reports) {
                run.done = done;
                run.elapsed_ms = ms;
                progress.report_run(run);
            }
            looked.acquire();
            progress(60, "Encoded");
            return QString("done");
        };
        QVERIFY(page.run_label->text().isEmpty());
        // Attached before the start to catch every change. A step back to 36 would show up as an
        // extra entry in the list compared below.
        QSignalSpy values(page.progress_bar, &QProgressBar::valueChanged);
        page.on_process();
        QTRY_COMPARE_WITH_TIMEOUT(page.progress_bar->value(), 50, 10000);
        QCOMPARE(page.run_label->text(), QString("a.mp4 \u2014 1 of 2 \u2014 about 5 s left"));
        looked.release();
        QTRY_COMPARE_WITH_TIMEOUT(page.process_button->text(), QString("Process"), 10000);
        QList<int> seen;
        for (const QList<QVariant>& call : std::as_const(values)) {
            seen << call.at(0).toInt();
        }
        QCOMPARE(seen, (QList<int>{20, 30, 40, 50, 60, 100}));
        // The line under the bar belongs to a run in progress and is cleared once the job has
        // ended.
        QVERIFY(page.run_label->text().isEmpty());
    }

    // "Open folder" is offered once a run wrote something, also when the run then failed, and
    // opens that folder through the desktop.
    void open_folder_after_a_run_that_wrote()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath("out/a.mp4");
        QVERIFY(QDir().mkpath(dir.filePath("out")));
        // Creates an empty file; the temporary closes it at the end of the statement.
        QFile(output).open(QIODevice::WriteOnly);
        UrlRecorder desktop;
        // Sends file URLs to the recorder, so the click opens nothing on the desktop. The guard is
        // declared after the recorder and is therefore destroyed first, which removes the handler
        // while its target still exists, also when a failed check leaves the test early.
        QDesktopServices::setUrlHandler("file", &desktop, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });

        TestPage page({});
        QVERIFY(!page.open_folder_button->isEnabled());
        QCOMPARE(page.open_folder_button->text().trimmed(), QString("Open folder"));
        // This result names no written file and nothing was reported as written, so the button
        // must stay disabled after a successful run.
        page.workflow = [](const CancelFlag&, const LogFn&, const ProgressFn&) -> QVariant { return QString("done"); };
        page.on_process();
        QTRY_COMPARE_WITH_TIMEOUT(page.status_label->text(), QString("done"), 10000);
        QVERIFY(!page.open_folder_button->isEnabled());

        // Reports the file before throwing, so the written path has to survive the failure.
        page.workflow = [output](const CancelFlag&, const LogFn&, const ProgressFn& progress) -> QVariant {
            progress.report_written(output);
            throw WorkflowError("1 written, 1 failed");
        };
        page.on_process();
        QTRY_COMPARE_WITH_TIMEOUT(page.status_label->text(), QString("Failed"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(page.open_folder_button->isEnabled(), 5000);
        QTest::mouseClick(page.open_folder_button, Qt::LeftButton);
        // The folder that holds the file is opened, not the file itself.
        QCOMPARE(desktop.opened, (QList<QUrl>{QUrl::fromLocalFile(dir.filePath("out"))}));

        // A result that is the written file is enough.
        page.workflow = [output](const CancelFlag&, const LogFn&, const ProgressFn&) -> QVariant { return output; };
        page.on_process();
        // Checked before any events are handled: the new start itself has withdrawn the offer left
        // by the previous run.
        QVERIFY(!page.open_folder_button->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(page.status_label->text(), output, 10000);
        QVERIFY(page.open_folder_button->isEnabled());
    }

    void failure_before_any_tool()
    {
        TestPage page({});
        page.workflow = [](const CancelFlag&, const LogFn&, const ProgressFn&) -> QVariant {
            throw WorkflowError("Select a valid video.");
        };
        page.on_process();
        QTRY_COMPARE_WITH_TIMEOUT(page.status_label->text(), QString("Failed"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(page.process_button->text(), QString("Process"), 5000);
        const QStringList lines = page.log_panel->toPlainText().split('\n');
        QCOMPARE(lines.at(0), QString("ERROR: Select a valid video."));
        QCOMPARE(lines.at(1), QString(""));
        // The program's own frames only: the user is not shown the thread machinery.
        QVERIFY(lines.size() > 2 && lines.size() <= 2 + SHORT_TRACE_LINES);
        for (qsizetype i = 2; i < lines.size(); ++i) {
            QVERIFY2(lines.at(i).startsWith("  at kvs::"), qPrintable(lines.at(i)));
        }
        QVERIFY(page.at_extras.isEmpty());
    }

    // A click that arrives after the body returned but before its `finished` was handled is a
    // stop, not a second job whose lock the first job's end would release.
    void click_before_finished_arrives_is_a_stop()
    {
        TestPage page({});
        page.workflow = [](const CancelFlag&, const LogFn&, const ProgressFn&) -> QVariant { return QString("done"); };
        page.on_process();
        TabJob* const job = page.job();
        QElapsedTimer clock; // waits without handling events, so `finished` stays queued
        clock.start();
        // Sleeping in short steps does not run the event loop, unlike the QTRY macros. The limit
        // of 5 s ends the wait if the body hangs.
        while (job->running() && clock.elapsed() < 5000) {
            QThread::msleep(2);
        }
        QVERIFY(!job->running());
        // The thread has stopped, yet the page must still treat the job as current until it has
        // handled its end. So this call logs a stop request and builds nothing.
        page.on_process();
        QCOMPARE(page.job(), job);
        QCOMPARE(page.builds, 1);
        QCOMPARE(page.log_panel->toPlainText(), QString("Stop requested."));
        // The body had already returned when the stop came, so its result is still shown.
        QTRY_COMPARE_WITH_TIMEOUT(page.status_label->text(), QString("done"), 5000);
    }
};

// The moc include that follows is required because classes with Q_OBJECT are defined in this
// source file.
QTEST_MAIN(TestJobTab)
#include "tst_job_tab.moc"
