#include "core/background_call.h"

#include "core/crash_capture.h"
#include "core/errors.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <mutex>
#include <utility>

namespace kvs {

// Carries a worker's answer to the owner's thread. It lives on that thread and is emitted
// from the worker only while the owner is alive (see Shared).
class BackgroundCallRelay : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void answer(quint64 request, const QVariant& result);
    void failure(quint64 request, const QString& message, const QString& report);
};

// What a worker shares with its owner: the relay, cleared under the lock when the owner goes.
struct BackgroundCall::Shared
{
    std::mutex mutex;
    BackgroundCallRelay* relay = nullptr;
};

namespace {

// The workers of every background call: apart from Qt's global pool, so that work held up
// for its whole time-out never delays what Qt itself runs there. Its destructor, at exit,
// waits for workers that are still ending.
QThreadPool& _pool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(16);
        return true;
    }();
    (void)sized;
    return pool;
}

std::pair<QString, QString> _failure_texts(const std::exception_ptr& error)
{
    return {error_message(error), error_report(error)};
}

} // namespace

BackgroundCall::BackgroundCall(const QString& thread_name, QObject* parent)
    : QObject(parent)
    , m_thread_name(QStringLiteral("KVS-") + thread_name)
    , m_shared(std::make_shared<Shared>())
{
    auto* relay = new BackgroundCallRelay(this);
    m_shared->relay = relay;
    connect(relay, &BackgroundCallRelay::answer, this, &BackgroundCall::_on_answer, Qt::QueuedConnection);
    connect(relay, &BackgroundCallRelay::failure, this, &BackgroundCall::_on_failure, Qt::QueuedConnection);
}

BackgroundCall::~BackgroundCall()
{
    cancel();
    // After this no worker emits; the relay goes with this object's children.
    const std::lock_guard lock(m_shared->mutex);
    m_shared->relay = nullptr;
}

quint64 BackgroundCall::start(Work work)
{
    cancel();
    const quint64 request = ++m_latest;
    m_pending = true;
    m_cancel = std::make_shared<CancelFlag>(false);

    QRunnable* task =
        QRunnable::create([work = std::move(work), flag = m_cancel, shared = m_shared, request, name = m_thread_name] {
            // Superseded while it waited for a worker.
            if (flag->load()) {
                return;
            }
            QThread::currentThread()->setObjectName(name);
            run_guarded_thread_body([&] {
                QVariant result;
                std::exception_ptr error;
                try {
                    result = work(*flag);
                } catch (...) {
                    error = std::current_exception();
                }
                const auto texts = error ? _failure_texts(error) : std::pair<QString, QString>();
                const std::lock_guard lock(shared->mutex);
                if (!shared->relay || flag->load()) {
                    return;
                }
                if (error) {
                    Q_EMIT shared->relay->failure(request, texts.first, texts.second);
                } else {
                    Q_EMIT shared->relay->answer(request, result);
                }
            });
        });
    _pool().start(task);
    return request;
}

void BackgroundCall::cancel()
{
    if (m_cancel) {
        m_cancel->store(true);
        m_cancel.reset();
    }
    m_pending = false;
}

bool BackgroundCall::pending() const
{
    return m_pending;
}

quint64 BackgroundCall::latest() const
{
    return m_latest;
}

void BackgroundCall::_on_answer(quint64 request, const QVariant& result)
{
    if (request != m_latest || !m_pending) {
        return;
    }
    m_pending = false;
    m_cancel.reset();
    Q_EMIT answered(request, result);
}

void BackgroundCall::_on_failure(quint64 request, const QString& message, const QString& report)
{
    if (request != m_latest || !m_pending) {
        return;
    }
    m_pending = false;
    m_cancel.reset();
    Q_EMIT failed(request, message, report);
}

} // namespace kvs

#include "background_call.moc"
