// Duplicate Speed Up over a folder of short clips (crops, duplicate passes, final clips),
// with its runs side by side and, with --serial, also one at a time in the same run, so the
// ratio comes from one machine state. Time it on fewer cores with taskset.
//
//   duplicate_speed_up_bench [--serial] [--rounds N] [--at-once N] [--clips N] [--seconds S] [--size WxH]
//                            [--passes P]
//
// Each of the N rounds (3 unless given) runs every mode once, the baseline first in every
// other round; the ratio is that of the medians. --at-once N caps the runs side by side at N,
// to compare counts in one machine state.

#include "bench_support.h"
#include "core/config.h"
#include "core/job_types.h"
#include "core/resources.h"
#include "media/filter_graph.h"
#include "media/runs_in_flight.h"
#include "tabs/duplicate_speed_up_options.h"
#include "tabs/duplicate_speed_up_pipeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

bool _make_clip(const QString& path, const QString& size, const QString& seconds, int pattern)
{
    QProcess ffmpeg;
    ffmpeg.start(ResourceLocator().ffmpeg(),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=%1:rate=30:duration=%2,hue=h=%3").arg(size, seconds).arg(pattern * 40),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitCode() == 0;
}

// One run over a fresh copy of the clips; the wall time in seconds, or -1 when it failed.
double _timed_run(const QString& clips, const QString& folder, SettingsSection section)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const QString& name : QDir(clips).entryList(QDir::Files)) {
        QFile::copy(QDir(clips).filePath(name), QDir(folder).filePath(name));
    }
    section.set_text(QStringLiteral("folder_path"), folder);
    const CancelFlag cancel{false};
    return bench::timed_seconds([&] {
        duplicate_speed_up::run_pipeline(
            duplicate_speed_up::read_options(section), cancel, [](const QString&) {},
            ProgressFn([](int, const QString&) {}));
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool serial = false;
    int rounds = 3;
    int at_once = 0;
    int clips = 4;
    int passes = 2;
    QString seconds = QStringLiteral("2");
    QString size = QStringLiteral("1280x720");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serial") == 0) {
            serial = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--at-once") == 0 && i + 1 < argc) {
            at_once = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--clips") == 0 && i + 1 < argc) {
            clips = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            size = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--serial] [--rounds N] [--at-once N] [--clips N] [--seconds S] [--size WxH] "
                         "[--passes P]\n",
                         argv[0]);
            return 2;
        }
    }

    QTemporaryDir dir;
    const QString sources = dir.filePath(QStringLiteral("sources"));
    QDir().mkpath(sources);
    for (int i = 0; i < clips; ++i) {
        if (!_make_clip(QDir(sources).filePath(QStringLiteral("clip%1.mp4").arg(i)), size, seconds, i)) {
            std::fprintf(stderr, "could not make the test clips\n");
            return 1;
        }
    }
    SettingsSection section = duplicate_speed_up::default_options_section();
    section.set_integer(QStringLiteral("duplicates"), passes);
    section.set_integer(QStringLiteral("final"), 2);
    SettingsSection crop;
    crop.set_integer(QStringLiteral("top"), 10);
    crop.set_integer(QStringLiteral("bottom"), 10);
    crop.set_integer(QStringLiteral("left"), 0);
    crop.set_integer(QStringLiteral("right"), 0);
    section.set_child(QStringLiteral("crop"), crop);

    limit_runs_at_once(at_once);
    const QStringList sides = size.split(QLatin1Char('x'));
    std::printf("%d clips %s, %s s each, %d passes, %d cores, side by side %d at once\n", clips, qPrintable(size),
                qPrintable(seconds), passes, QThread::idealThreadCount(),
                runs_at_once(clips, X264_CORES,
                             sides.value(0).toLongLong() * sides.value(1).toLongLong()
                                 * X264_BYTES_PER_PICTURE_ELEMENT));
    const QString folder = dir.filePath(QStringLiteral("run"));
    return bench::compare_rounds(
        rounds, serial, [&](bool baseline) { limit_runs_at_once(baseline ? 1 : at_once); },
        [&] { return _timed_run(sources, folder, section); });
}
