#pragma once

// One piece of blocking work (a probe, a tool run) off the GUI thread, answered on the thread
// of the object that started it. Only the newest request is answered: starting another, or
// cancelling, sets the older one's cancel flag (a tool run ends within its polling period)
// and drops whatever it still returns.

#include "core/job_types.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace kvs {

class BackgroundCallRelay;

class BackgroundCall : public QObject
{
    Q_OBJECT
public:
    // Runs on a worker thread; raises to fail. The flag is set once the request is superseded.
    using Work = std::function<QVariant(const CancelFlag& cancel)>;

    // `thread_name` names the worker in crash reports ("KVS-{thread_name}").
    explicit BackgroundCall(const QString& thread_name, QObject* parent = nullptr);
    // Cancels the pending request and returns at once; its worker finishes on its own.
    ~BackgroundCall() override;

    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    // Starts `work`, superseding any pending request. Returns the request's number; numbers
    // rise from 1 over the object's life.
    quint64 start(Work work);
    // Drops the pending request, if any.
    void cancel();
    // Whether a request waits for its answer.
    bool pending() const;
    // The number of the newest request (0 before the first).
    quint64 latest() const;

Q_SIGNALS:
    // One of the two for each request that is not superseded, queued on this object's thread.
    void answered(quint64 request, const QVariant& result);
    // `message` is the error's own text; `report` adds its kind and call chain.
    void failed(quint64 request, const QString& message, const QString& report);

private:
    struct Shared;

    void _on_answer(quint64 request, const QVariant& result);
    void _on_failure(quint64 request, const QString& message, const QString& report);

    QString m_thread_name;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<CancelFlag> m_cancel;
    quint64 m_latest = 0;
    bool m_pending = false;
};

} // namespace kvs
