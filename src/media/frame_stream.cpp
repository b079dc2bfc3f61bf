/*
 * Answers requests for preview pictures from a cache that an ffmpeg child fills through a worker
 * thread. request() moves the window around the wanted frame, emits a cached picture or starts a
 * run; the worker cuts the child's raw output into pictures and posts them to the owner's thread.
 * Each start or stop takes a new run number, and results carrying an older one are dropped. The
 * cache and the request state are used on the owner's thread only; the worker shares just the
 * command, the reading limit and the quit flag, under its mutex.
 */
#include "media/frame_stream.h"

#include "core/numbers.h"
#include "core/resources.h"
#include "platform/platform.h"

#include <QMetaObject>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kvs {

namespace {

constexpr int POLL_MS = 20;
constexpr int START_MS = 10000;
constexpr int REAP_MS = 2000;
constexpr int MAX_WINDOW = 600;

// Uses the smaller of the two scales: 1600x900 in an 800x600 area gives 800x450. Each side is at
// least 2, and an empty input gives an empty size, which callers take as nothing to show.
QSize _fit(const QSize& picture, const QSize& area)
{
    if (picture.isEmpty() || area.isEmpty()) {
        return {};
    }
    const double scale = std::min(double(area.width()) / picture.width(), double(area.height()) / picture.height());
    return {int(std::max<std::int64_t>(2, numbers::truncate(picture.width() * scale))),
            int(std::max<std::int64_t>(2, numbers::truncate(picture.height() * scale)))};
}

qsizetype _picture_bytes(const QSize& size)
{
    // Rows are rounded up to 4 bytes as QImage stores them: a width of 101 needs 303 bytes and
    // takes 304. The estimate so agrees with the sizeInBytes() that the cache counts.
    return qsizetype(((size.width() * 3 + 3) & ~3)) * size.height();
}

// Accepts an empty pointer and leaves it empty, which the worker loop reads as having no child.
// The wait for a killed child is bounded by REAP_MS.
void _end(std::unique_ptr<QProcess>& process)
{
    if (!process) {
        return;
    }
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(REAP_MS);
    }
    process.reset();
}

QString _failure(QProcess& process)
{
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // Splitting an empty text still yields one empty part, so last() is valid when the child
    // printed nothing.
    const QString last = errors.split(QLatin1Char('\n')).last().trimmed();
    QString text = process.exitStatus() == QProcess::CrashExit
        ? QStringLiteral("ffmpeg stopped abnormally.")
        : QStringLiteral("Command failed with exit code %1.").arg(numbers::integer(process.exitCode()));
    if (!last.isEmpty()) {
        text += QLatin1Char(' ') + last;
    }
    return text;
}

} // namespace

// Owns the child on a thread of its own and reads a picture only while the owner allows
// it, so a child far enough ahead blocks on its full pipe instead of filling memory.
class FrameStream::Worker
{
public:
    explicit Worker(FrameStream* owner)
        : m_owner(owner)
        , m_thread([this] { _loop(); })
    {
    }

    // The flag is set under the mutex so that the waiting thread cannot miss it. The join comes
    // before the members that the loop uses are destroyed.
    ~Worker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Overwrites any command the loop has not yet picked up, so only the newest run is started.
    // The limit changes under the same lock, so a new run is not read with the limit of the old
    // one.
    void start(quint64 run, const QStringList& args, const QSize& size, int from, int allowed)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_command = {run, args, size, from, true};
            m_allowed = allowed;
        }
        m_changed.notify_all();
    }

    // The new number makes the loop end its child, and the inactive command keeps it from starting
    // another.
    void stop(quint64 run)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_command = {run, {}, {}, 0, false};
        }
        m_changed.notify_all();
    }

    void allow(int frame)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_allowed = frame;
        }
        m_changed.notify_all();
    }

