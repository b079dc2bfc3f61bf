// One apply_effects call as a whole process, for timing and memory measurements from outside:
//   apply_effects_bench INPUT OUTPUT SATURATION NOISE CONTRAST BRIGHTNESS BLOOM
//   apply_effects_bench --roundtrip INPUT OUTPUT   (decode, 8-bit RGB, write: the floor)
//   apply_effects_bench --batch DIR OUT S N C B L [--serial]
//       the whole folder as the Image Effect batch does it (--serial: one picture at a time);
//       prints the wall time and the peak resident memory

#include "core/errors.h"
#include "core/numbers.h"
#include "imaging/image_io.h"
#include "tabs/image_effect_pipeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <optional>
#include <cstdio>
#include <exception>

#include <sys/resource.h>

namespace {

int _usage()
{
    std::fputs("usage: apply_effects_bench INPUT OUTPUT SATURATION NOISE CONTRAST BRIGHTNESS BLOOM\n"
               "       apply_effects_bench --roundtrip INPUT OUTPUT\n"
               "       apply_effects_bench --batch DIR OUT S N C B L [--serial]\n",
               stderr);
    return 2;
}

// The five effect values from args[first ...], keyed as the tab stores them; nothing (after
// a message) when one is not a number.
std::optional<QMap<QString, double>> _values(const QStringList& args, int first)
{
    QMap<QString, double> values;
    const char* keys[] = {"saturation", "noise", "contrast", "brightness", "bloom"};
    for (int i = 0; i < 5; ++i) {
        const auto value = kvs::numbers::parse_double(args[first + i]);
        if (!value) {
            std::fprintf(stderr, "not a number: %s\n", qPrintable(args[first + i]));
            return std::nullopt;
        }
        values.insert(QString::fromLatin1(keys[i]), *value);
    }
    return values;
}

// The folder's pictures through the batch, whose outputs go to its output folder inside DIR;
// OUT receives them afterwards, so that a second run starts from the same state.
int _batch(QStringList args)
{
    const bool serial = args.size() == 8 && args[7] == u"--serial";
    if (args.size() != 7 && !serial)
        return _usage();
    const std::optional<QMap<QString, double>> values = _values(args, 2);
    if (!values)
        return 1;
    kvs::image_effect::set_in_flight_limit(serial ? 1 : 0);
    kvs::CancelFlag cancel{false};
    QElapsedTimer clock;
    clock.start();
    kvs::image_effect::run_process(
        args[0], *values, cancel, [](const QString&) {}, [](int, const QString&) {});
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
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    try {
        if (args.size() == 3 && args[0] == u"--roundtrip") {
            kvs::write_image(kvs::read_working_rgb(args[1]), args[2]);
            return 0;
        }
        if (!args.isEmpty() && args[0] == u"--batch")
            return _batch(args.mid(1));
        if (args.size() != 7)
            return _usage();
        const std::optional<QMap<QString, double>> values = _values(args, 2);
        if (!values)
            return 1;
        kvs::image_effect::apply_values(args[0], args[1], *values);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(kvs::error_message(error)));
        return 1;
    }
}
