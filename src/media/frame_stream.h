#pragma once

// Preview pictures of a video's frames, decoded by a long-running ffmpeg child that streams
// raw frames scaled to the preview's size down a pipe. The frames around the one last asked
// for stay in a small cache, so a step forward or back is answered at once; the child reads
// ahead in the direction of travel and is held (by not reading its pipe) once it is far
// enough ahead; a jump starts a new child at the nearest keyframe, where ffmpeg seeks and
// decodes up to the frame. The child is run and read by a worker thread: the thread that
// owns this object never waits for it, and every answer reaches it through its event loop.

#include "media/frame_index.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <map>
#include <memory>

namespace kvs {

class FrameStream : public QObject
{
    Q_OBJECT
public:
    // The cache never holds more picture bytes than this.
    static constexpr qsizetype CACHE_BYTES = 200LL * 1024 * 1024;

    explicit FrameStream(QObject* parent = nullptr);
    // Stops the child and the worker; waits only for the worker's last poll.
    ~FrameStream() override;

    // A new video with its displayed size; drops every picture of the old one.
    void open(const QString& video, const QSize& video_size, const FrameIndex& index);
    void close();
    // The area the pictures are fitted into (aspect kept); a new picture size drops the cache.
    void set_area(const QSize& area);
    QSize picture_size() const { return m_picture_size; }

    // Asks for `frame`: answered by `frame_ready` at once when it is cached, else as soon as
    // it is decoded. Only the newest request is answered; a frame the video does not have is
    // answered with a null picture.
    void request(int frame);
    bool cached(int frame) const { return m_cache.count(frame) > 0; }
    qsizetype cache_bytes() const { return m_cache_bytes; }
    // How many frames the cache holds at most for the present picture size.
    int window_frames() const;

Q_SIGNALS:
    void frame_ready(int frame, const QImage& picture);
    void failed(const QString& message);

private:
    class Worker;

    void _start_run(int from);
    void _on_frame(quint64 run, int frame, const QImage& picture);
    void _on_run_end(quint64 run, const QString& error);
    void _allow();
    void _read_ahead(int frame);
    void _evict();
    int _lead() const;
    int _trail() const;

    QString m_video;
    QSize m_video_size;
    QSize m_area;
    QSize m_picture_size;
    FrameIndex m_index;
    std::map<int, QImage> m_cache;
    qsizetype m_cache_bytes = 0;
    int m_wanted = -1;
    int m_direction = 1;
    // The run in flight: its number, and the frame it delivers next.
    quint64 m_run = 0;
    bool m_running = false;
    int m_run_next = 0;
    // A run that ended before delivering the wanted frame is not restarted for it.
    int m_unavailable = -1;
    std::unique_ptr<Worker> m_worker;
};

} // namespace kvs