private:
    struct Command
    {
        quint64 run = 0;
        QStringList args;
        QSize size;
        int from = 0;
        bool active = false;
    };

    void _post_frame(quint64 run, int frame, const QImage& picture)
    {
        // The owner is the context of the queued call, so the lambda runs on its thread and is
        // discarded if the owner is gone by then.
        FrameStream* owner = m_owner;
        QMetaObject::invokeMethod(
            owner, [owner, run, frame, picture] { owner->_on_frame(run, frame, picture); }, Qt::QueuedConnection);
    }

    void _post_end(quint64 run, const QString& error)
    {
        FrameStream* owner = m_owner;
        QMetaObject::invokeMethod(
            owner, [owner, run, error] { owner->_on_run_end(run, error); }, Qt::QueuedConnection);
    }

    bool _read_picture(QProcess& process, QImage& picture)
    {
        const qsizetype row = qsizetype(picture.width()) * 3;
        // A picture is taken whole or not at all, so a partial one stays buffered for the next
        // pass.
        if (process.bytesAvailable() < row * picture.height()) {
            return false;
        }
        // The pipe carries packed rows while QImage pads its own, so each row is read to its own
        // scan line.
        for (int y = 0; y < picture.height(); ++y) {
            process.read(reinterpret_cast<char*>(picture.scanLine(y)), row);
        }
        return true;
    }

    // The child, its run number and the next frame are locals of this thread and need no lock.
    // Each pass copies the shared state, switches runs if needed, then waits, reads one picture,
    // reports the end or polls.
    void _loop()
    {
        std::unique_ptr<QProcess> process;
        quint64 running = 0;
        QSize size;
        int next = 0;
        for (;;) {
            Command command;
            int allowed = 0;
            {
                const std::lock_guard lock(m_mutex);
                if (m_quit) {
                    break;
                }
                command = m_command;
                allowed = m_allowed;
            }
            if (command.run != running) {
                // The old child is ended first, so at most one exists at a time.
                _end(process);
                running = command.run;
                if (command.active) {
                    process = std::make_unique<QProcess>();
                    platform::prepare_child_process(*process);
                    process->start(command.args.first(), command.args.mid(1), QIODevice::ReadOnly);
                    if (!process->waitForStarted(START_MS)) {
                        // A failed start ends the run like any other failure; with the child gone,
                        // the loop then waits for a new command.
                        _post_end(running, process->errorString());
                        process.reset();
                    }
                    size = command.size;
                    next = command.from;
                }
            }
            if (!process || next > allowed) {
                std::unique_lock lock(m_mutex);
                // The condition is tested before sleeping, so a change made since the copy above
                // is noticed at once. Without a child a higher limit does not wake the loop, as
                // there is nothing to read.
                m_changed.wait_for(lock, std::chrono::milliseconds(POLL_MS * 5), [&] {
                    return m_quit || m_command.run != running || (process && m_allowed >= next);
                });
                continue;
            }
            // Each picture gets its own image, because one already posted may still share its data
            // with the owner.
            QImage picture(size, QImage::Format_RGB888);
            if (_read_picture(*process, picture)) {
                _post_frame(running, next, picture);
                ++next;
                continue;
            }
            // Looked at only when no whole picture is left, so the pictures buffered before the
            // child exited are delivered ahead of the end of the run.
            if (process->state() == QProcess::NotRunning) {
                const bool failed = process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0;
                _post_end(running, failed ? _failure(*process) : QString());
                process.reset();
                continue;
            }
            // This thread runs no event loop, so this call is what takes in the child's output.
            // Its short limit also lets the loop notice new commands and quitting.
            process->waitForReadyRead(POLL_MS);
        }
        _end(process);
    }

    FrameStream* const m_owner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Command m_command;
    int m_allowed = -1;
    bool m_quit = false;
    // Last: the thread starts once everything it reads exists.
    std::thread m_thread;
};

FrameStream::FrameStream(QObject* parent)
    : QObject(parent)
    , m_worker(std::make_unique<Worker>(this))
{
}

FrameStream::~FrameStream()
{
    // Joins the thread while the rest of the object still exists, since the worker posts to it
    // until then.
    m_worker.reset();
}

void FrameStream::open(const QString& video, const QSize& video_size, const FrameIndex& index)
{
    // Must come first: it clears the video and index that are set below.
    close();
    m_video = video;
    m_video_size = video_size;
    m_index = index;
    m_picture_size = _fit(m_video_size, m_area);
}

