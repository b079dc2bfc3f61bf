// One apply_effects call as a whole process, for timing and memory measurements from outside:
//   apply_effects_bench INPUT OUTPUT SATURATION NOISE CONTRAST BRIGHTNESS BLOOM
//   apply_effects_bench --roundtrip INPUT OUTPUT   (decode, 8-bit RGB, write: the floor)
//   apply_effects_bench --batch DIR OUT S N C B L [--serial | --processes]
//       the whole folder as the Image Effect batch does it (--serial: one picture at a time;
//       --processes: then each picture in a process of its own, all side by side, the ideal
//       the batch is measured against); prints the wall times and the peak resident memory
//   apply_effects_bench --ratio INPUT OUTPUT S N C B L [ROUNDS]
//       the effects against the bare round trip on one picture, in turns in one process, as
//       medians (under taskset -c N for one core)

#include "core/errors.h"
#include "core/numbers.h"
#include "imaging/image_effects.h"
#include "imaging/image_io.h"
#include "tabs/image_effect_pipeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

namespace {

int _usage()
{
    std::fputs("usage: apply_effects_bench INPUT OUTPUT SATURATION NOISE CONTRAST BRIGHTNESS BLOOM\n"
               "       apply_effects_bench --roundtrip INPUT OUTPUT\n"
               "       apply_effects_bench --batch DIR OUT S N C B L [--serial | --processes]\n"
               "       apply_effects_bench --ratio INPUT OUTPUT S N C B L [ROUNDS]\n",
               stderr);
    return 2;
}

// The five effect values from args[first ...] (saturation, noise, contrast, brightness,
// bloom); nothing (after a message) when one is not a number.
std::optional<kvs::EffectValues> _values(const QStringList& args, int first)
{
    kvs::EffectValues values;
    double kvs::EffectValues::*const members[] = {&kvs::EffectValues::saturation, &kvs::EffectValues::noise,
                                                  &kvs::EffectValues::contrast, &kvs::EffectValues::brightness,
                                                  &kvs::EffectValues::bloom};
    for (int i = 0; i < 5; ++i) {
        const auto value = kvs::numbers::parse_double(args[first + i]);
        if (!value) {
            std::fprintf(stderr, "not a number: %s\n", qPrintable(args[first + i]));
            return std::nullopt;
        }
        values.*members[i] = *value;
    }
    return values;
}

// Every picture of `folder` in a process of its own, all started at once; the wall time in
// seconds, or nothing when one failed.
std::optional<double> _processes(const QString& folder, const QString& out, const QStringList& values)
{
    const QStringList pictures = kvs::list_images(folder);
    const QString scratch = QDir(out).filePath(QStringLiteral("processes"));
    QDir().mkpath(scratch);
    std::vector<std::unique_ptr<QProcess>> children;
    QElapsedTimer clock;
    clock.start();
    for (const QString& picture : pictures) {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        child->start(QCoreApplication::applicationFilePath(),
                     QStringList{picture, QDir(scratch).filePath(QFileInfo(picture).fileName())} + values);
        children.push_back(std::move(child));
    }
    bool failed = false;
    for (const auto& child : children) {
        failed = !child->waitForFinished(-1) || child->exitCode() != 0 || failed;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    QDir(scratch).removeRecursively();
    if (failed) {
        return std::nullopt;
    }
    return seconds;
}

// The folder's pictures through the batch, whose outputs go to its output folder inside DIR;
// OUT receives them afterwards, so that a second run starts from the same state.
int _batch(QStringList args)
{
    const bool serial = args.size() == 8 && args[7] == u"--serial";
    const bool processes = args.size() == 8 && args[7] == u"--processes";
    if (args.size() != 7 && !serial && !processes) {
        return _usage();
    }
    const std::optional<kvs::EffectValues> values = _values(args, 2);
    if (!values) {
        return 1;
    }
    // First, while this process is still small: its children start as copies of it.
    std::optional<double> apart;
    long long child_peak = 0;
    if (processes) {
        apart = _processes(args[0], args[1], args.mid(2, 5));
        if (!apart) {
            std::fputs("a picture's process failed\n", stderr);
            return 1;
        }
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        child_peak = static_cast<long long>(usage.ru_maxrss / 1024);
    }
    kvs::image_effect::Options options;
    static_cast<kvs::EffectValues&>(options) = *values;
    options.folder_path = args[0];
    kvs::image_effect::set_in_flight_limit(serial ? 1 : 0);
    kvs::CancelFlag cancel{false};
    QElapsedTimer clock;
    clock.start();
    kvs::image_effect::run_batch(
        options, cancel, [](const QString&) {}, [](int, const QString&) {});
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const QString produced = QDir(args[0]).filePath(QString::fromLatin1(kvs::image_effect::OUTPUT_FOLDER_NAME));
    QDir().mkpath(QFileInfo(args[1]).absolutePath());
    QDir(args[1]).removeRecursively();
    QDir().rename(produced, args[1]);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s wall %s s, peak resident %s MB\n", serial ? "serial" : "batch",
                qPrintable(kvs::numbers::fixed(seconds, 3)),
                qPrintable(kvs::numbers::integer(static_cast<long long>(usage.ru_maxrss / 1024))));
    if (apart) {
        std::printf("processes wall %s s (the largest %s MB), batch / processes: %s\n",
                    qPrintable(kvs::numbers::fixed(*apart, 3)), qPrintable(kvs::numbers::integer(child_peak)),
                    qPrintable(kvs::numbers::fixed(seconds / *apart, 3)));
    }
    return 0;
}

} // namespace

