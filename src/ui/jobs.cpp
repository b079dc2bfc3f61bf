#include "ui/jobs.h"

#include "core/crash_capture.h"
#include "core/errors.h"
#include "core/logging_setup.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace kvs {

namespace {

// Message, a blank line, then where the error arose in the program's own code. The whole
// chain goes to the debug log, where a report of the failure would look for it.
QString _failure_text(const std::exception_ptr& error, const QString& job_name)
{
    if (const std::shared_ptr<spdlog::logger> logger = spdlog::get(LOGGER_NAME)) {
        SPDLOG_LOGGER_DEBUG(logger, "{}", log_text(job_name + QStringLiteral(" failed:\n") + error_report(error)));
    }
    return error_message(error) + QStringLiteral("\n\n") + short_trace(error);
}

} // namespace

TabJob::TabJob(JobFn job_fn, QString job_name)
    : m_cancel(std::make_shared<CancelFlag>(false))
    , m_fn(std::move(job_fn))
    , m_name(std::move(job_name))
    , m_signals(std::make_unique<JobSignals>())
{
    qRegisterMetaType<RunProgress>();
}

TabJob::~TabJob()
{
    if (!m_thread) {
        return;
    }
    // Deleting a QThread that still runs aborts the program, and the body still emits
    // through the signals object: hand both to the thread's own end instead of waiting.
    JobSignals* orphan = m_signals.release();
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    QObject::connect(m_thread, &QThread::finished, orphan, &QObject::deleteLater);
    if (!m_thread->isRunning()) {
        // Already past its body (at most emitting `finished` of QThread): brief to wait for,
        // and deleting drops the deleteLater calls just queued.
        m_thread->wait();
        delete m_thread;
        delete orphan;
    }
}

bool TabJob::running() const
{
    return m_thread && m_thread->isRunning();
}

void TabJob::start()
{
    if (m_thread) {
        return;
    }
    // The body owns copies of everything it touches except the signals object, which the
    // job keeps alive until the thread has ended.
    JobSignals* const out = m_signals.get();
    auto body = [fn = m_fn, flag = m_cancel, out, name = m_name] {
        run_guarded_thread_body([&] {
            const LogFn log = [out](const QString& text) { Q_EMIT out->log(text); };
            const ProgressFn progress([out](int percent, const QString& text) { Q_EMIT out->progress(percent, text); },
                                      [out](const RunProgress& run) { Q_EMIT out->run_progress(run); },
                                      [out](const QString& path) { Q_EMIT out->written(path); });
            QVariant result;
            try {
                result = fn(*flag, log, progress);
            } catch (...) {
                Q_EMIT out->failed(_failure_text(std::current_exception(), name));
                Q_EMIT out->finished(QVariant());
                return;
            }
            Q_EMIT out->finished(result);
        });
    };
    m_thread = QThread::create(std::move(body));
    m_thread->setObjectName(QStringLiteral("KVS-") + m_name);
    m_thread->start();
}

void TabJob::stop()
{
    m_cancel->store(true);
}

} // namespace kvs
