// Wall time of Interpolate's Folder mode on four short videos that take motion interpolation,
// with its runs side by side and, with --serial, also one at a time in the same run, so the
// ratio comes from one machine state. Time it on fewer cores with taskset.
//
//   interpolate_folder_bench [--serial] [--rounds N] [--videos N] [--seconds S] [--size WxH]
//
// Each of the N rounds (3 unless given) runs every mode once, the baseline first in every
// other round; the ratio is that of the medians.

#include "bench_support.h"
#include "core/config.h"
#include "core/job_types.h"
#include "core/resources.h"
#include "media/runs_in_flight.h"
#include "tabs/interpolate_pipeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kvs;

namespace {

bool _make_video(const QString& path, const QString& size, const QString& seconds, int pattern)
{
    QProcess ffmpeg;
    ffmpeg.start(ResourceLocator().ffmpeg(),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=%1:rate=25:duration=%2,hue=h=%3").arg(size, seconds).arg(pattern * 40),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), path});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

// One Folder run into a fresh output folder; the wall time in seconds, or -1 when it failed.
double _timed_run(const QString& folder, interpolate::Options options)
{
    const CancelFlag cancel{false};
    options.mode = QStringLiteral("Folder");
    options.path = folder;
    return bench::timed_seconds([&] {
        interpolate::run_pipeline(
            options, cancel, [](const QString&) {}, ProgressFn([](int, const QString&) {}));
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool serial = false;
    int rounds = 3;
    int videos = 4;
    QString seconds = QStringLiteral("1.5");
    QString size = QStringLiteral("320x240");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serial") == 0) {
            serial = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--videos") == 0 && i + 1 < argc) {
            videos = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            size = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--serial] [--rounds N] [--videos N] [--seconds S] [--size WxH]\n",
                         argv[0]);
            return 2;
        }
    }

    QTemporaryDir dir;
    for (int i = 0; i < videos; ++i) {
        if (!_make_video(dir.filePath(QStringLiteral("clip%1.mp4").arg(i)), size, seconds, i)) {
            std::fprintf(stderr, "could not make the test videos\n");
            return 1;
        }
    }
    // Half speed at 30 fps from 25: every video goes through minterpolate.
    interpolate::Options options;
    options.speed_percent = 50;
    options.fps = 30;

    std::printf("%d videos %s, %s s each, %d cores, side by side %d at once\n", videos, qPrintable(size),
                qPrintable(seconds), QThread::idealThreadCount(), runs_at_once(videos, 1, 0));
    return bench::compare_rounds(
        rounds, serial, [&](bool baseline) { limit_runs_at_once(baseline ? 1 : 0); },
        [&] { return _timed_run(dir.path(), options); });
}
