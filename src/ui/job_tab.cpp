/*
 * Runs one job at a time for a page and keeps its controls in step with it. A click on the process
 * button either stops the current job or saves the page, builds the job function, locks the window
 * and starts a TabJob. The job's signals then drive the log, the bar and the status, and its end
 * unlocks the window through on_failed or on_finished. The output folder and failure text gathered
 * on the way decide what "Open folder" offers and what the closing notification says.
 */
#include "ui/job_tab.h"

#include "core/logging_setup.h"
#include "ui/busy_lock.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

#include <spdlog/spdlog.h>

#include <utility>

namespace kvs {

// The button takes its text from `texts`, not from `job_texts`, which has been moved from by then.
// This relies on `texts` being declared before the widgets in the class, since members are
// initialised in declaration order.
JobTab::JobTab(JobTabTexts job_texts, QWidget* parent)
    : QWidget(parent)
    , texts(std::move(job_texts))
    , process_button(make_button(texts.idle_text, QStringLiteral("play"), this))
    , progress_bar(new QProgressBar(this))
    , status_label(new QLabel(this))
    , run_label(new QLabel(this))
    , open_folder_button(make_button(QStringLiteral("Open folder"), QStringLiteral("browse"), this))
    , log_panel(new LogPanel(this))
{
    process_button->setObjectName(QStringLiteral("process_button"));
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    status_label->setObjectName(QStringLiteral("status_label"));
    run_label->setObjectName(QStringLiteral("run_label"));
    open_folder_button->setObjectName(QStringLiteral("open_folder_button"));
    open_folder_button->setEnabled(false);
    connect(open_folder_button, &QPushButton::clicked, this, [this] {
        if (!m_output_folder.isEmpty()) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(m_output_folder));
        }
    });
    log_panel->setObjectName(QStringLiteral("log_panel"));
    progress_bar->setRange(0, 100);
    connect(process_button, &QPushButton::clicked, this, [this] { on_process(); });
    // Closing the window ends the program without waiting for a running job.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { m_wake_lock.reset(); });
}

JobTab::~JobTab() = default;

// A list needs its own branch because QVariant::toString gives an empty string for a list of
// several items, and on_finished treats empty text as no result. A list of "a.mp4" and "b.mp4"
// becomes "a.mp4, b.mp4".
QString JobTab::result_text(const QVariant& result)
{
    if (result.metaType().id() == QMetaType::QStringList) {
        return result.toStringList().join(QStringLiteral(", "));
    }
    return result.toString();
}

void JobTab::on_process()
{
    // Checking running() alone would let a click start a second job while the first one's last
    // signals are still queued; those would then unlock the window under the new run.
    if (m_job && (m_job->running() || m_awaiting_finish)) {
        if (texts.stop_line_before_flag) {
            log_panel->append_line(texts.stop_line);
            m_job->stop();
        } else {
            m_job->stop();
            log_panel->append_line(texts.stop_line);
        }
        return;
    }

    // Saved before make_job_fn, so that a job built from the stored settings works with what the
    // screen shows.
    save_state();
    // Built before anything changes on screen: should it raise, the window stays unlocked.
    JobFn fn = make_job_fn();
    process_button->setText(QStringLiteral("Stop"));
    apply_button_icon(process_button, QStringLiteral("stop"));
    _set_busy(true);
    m_run_tracker.clear();
    run_label->clear();
    // Both are emptied per run: an old folder would keep on_finished from taking the folder of the
    // new result, and an old failure would be announced again.
    m_output_folder.clear();
    m_failure.clear();
    open_folder_button->setEnabled(false);
    m_wake_lock = std::make_unique<platform::WakeLock>(QStringLiteral("A batch is being processed"));

    if (!texts.start_log.isEmpty()) {
        progress_bar->setValue(0);
        status_label->setText(QStringLiteral("Processing..."));
        log_panel->append_line(texts.start_log);
    }

    // The old job (if any) has delivered its last signal; dropping it never waits.
    m_job = std::make_unique<TabJob>(std::move(fn), texts.workflow_name);
    // The connections are made before start(), so no early signal of the job is missed.
    JobSignals* const job_signals = m_job->job_signals();
    connect(job_signals, &JobSignals::log, log_panel, &LogPanel::append_line);
    connect(job_signals, &JobSignals::progress, this, [this](int percent, const QString& text) {
        progress_bar->setValue(percent);
        status_label->setText(text);
    });
    connect(job_signals, &JobSignals::run_progress, this, &JobTab::_on_run_progress);
    connect(job_signals, &JobSignals::written, this, [this](const QString& path) {
        const QFileInfo written(path);
        // A written directory counts as the folder itself, a file as its parent: "/out/clip.mp4"
        // gives "/out". With several outputs the last one reported wins.
        m_output_folder = written.isDir() ? written.absoluteFilePath() : written.absolutePath();
    });
    connect(job_signals, &JobSignals::failed, this, [this](const QString& text) {
        // Kept for _announce_end, which runs only when `finished` arrives.
        m_failure = text;
        on_failed(text);
    });
    connect(job_signals, &JobSignals::finished, this, [this](const QVariant& result) {
        m_awaiting_finish = false;
        on_finished(result);
        _announce_end();
    });
    m_awaiting_finish = true;
    m_job->start();
}