void FrameStream::close()
{
    // Raising the number also outdates pictures already queued for this thread. The area and
    // picture size are kept.
    m_worker->stop(++m_run);
    m_running = false;
    m_cache.clear();
    m_cache_bytes = 0;
    m_wanted = -1;
    m_direction = 1;
    m_unavailable = -1;
    m_video.clear();
    m_index = FrameIndex();
}

void FrameStream::set_area(const QSize& area)
{
    m_area = area;
    const QSize size = _fit(m_video_size, m_area);
    // An area change that leaves the fitted size unchanged keeps both the cache and the current
    // run.
    if (size == m_picture_size) {
        return;
    }
    m_picture_size = size;
    m_worker->stop(++m_run);
    m_running = false;
    m_cache.clear();
    m_cache_bytes = 0;
    m_unavailable = -1;
    // The wanted frame is asked for again so that it arrives in the new size.
    if (m_wanted >= 0) {
        const int wanted = m_wanted;
        m_wanted = -1;
        request(wanted);
    }
}

int FrameStream::window_frames() const
{
    if (m_picture_size.isEmpty()) {
        return 0;
    }
    // At 640x360 a picture takes 691200 bytes, so 303 fit into CACHE_BYTES. MAX_WINDOW caps the
    // count for small pictures.
    return int(std::clamp<qsizetype>(CACHE_BYTES / _picture_bytes(m_picture_size), 2, MAX_WINDOW));
}

int FrameStream::_lead() const
{
    // Three quarters of the window lie in the direction of travel: of 303 frames, 227 lead, 75
    // trail and one is the wanted frame itself.
    return std::max(1, window_frames() * 3 / 4);
}

int FrameStream::_trail() const
{
    return std::max(0, window_frames() - _lead() - 1);
}

void FrameStream::request(int frame)
{
    if (m_video.isEmpty() || m_picture_size.isEmpty()) {
        return;
    }
    // Asking for the same frame again keeps the direction.
    if (m_wanted >= 0 && frame != m_wanted) {
        m_direction = frame > m_wanted ? 1 : -1;
    }
    m_wanted = frame;
    if (frame < 0 || frame >= m_index.count()) {
        Q_EMIT frame_ready(frame, QImage());
        return;
    }
    // Both steps use the new wanted frame and direction, so the window and the worker's limit move
    // even when the answer comes from the cache.
    _evict();
    _allow();
    if (const auto it = m_cache.find(frame); it != m_cache.end()) {
        Q_EMIT frame_ready(frame, it->second);
        _read_ahead(frame);
    } else if (frame != m_unavailable) {
        // A run that will reach the frame within the lead is left to do so. With a lead of 227 and
        // frame 100 next, frame 150 is awaited, while frame 400 starts a new run.
        const bool coming = m_running && frame >= m_run_next && frame - m_run_next <= _lead();
        if (!coming) {
            // The wanted frame comes first whichever way the user moves; the frames behind it
            // follow once it is shown (_read_ahead).
            _start_run(frame);
        }
    } else {
        _read_ahead(frame);
    }
}

void FrameStream::_read_ahead(int frame)
{
    // Read ahead in the direction of travel once the cached stretch runs short.
    if (m_direction > 0) {
        int high = frame;
        while (high + 1 < m_index.count() && cached(high + 1)) {
            ++high;
        }
        const bool covered = m_running && m_run_next >= frame && m_run_next <= high + 1;
        // Waits until less than half the lead is left, so that single steps do not each start a
        // child, and skips it if the current run already continues the stretch.
        if (high + 1 < m_index.count() && high - frame < _lead() / 2 && !covered) {
            _start_run(high + 1);
        }
    } else {
        int low = frame;
        while (low > 0 && cached(low - 1)) {
            --low;
        }
        // A child only delivers forwards, so going back starts a run well before the frame and
        // lets it fill up to the cached stretch. With a lead of 227 and frame 500, it starts at
        // 274.
        if (low > 0 && frame - low < _lead() / 2 && !(m_running && m_run_next < low)) {
            _start_run(std::max(0, frame - _lead() + 1));
        }
    }
}

