// How the numbering of a Duplicate Speed Up folder grows with the folder: the time from the
// start of a first run until its first tool run, over n clips and over 4n. Linear work gives
// a ratio near 4; the target is at most 5 (work that grows with the square gives 16).
//
//   numbering_bench [n] [--renames-only]
//
// --renames-only is the floor: the same renames, no mapping file written.

#include "core/config.h"
#include "core/job_types.h"
#include "media/runner.h"
#include "tabs/duplicate_speed_up_pipeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A folder of `count` clips: one real tiny video, linked under every name.
QString _folder(const QTemporaryDir& dir, int count)
{
    const QString folder = dir.filePath(QStringLiteral("clips_%1").arg(count));
    QDir().mkpath(folder);
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    if (!QFile::exists(clip)) {
        kvs::run_process(kvs::ffmpeg_args({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                           QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=25:d=0.2"),
                                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip}));
    }
    for (int i = 0; i < count; ++i) {
        QFile::link(clip, QDir(folder).filePath(QStringLiteral("clip_%1.mp4").arg(i, 6, 10, QLatin1Char('0'))));
    }
    return folder;
}

double _numbering_seconds(const QString& folder, bool renames_only)
{
    QElapsedTimer timer;
    timer.start();
    if (renames_only) {
        const QDir dir(folder);
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        for (int i = 0; i < names.size(); ++i) {
            QFile::rename(dir.filePath(names.at(i)),
                          dir.filePath(QStringLiteral("%1_").arg(i + 1, 3, 10, QLatin1Char('0')) + names.at(i)));
        }
        return double(timer.nsecsElapsed()) / 1e9;
    }
    kvs::SettingsSection section;
    section.set_text(QStringLiteral("folder_path"), folder);
    section.set_integer(QStringLiteral("duplicates"), 0);
    section.set_integer(QStringLiteral("final"), 0);
    kvs::CancelFlag cancel{false};
    double seconds = 0.0;
    const kvs::LogFn log = [&](const QString& line) {
        if (!cancel && line.startsWith(QLatin1String("Cropping "))) {
            seconds = double(timer.nsecsElapsed()) / 1e9;
            cancel = true;
        }
    };
    try {
        kvs::duplicate_speed_up::run_pipeline(kvs::duplicate_speed_up::read_options(section), cancel, log, {});
    } catch (const std::exception&) {
        // The stop at the first tool run.
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int count = 3000;
    bool renames_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--renames-only") == 0) {
            renames_only = true;
        } else {
            count = std::max(1, std::atoi(argv[i]));
        }
    }
    QTemporaryDir dir;
    const QString small = _folder(dir, count);
    const QString large = _folder(dir, 4 * count);
    const double small_seconds = _numbering_seconds(small, renames_only);
    const double large_seconds = _numbering_seconds(large, renames_only);
    const double ratio = large_seconds / std::max(small_seconds, 1e-9);
    std::printf("%s: %d clips %.3f s, %d clips %.3f s, ratio %.2f (target <= 5.00) %s\n",
                renames_only ? "renames only" : "numbering", count, small_seconds, 4 * count, large_seconds, ratio,
                ratio <= 5.0 ? "PASS" : "FAIL");
    return ratio <= 5.0 ? 0 : 1;
}
