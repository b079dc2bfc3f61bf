// How fast Trim Clip's preview follows frame steps and jumps, and how long the packet pass
// over a long clip takes.
//
//   trim_step_bench [--baseline [--baseline-steps N]] [--clip PATH] [--seconds S] [--steps N] [--area WxH]
//   trim_step_bench --index [--clip PATH] [--minutes M]
//
// Without --clip it makes a 1080p H.264 clip at 25 fps with a keyframe every 10 s and
// B-frames (S seconds, default 60) in a temporary folder. Steps go forward from frame 100
// at a held key's pace (one every 40 ms, never before the last one showed); each latency
// is from the request to the picture on a QPixmap. Jumps go to 10 frames spread over the
// clip, back and forth. --baseline also times the previous preview in the same run: one
// ffmpeg run per frame writing a JPEG, read back and fitted (the 300 ms pause it waited for
// before each run not counted), over the first N steps (--baseline-steps, default 40) and
// every jump, each jump timed both ways in turn.
//
// --index times the packet pass (read_frame_index) over a clip of M minutes (default 60)
// made by stream-copying a 30 s 1080p clip end to end, so the file is real and long.

#include "media/frame_index.h"
#include "media/frame_stream.h"
#include "media/probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int GOP = 250;

bool _ffmpeg(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                              QStringLiteral("-y")}
                      + args);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString _make_clip(const QString& folder, double seconds)
{
    const QString path = QDir(folder).filePath(QStringLiteral("bench_1080p.mp4"));
    std::fprintf(stderr, "making %.0f s of 1080p ...\n", seconds);
    const bool made = _ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=%1").arg(seconds),
                               QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                               QStringLiteral("veryfast"), QStringLiteral("-x264-params"),
                               QStringLiteral("keyint=%1:min-keyint=%1:scenecut=0:bframes=3").arg(GOP),
                               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return made ? path : QString();
}

QString _make_long_clip(const QString& folder, int minutes)
{
    const QString piece = _make_clip(folder, 30.0);
    if (piece.isEmpty()) {
        return {};
    }
    const QString path = QDir(folder).filePath(QStringLiteral("bench_long.mp4"));
    std::fprintf(stderr, "joining it to %d minutes ...\n", minutes);
    const bool made = _ffmpeg({QStringLiteral("-stream_loop"), QString::number(minutes * 2 - 1), QStringLiteral("-i"),
                               piece, QStringLiteral("-c"), QStringLiteral("copy"), path});
    return made ? path : QString();
}

double _percentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
    return values[at];
}