void FrameStream::_start_run(int from)
{
    // Where a seek may land on the next keyframe, the child starts at the keyframe before and
    // drops the frames up to `from` itself, so no picture before it is scaled or piped.
    const int seek = m_index.seeks_by_position() ? m_index.keyframe_at_or_before(from) : from;
    QString filters = QStringLiteral("scale=%1:%2")
                          .arg(numbers::integer(m_picture_size.width()), numbers::integer(m_picture_size.height()));
    if (seek < from) {
        // Counts from the keyframe: for frame 130 with a keyframe at 120, the pictures numbered 0
        // to 9 are dropped. The comma is escaped because a plain one would separate two filters.
        filters.prepend(QStringLiteral("select=gte(n\\,%1),").arg(numbers::integer(from - seek)));
    }
    // The worker numbers pictures by counting them from `from`. Passthrough matters for that:
    // duplicated or dropped frames would shift the numbers that follow. Raw rgb24 has no headers,
    // so the size alone marks where each picture ends.
    const QStringList args{ResourceLocator().ffmpeg(),  QStringLiteral("-nostdin"),
                           QStringLiteral("-v"),        QStringLiteral("error"),
                           QStringLiteral("-ss"),       numbers::fixed(m_index.seek_time(seek), 6),
                           QStringLiteral("-i"),        m_video,
                           QStringLiteral("-map"),      QStringLiteral("0:v:0"),
                           QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                           QStringLiteral("-vf"),       filters,
                           QStringLiteral("-pix_fmt"),  QStringLiteral("rgb24"),
                           QStringLiteral("-f"),        QStringLiteral("rawvideo"),
                           QStringLiteral("-")};
    m_running = true;
    m_run_next = from;
    const int allowed = m_direction > 0 ? m_wanted + _lead() : m_wanted + _trail();
    m_worker->start(++m_run, args, m_picture_size, from, allowed);
}

void FrameStream::_allow()
{
    m_worker->allow(m_direction > 0 ? m_wanted + _lead() : m_wanted + _trail());
}

void FrameStream::_evict()
{
    // The sides swap with the direction: around frame 500 with lead 227 and trail 75, going
    // forward keeps 425 to 727 and going back keeps 273 to 575.
    const int low = m_direction > 0 ? m_wanted - _trail() : m_wanted - _lead();
    const int high = m_direction > 0 ? m_wanted + _lead() : m_wanted + _trail();
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->first < low || it->first > high) {
            m_cache_bytes -= it->second.sizeInBytes();
            it = m_cache.erase(it);
        } else {
            ++it;
        }
    }
}

void FrameStream::_on_frame(quint64 run, int frame, const QImage& picture)
{
    if (run != m_run) {
        return;
    }
    // Updated even for a picture that is then dropped, as request() and _read_ahead() judge by it
    // where the run has got to.
    m_run_next = frame + 1;
    const int low = m_direction > 0 ? m_wanted - _trail() : m_wanted - _lead();
    const int high = m_direction > 0 ? m_wanted + _lead() : m_wanted + _trail();
    // The window may have moved while the picture was queued; storing it would exceed the size
    // that _evict keeps.
    if (frame < low || frame > high) {
        return;
    }
    auto [it, inserted] = m_cache.try_emplace(frame, picture);
    // A run may deliver a frame that is cached already; the old bytes are taken off so that the
    // total stays exact.
    if (!inserted) {
        m_cache_bytes -= it->second.sizeInBytes();
        it->second = picture;
    }
    m_cache_bytes += picture.sizeInBytes();
    if (frame == m_wanted) {
        Q_EMIT frame_ready(frame, picture);
        // Asked again from the slot above, it has been answered and read ahead for already.
        if (frame == m_wanted) {
            _read_ahead(frame);
        }
    }
}

void FrameStream::_on_run_end(quint64 run, const QString& error)
{
    if (run != m_run) {
        return;
    }
    m_running = false;
    if (!error.isEmpty()) {
        Q_EMIT failed(error);
    }
    // The run ended without the wanted frame, with or without an error. A null picture answers the
    // request, and the mark keeps request() from starting the same run again.
    if (m_wanted >= 0 && m_wanted < m_index.count() && !cached(m_wanted)) {
        m_unavailable = m_wanted;
        Q_EMIT frame_ready(m_wanted, QImage());
    }
}

} // namespace kvs
