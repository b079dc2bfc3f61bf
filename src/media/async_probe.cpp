/*
 * Runs get_video_info through a BackgroundCall and passes its answer or failure on as this
 * object's own signals, under the request number that probe() returned.
 */
#include "media/async_probe.h"

#include "core/background_call.h"

#include <QVariant>

namespace kvs {

AsyncProbe::AsyncProbe(QObject* parent)
    : QObject(parent)
    , m_call(new BackgroundCall(QStringLiteral("probe"), this))
{
    connect(m_call, &BackgroundCall::answered, this,
            [this](quint64 request, const QVariant& result) { Q_EMIT probed(request, result.value<VideoInfo>()); });
    connect(m_call, &BackgroundCall::failed, this,
            [this](quint64 request, const QString& message, const QString& report) {
                Q_EMIT failed(request, m_path, message, report);
            });
}

AsyncProbe::~AsyncProbe() = default;

quint64 AsyncProbe::probe(const QString& path)
{
    // The failure signal carries no path, so the latest one is kept for it; a newer request
    // supersedes the older, so the two match.
    m_path = path;
    return m_call->start(
        [path](const CancelFlag& cancel) { return QVariant::fromValue(get_video_info(path, &cancel)); });
}

void AsyncProbe::cancel()
{
    m_call->cancel();
}

bool AsyncProbe::pending() const
{
    return m_call->pending();
}

} // namespace kvs
