#include "ui/job_tab.h"

#include "app/main_window.h"

#include <QStringList>

#include <utility>

namespace kvs {

JobTab::JobTab(JobTabTexts texts, QWidget* parent)
    : QWidget(parent)
    , texts(std::move(texts))
    , process(make_button(this->texts.idle_text, QStringLiteral("play"), this))
    , progress(new QProgressBar(this))
    , status(new QLabel(this))
    , log(new LogPanel(this))
{
    progress->setRange(0, 100);
    connect(process, &QPushButton::clicked, this, [this] { on_process(); });
}

JobTab::~JobTab() = default;

QString JobTab::result_text(const QVariant& result)
{
    if (result.metaType().id() == QMetaType::QStringList) {
        return result.toStringList().join(QStringLiteral(", "));
    }
    return result.toString();
}

void JobTab::on_process()
{
    if (m_job && (m_job->running() || m_awaiting_finish)) {
        if (texts.stop_line_before_flag) {
            log->append_line(texts.stop_line);
            m_job->stop();
        } else {
            m_job->stop();
            log->append_line(texts.stop_line);
        }
        return;
    }

    save_state();
    // Built before anything changes on screen: should it raise, the window stays unlocked.
    JobFn fn = make_job_fn();
    process->setText(QStringLiteral("Stop"));
    apply_button_icon(process, QStringLiteral("stop"));
    _set_busy(true);

    if (!texts.start_log.isEmpty()) {
        progress->setValue(0);
        status->setText(QStringLiteral("Processing..."));
        log->append_line(texts.start_log);
    }

    // The old job (if any) has delivered its last signal; dropping it never waits.
    m_job = std::make_unique<TabJob>(std::move(fn), texts.workflow_name);
    JobSignals* const signals = m_job->signals;
    connect(signals, &JobSignals::log, log, &LogPanel::append_line);
    connect(signals, &JobSignals::progress, this, [this](int percent, const QString& text) {
        progress->setValue(percent);
        status->setText(text);
    });
    connect(signals, &JobSignals::failed, this, &JobTab::on_failed);
    connect(signals, &JobSignals::finished, this, [this](const QVariant& result) {
        m_awaiting_finish = false;
        on_finished(result);
    });
    m_awaiting_finish = true;
    m_job->start();
}

void JobTab::on_failed(const QString& text)
{
    _set_busy(false);
    _restore_button();
    log->append_line(QStringLiteral("ERROR: ") + text);
    status->setText(QStringLiteral("Failed"));
}

void JobTab::on_finished(const QVariant& result)
{
    _set_busy(false);
    _restore_button();
    if (!result.isValid() || result.isNull()) {
        return;
    }
    const QString text = result_text(result);
    if (text.isEmpty()) {
        return;
    }
    progress->setValue(100);
    finished_extras(result);
    QString shown = texts.finished_status;
    shown.replace(QStringLiteral("{result}"), text);
    status->setText(shown);
    if (texts.log_finished) {
        log->append_line(shown);
    }
}

void JobTab::finished_extras(const QVariant&)
{
}

void JobTab::_set_busy(bool busy)
{
    if (MainWindow* window = main_window_of(this)) {
        window->set_app_busy(busy, busy ? process : nullptr);
    }
}

void JobTab::_restore_button()
{
    process->setText(texts.idle_text);
    apply_button_icon(process, QStringLiteral("play"));
}

} // namespace kvs
