// One apply_effects call as a whole process, for timing and memory measurements from outside:
//   apply_effects_bench INPUT OUTPUT SATURATION NOISE CONTRAST BRIGHTNESS BLOOM
//   apply_effects_bench --roundtrip INPUT OUTPUT   (decode, 8-bit RGB, write: the floor)

#include "core/errors.h"
#include "core/numbers.h"
#include "imaging/image_effects.h"
#include "imaging/image_io.h"

#include <QCoreApplication>
#include <QStringList>

#include <array>
#include <cstdio>
#include <exception>

namespace {

int _usage()
{
    std::fputs("usage: apply_effects_bench INPUT OUTPUT SATURATION NOISE CONTRAST BRIGHTNESS BLOOM\n"
               "       apply_effects_bench --roundtrip INPUT OUTPUT\n",
               stderr);
    return 2;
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
        if (args.size() != 7)
            return _usage();
        std::array<double, 5> values{};
        for (int i = 0; i < 5; ++i) {
            const auto value = kvs::numbers::parse_double(args[2 + i]);
            if (!value) {
                std::fprintf(stderr, "not a number: %s\n", qPrintable(args[2 + i]));
                return 1;
            }
            values[std::size_t(i)] = *value;
        }
        kvs::apply_effects(args[0], args[1],
                           {.saturation = values[0], .noise = values[1], .contrast = values[2],
                            .brightness = values[3], .bloom = values[4]});
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", qPrintable(kvs::error_message(error)));
        return 1;
    }
}