void JobTab::on_failed(const QString& text)
{
    _set_busy(false);
    _restore_button();
    _end_run_display();
    log_panel->append_line(QStringLiteral("ERROR: ") + text);
    status_label->setText(QStringLiteral("Failed"));
}

// An invalid, null or empty result returns early, after the window is unlocked but before the bar
// and status are touched, so an earlier status such as "Failed" stays visible.
void JobTab::on_finished(const QVariant& result)
{
    _set_busy(false);
    _restore_button();
    _end_run_display();
    if (!result.isValid() || result.isNull()) {
        return;
    }
    const QString text = result_text(result);
    if (text.isEmpty()) {
        return;
    }
    // A workflow whose result is the file it wrote needs to say nothing more.
    if (m_output_folder.isEmpty() && result.metaType().id() == QMetaType::QString && QFileInfo(text).isFile()) {
        m_output_folder = QFileInfo(text).absolutePath();
        // _end_run_display has already run with no folder and disabled the button, so it is
        // enabled again here.
        open_folder_button->setEnabled(true);
    }
    progress_bar->setValue(100);
    finished_extras(result);
    QString shown = texts.finished_status;
    shown.replace(QStringLiteral("{result}"), text);
    status_label->setText(shown);
    if (texts.log_finished) {
        log_panel->append_line(shown);
    }
}

void JobTab::finished_extras(const QVariant&) { }

void JobTab::add_job_buttons(QVBoxLayout* root)
{
    auto* job_buttons = new QHBoxLayout();
    job_buttons->setSpacing(UI_SPACING);
    job_buttons->addWidget(process_button, 1);
    job_buttons->addWidget(open_folder_button);
    root->addLayout(job_buttons);
}

void JobTab::add_run_rows(QVBoxLayout* root)
{
    root->addWidget(progress_bar);
    root->addWidget(run_label);
    root->addWidget(status_label);
    root->addWidget(log_panel, 1);
}

void JobTab::_on_run_progress(const RunProgress& run)
{
    // No value means that this report leaves the bar where it is.
    if (const std::optional<int> value = RunTracker::bar_value(run, progress_bar->value())) {
        progress_bar->setValue(*value);
    }
    if (m_run_tracker.update(run)) {
        run_label->setText(m_run_tracker.text());
    }
}

// Shared by both ways a run ends. The folder is checked on disk at this moment, so the button
// stays disabled if it has been removed meanwhile.
void JobTab::_end_run_display()
{
    m_wake_lock.reset();
    m_run_tracker.clear();
    run_label->clear();
    // Also after a failure or a Stop: what the run did write is worth a look.
    open_folder_button->setEnabled(!m_output_folder.isEmpty() && QFileInfo(m_output_folder).isDir());
}

void JobTab::_announce_end()
{
    announce_job_end(this, m_failure);
}

void announce_job_end(QWidget* page, const QString& failure)
{
    if (page->isActiveWindow()) {
        return;
    }
    const QString tab = page->windowTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : page->windowTitle();
    QString summary = tab + QStringLiteral(": complete");
    QString body;
    if (!failure.isEmpty()) {
        // The message without the call chain under it: its first line, and a batch's failed
        // files under that.
        const QString message = failure.left(failure.indexOf(QStringLiteral("\n\n")));
        // For "2 files failed\na.mp4\nb.mp4\n\ndetails", the message ends before "\n\n", the
        // summary takes "2 files failed" and the body "a.mp4\nb.mp4". With no line break the index
        // is -1, for which left() returns the whole string and the body stays empty.
        const qsizetype cut = message.indexOf(QLatin1Char('\n'));
        summary = tab + QStringLiteral(": failed \u2014 ") + message.left(cut);
        body = cut < 0 ? QString() : message.mid(cut + 1).trimmed();
    }
    // The callback holds its own copy of the summary, so it does not depend on this function still
    // running.
    platform::show_notification(summary, body, [summary](const QString& reason) {
        if (const auto logger = spdlog::get(LOGGER_NAME)) {
            SPDLOG_LOGGER_DEBUG(logger, "No desktop notification ({}): {}", log_text(reason), log_text(summary));
        }
    });
    QApplication::alert(page->window());
}

void JobTab::_set_busy(bool busy)
{
    // A page outside a locking window has no lock, and its job runs without one. The process
    // button is exempted while busy because it is the Stop button then.
    if (BusyLock* lock = busy_lock_of(this)) {
        lock->set_app_busy(busy, busy ? process_button : nullptr);
    }
}

void JobTab::_restore_button()
{
    process_button->setText(texts.idle_text);
    apply_button_icon(process_button, QStringLiteral("play"));
}

} // namespace kvs