void _report(const char* what, const std::vector<double>& ms)
{
    std::printf("%s: %zu, median %.1f ms, p95 %.1f ms, max %.1f ms\n", what, ms.size(), _percentile(ms, 0.5),
                _percentile(ms, 0.95), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

// The previous preview: one ffmpeg run for the frame, the JPEG read back and fitted.
double _baseline_show(const QString& clip, double seconds, const QString& picture, const QSize& area)
{
    QElapsedTimer clock;
    clock.start();
    _ffmpeg({QStringLiteral("-ss"), QString::number(seconds, 'f', 6), QStringLiteral("-i"), clip,
             QStringLiteral("-vframes"), QStringLiteral("1"), QStringLiteral("-q:v"), QStringLiteral("2"), picture});
    const QPixmap shown =
        QPixmap::fromImage(QImage(picture).scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    (void)shown;
    return double(clock.nsecsElapsed()) / 1e6;
}

struct Timing
{
    std::vector<double> steps;
    std::vector<double> jumps;
    qsizetype cache_peak = 0;
};

// The streamed preview as the page drives it: a request, then the picture on a QPixmap.
class StreamDriver
{
public:
    StreamDriver(const QString& clip, const QSize& video_size, const kvs::FrameIndex& index, const QSize& area)
    {
        m_stream.set_area(area);
        m_stream.open(clip, video_size, index);
        QObject::connect(&m_stream, &kvs::FrameStream::frame_ready, [this](int frame, const QImage& picture) {
            if (frame == m_wanted) {
                const QPixmap on_screen = QPixmap::fromImage(picture);
                (void)on_screen;
                m_shown = true;
            }
        });
    }

    double show(int frame)
    {
        m_wanted = frame;
        m_shown = false;
        QElapsedTimer clock;
        clock.start();
        m_stream.request(frame);
        while (!m_shown) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        m_cache_peak = std::max(m_cache_peak, m_stream.cache_bytes());
        return double(clock.nsecsElapsed()) / 1e6;
    }

    qsizetype cache_peak() const { return m_cache_peak; }

private:
    kvs::FrameStream m_stream;
    int m_wanted = -1;
    bool m_shown = false;
    qsizetype m_cache_peak = 0;
};

void _pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString _option(int argc, char** argv, const char* name, const QString& fallback = QString())
{
    for (int at = 1; at + 1 < argc; ++at) {
        if (qstrcmp(argv[at], name) == 0) {
            return QString::fromLocal8Bit(argv[at + 1]);
        }
    }
    return fallback;
}

bool _flag(int argc, char** argv, const char* name)
{
    for (int at = 1; at < argc; ++at) {
        if (qstrcmp(argv[at], name) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kvs-trim-bench-XXXXXX"));
    QString clip = _option(argc, argv, "--clip");

    if (_flag(argc, argv, "--index")) {
        const int minutes = _option(argc, argv, "--minutes", QStringLiteral("60")).toInt();
        if (clip.isEmpty()) {
            clip = _make_long_clip(folder.path(), minutes);
        }
        if (clip.isEmpty()) {
            std::fprintf(stderr, "could not make the clip\n");
            return 1;
        }
        const kvs::VideoInfo info = kvs::get_video_info(clip);
        QElapsedTimer clock;
        clock.start();
        const kvs::FrameIndex index = kvs::read_frame_index(clip, info.fps);
        std::printf("packet pass: %d frames (%.0f s, %.2f GB) in %.2f s\n", index.count(), info.duration,
                    double(QFileInfo(clip).size()) / 1e9, double(clock.nsecsElapsed()) / 1e9);
        return 0;
    }

    const double seconds = _option(argc, argv, "--seconds", QStringLiteral("60")).toDouble();
    const int steps = _option(argc, argv, "--steps", QStringLiteral("200")).toInt();
    const QStringList area_text = _option(argc, argv, "--area", QStringLiteral("960x540")).split(QLatin1Char('x'));
    const QSize area(area_text.value(0).toInt(), area_text.value(1).toInt());
    if (clip.isEmpty()) {
        clip = _make_clip(folder.path(), seconds);
    }
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    const kvs::VideoInfo info = kvs::get_video_info(clip);
    const kvs::FrameIndex index = kvs::read_frame_index(clip, info.fps);
    std::vector<int> jumps;
    for (const int at : {3, 7, 1, 9, 5, 2, 8, 4, 10, 6}) {
        // Spread over the clip in both directions, most of them deep inside a stretch.
        jumps.push_back(std::min(index.count() - 1, at * index.count() / 11 + GOP / 2 + at * 7));
    }
    const bool baseline = _flag(argc, argv, "--baseline");
    const int baseline_steps =
        baseline ? std::min(steps, _option(argc, argv, "--baseline-steps", QStringLiteral("40")).toInt()) : 0;
    std::printf("%d frames, preview area %dx%d%s\n", index.count(), area.width(), area.height(),
                baseline ? ", streamed preview and one ffmpeg run per frame in turn" : "");
    const QString picture = QDir(folder.path()).filePath(QStringLiteral("preview.jpg"));
    Timing streamed;
    Timing one_run;
    StreamDriver stream(clip, {info.width, info.height}, index, area);
    stream.show(100);
    for (int step = 1; step <= steps; ++step) {
        QElapsedTimer held;
        held.start();
        streamed.steps.push_back(stream.show(std::min(index.count() - 1, 100 + step)));
        _pause(int(std::max<qint64>(0, 40 - held.elapsed())));
    }
    for (int step = 1; step <= baseline_steps; ++step) {
        one_run.steps.push_back(_baseline_show(clip, index.seek_time(100 + step), picture, area));
    }
    // In turn, so a machine busy with other work weighs on both alike.
    for (const int frame : jumps) {
        if (baseline) {
            one_run.jumps.push_back(_baseline_show(clip, index.seek_time(frame), picture, area));
        }
        streamed.jumps.push_back(stream.show(frame));
        _pause(40);
    }
    _report("streamed steps", streamed.steps);
    _report("streamed jumps", streamed.jumps);
    std::printf("cache peak: %.1f MB\n", double(stream.cache_peak()) / (1024.0 * 1024.0));
    if (baseline) {
        _report("one-run steps", one_run.steps);
        _report("one-run jumps", one_run.jumps);
        std::printf("jump median, streamed / one run: %.2f\n",
                    _percentile(streamed.jumps, 0.5) / std::max(1e-9, _percentile(one_run.jumps, 0.5)));
    }
    return 0;
}
