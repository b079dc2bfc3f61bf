#pragma once

// The one pattern by which every job tab starts, stops and ends its job. A tab derives from
// JobTab, states its texts in JobTabTexts, lays out the five widgets below itself, and
// supplies save_state() and make_job_fn().

#include "core/run_tracker.h"
#include "platform/platform.h"
#include "ui/jobs.h"
#include "ui/widgets.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace kvs {

struct JobTabTexts
{
    QString idle_text = QStringLiteral("Process");
    QString stop_line = QStringLiteral("Stop requested.");
    // Encode Merge logs its stop line before the flag is set, the others after.
    bool stop_line_before_flag = false;
    // The workflow's name; the worker thread is "KVS-{workflow_name}".
    QString workflow_name = QStringLiteral("run_pipeline");
    // When set: on start the progress goes to 0, the status to "Processing..." and the log
    // receives this line. Empty: nothing happens on start.
    QString start_log;
    // Status after a non-empty result; "{result}" stands for the result as text.
    QString finished_status = QStringLiteral("{result}");
    // Whether the finished status text also goes to the log.
    bool log_finished = false;
};

// At the end of a run started on `page`: when its window is not the active one, one desktop
// notification ("{Tab}: complete" or "{Tab}: failed — {reason}", `failure` empty for the first)
// and an alert of the window.
void announce_job_end(QWidget* page, const QString& failure);

class JobTab : public QWidget
{
    Q_OBJECT
public:
    explicit JobTab(JobTabTexts job_texts, QWidget* parent = nullptr);
    ~JobTab() override;

    const JobTabTexts texts;

    // Made here; the tab puts them into its own layout.
    // Named for what they are, never like the workflow's callbacks; object names alike.
    QPushButton* const process_button;     // idle text with the icon "play"
    QProgressBar* const progress_bar;      // 0..100
    QLabel* const status_label;            // empty at first
    QLabel* const run_label;               // under the bar: the run's file, place and time left; empty while idle
    QPushButton* const open_folder_button; // "Open folder": the last run's output folder, once it wrote one
    LogPanel* const log_panel;

    // The folder "Open folder" opens; empty until a run wrote something.
    QString output_folder() const { return m_output_folder; }

    // The current job, or nullptr before the first run.
    TabJob* job() const { return m_job.get(); }

    // Saves the page's fields so that the settings file holds what the screen shows.
    virtual void save_state() = 0;

    // Process/Stop click: stops a running job, otherwise saves, locks the window and starts.
    void on_process();
    void on_failed(const QString& text);
    void on_finished(const QVariant& result);

    // The result as the status and log show it (a list joined by ", ").
    static QString result_text(const QVariant& result);

protected:
    // Builds the workflow on the GUI thread. It runs on the worker thread, so it captures
    // copies taken here of what it needs (a SettingsSection, paths), never the page itself:
    // the worker never touches the store or a widget.
    virtual JobFn make_job_fn() = 0;

    // Runs in on_finished for a non-empty result, after the progress went to 100 and before
    // the status text is set (Image Effect reloads its preview here).
    virtual void finished_extras(const QVariant& result);

    // Process, with "Open folder" beside it, as a row of `root`.
    void add_job_buttons(QVBoxLayout* root);
    // The progress bar, the run line, the status and the log, which takes the height left.
    void add_run_rows(QVBoxLayout* root);

private:
    void _set_busy(bool busy);
    void _restore_button();
    void _on_run_progress(const RunProgress& run);
    void _end_run_display();
    // Once per run, at its very end: a word on the desktop when the user is elsewhere.
    void _announce_end();

    std::unique_ptr<TabJob> m_job;
    RunTracker m_run_tracker;
    QString m_output_folder;
    // The failure of the run that is ending; empty when it did not fail.
    QString m_failure;
    // Held from start to end, however the run ends (also when the program quits under it).
    std::unique_ptr<platform::WakeLock> m_wake_lock;
    // From start until the job's `finished` arrives: a click in between is a stop, even when
    // the thread has just ended and its last signals are still queued.
    bool m_awaiting_finish = false;
};

} // namespace kvs