double _cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double _median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The effects against the bare round trip on one picture, in turns, in this process: medians
// of the wall and of the processor time (which a shared machine disturbs less).
int _ratio(const QStringList& args)
{
    if (args.size() != 7 && args.size() != 8) {
        return _usage();
    }
    const std::optional<kvs::EffectValues> values = _values(args, 2);
    if (!values) {
        return 1;
    }
    const int rounds = args.size() == 8 ? std::max(1, args[7].toInt()) : 7;
    std::vector<double> bare_wall, bare_cpu, effects_wall, effects_cpu;
    const auto timed = [](std::vector<double>& wall, std::vector<double>& cpu, const auto& work) {
        QElapsedTimer clock;
        clock.start();
        const double start = _cpu_seconds();
        work();
        cpu.push_back(_cpu_seconds() - start);
        wall.push_back(double(clock.nsecsElapsed()) / 1e9);
    };
    for (int round = 0; round < rounds; ++round) {
        timed(bare_wall, bare_cpu, [&] { kvs::write_image(kvs::read_working_rgb(args[0]), args[1]); });
        timed(effects_wall, effects_cpu, [&] { kvs::apply_effects(args[0], args[1], *values); });
    }
    std::printf("round trip: wall %s s, processor %s s\neffects: wall %s s, processor %s s\n"
                "effects / round trip: wall %s, processor %s (medians of %d)\n",
                qPrintable(kvs::numbers::fixed(_median(bare_wall), 3)),
                qPrintable(kvs::numbers::fixed(_median(bare_cpu), 3)),
                qPrintable(kvs::numbers::fixed(_median(effects_wall), 3)),
                qPrintable(kvs::numbers::fixed(_median(effects_cpu), 3)),
                qPrintable(kvs::numbers::fixed(_median(effects_wall) / _median(bare_wall), 3)),
                qPrintable(kvs::numbers::fixed(_median(effects_cpu) / _median(bare_cpu), 3)), rounds);
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    try {
        if (args.size() == 3 && args[0] == u"--roundtrip") {
            kvs::write_image(kvs::read_working_rgb(args[1]), args[2]);
            return 0;
        }
        if (!args.isEmpty() && args[0] == u"--batch") {
            return _batch(args.mid(1));
        }
        if (!args.isEmpty() && args[0] == u"--ratio") {
            return _ratio(args.mid(1));
        }
        if (args.size() != 7) {
            return _usage();
        }
        const std::optional<kvs::EffectValues> values = _values(args, 2);
        if (!values) {
            return 1;
        }
        kvs::apply_effects(args[0], args[1], *values);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(kvs::error_message(error)));
        return 1;
    }
}
