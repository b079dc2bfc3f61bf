#pragma once

// The video probe off the GUI thread, for pages that probe what the user picks or typed:
// the window keeps answering however long ffprobe takes (at most its time-out). A newer
// request supersedes an older one, whose ffprobe is stopped and whose answer is dropped.

#include "media/probe.h"

#include <QObject>
#include <QString>

namespace kvs {

class BackgroundCall;

class AsyncProbe : public QObject
{
    Q_OBJECT
public:
    explicit AsyncProbe(QObject* parent = nullptr);
    ~AsyncProbe() override;

    // get_video_info(path) on a worker thread; the answer names `path` as given. Returns the
    // request's number (rising from 1).
    quint64 probe(const QString& path);
    // Drops the pending request, if any.
    void cancel();
    // Whether a request waits for its answer.
    bool pending() const;

Q_SIGNALS:
    // One of the two for each request not superseded, on this object's thread.
    void probed(quint64 request, const kvs::VideoInfo& info);
    // `message` is the error's text ("Command failed with exit code 1.", "ffprobe did not
    // answer within 15 s for ..."); `report` adds its kind and call chain.
    void failed(quint64 request, const QString& path, const QString& message, const QString& report);

private:
    BackgroundCall* const m_call;
    QString m_path;
};

} // namespace kvs
