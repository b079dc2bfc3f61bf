// Encode Merge's encode stage (the clip encodes before the merge) on short clips, with the
// encodes side by side and, with --serial, also one at a time in the same run, so the ratio
// comes from one machine state. Time it on fewer cores with taskset.
//
//   encode_merge_bench [--serial] [--rounds N] [--at-once N] [--clips N] [--seconds S] [--size WxH]
//
// Each of the N rounds (3 unless given) runs every mode once, the baseline first in every
// other round; the ratio is that of the medians. --at-once N caps the encodes side by side
// at N, to compare counts in one machine state.

#include "bench_support.h"
#include "core/config.h"
#include "core/job_types.h"
#include "core/resources.h"
#include "media/filter_graph.h"
#include "media/runs_in_flight.h"
#include "tabs/encode_merge_options.h"
#include "tabs/encode_merge_pipeline.h"

#include <QCoreApplication>
#include <QDate>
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

struct Timing
{
    double encode = -1.0; // until the last clip is encoded
    double whole = -1.0;
};

// One run into the folder; its encoded folder and finished video are removed afterwards, so
// the next run starts from the same state.
Timing _timed_run(const QString& folder, const SettingsSection& section, int clips)
{
    const CancelFlag cancel{false};
    Timing timing;
    QElapsedTimer wall;
    wall.start();
    const QString last = QStringLiteral("Encoded %1/%1").arg(clips);
    try {
        encode_merge::run_pipeline(
            encode_merge::read_options(section), cancel, [](const QString&) {},
            ProgressFn([&](int, const QString& text) {
                if (text == last) {
                    timing.encode = bench::seconds_since(wall);
                }
            }),
            QDate::currentDate());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "run failed: %s\n", error.what());
        return {};
    }
    timing.whole = bench::seconds_since(wall);
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QDir(dir.filePath(name)).removeRecursively();
    }
    QFile::remove(dir.filePath(QStringLiteral("Bench_run.mp4")));
    return timing;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool serial = false;
    int rounds = 3;
    int at_once = 0;
    int clips = 5;
    QString seconds = QStringLiteral("2");
    QString size = QStringLiteral("1920x1080");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serial") == 0) {
            serial = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--at-once") == 0 && i + 1 < argc) {
            at_once = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--clips") == 0 && i + 1 < argc) {
            clips = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            size = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--serial] [--rounds N] [--at-once N] [--clips N] [--seconds S] [--size WxH]\n",
                         argv[0]);
            return 2;
        }
    }

    QTemporaryDir dir;
    for (int i = 0; i < clips; ++i) {
        if (!_make_clip(dir.filePath(QStringLiteral("clip%1.mp4").arg(i)), size, seconds, i)) {
            std::fprintf(stderr, "could not make the test clips\n");
            return 1;
        }
    }
    const QStringList sides = size.split(QLatin1Char('x'));
    SettingsSection section = encode_merge::default_options_section();
    section.set_text(QStringLiteral("source_folder"), dir.path());
    section.set_text(QStringLiteral("title"), QStringLiteral("Bench run"));
    section.set_text(QStringLiteral("audio_path"), QString());
    section.set_text(QStringLiteral("brand"), QStringLiteral("None"));
    section.set_integer(QStringLiteral("width"), sides.value(0).toLongLong());
    section.set_integer(QStringLiteral("height"), sides.value(1).toLongLong());
    section.set_integer(QStringLiteral("fps"), 30);

    limit_runs_at_once(at_once);
    const int together_count =
        runs_at_once(clips, X264_CORES,
                     sides.value(0).toLongLong() * sides.value(1).toLongLong() * X264_BYTES_PER_PICTURE_ELEMENT);
    std::printf("%d clips %s, %s s each, %d cores, side by side %d at once\n", clips, qPrintable(size),
                qPrintable(seconds), QThread::idealThreadCount(), together_count);
    std::vector<double> together_encode;
    std::vector<double> together_whole;
    std::vector<double> alone_encode;
    std::vector<double> alone_whole;
    for (const bool alone : bench::round_order(rounds, serial)) {
        limit_runs_at_once(alone ? 1 : at_once);
        const Timing timing = _timed_run(dir.path(), section, clips);
        if (timing.whole < 0) {
            return 1;
        }
        std::printf("%s: encode %.2f s, whole %.2f s\n", alone ? "one at a time" : "side by side", timing.encode,
                    timing.whole);
        (alone ? alone_encode : together_encode).push_back(timing.encode);
        (alone ? alone_whole : together_whole).push_back(timing.whole);
    }
    bench::print_times("side by side: encode", together_encode);
    bench::print_times("side by side: whole", together_whole);
    if (serial) {
        bench::print_times("one at a time: encode", alone_encode);
        bench::print_times("one at a time: whole", alone_whole);
        std::printf("encode ratio (medians): %.2fx\nwhole ratio (medians): %.2fx\n",
                    bench::median(alone_encode) / bench::median(together_encode),
                    bench::median(alone_whole) / bench::median(together_whole));
    }
    return 0;
}
