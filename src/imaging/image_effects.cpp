#include "imaging/image_effects.h"
#include "imaging/work_pool.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kvs {

namespace {

// Rows per work item of the row kernels. Noise seeds one generator per item, so the noise
// field of a given seed does not depend on how many threads share the items.
constexpr int ROWS_PER_TASK = 16;
// Bytes per column strip of the vertical blur: a strip of a 24-megapixel picture stays in
// one core's L2 across the three passes.
constexpr int STRIP_BYTES = 512;

// ---------------------------------------------------------------------------------------
// Work sharing

// Calls task(i) for every i in [0, count) on the process's one work pool; the first error
// wins.
template <class Task>
void _parallel(int count, Task&& task)
{
    parallel_for(count, [&task](int i) { task(i); });
}

template <class RowFn>
void _for_rows(int height, RowFn&& row_fn)
{
    const int tasks = (height + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    _parallel(tasks, [&](int task) {
        const int end = std::min(height, (task + 1) * ROWS_PER_TASK);
        for (int y = task * ROWS_PER_TASK; y < end; ++y)
            row_fn(task, y);
    });
}

// ---------------------------------------------------------------------------------------
// Channel arithmetic. Fractions round half up; the luma is BT.601 in 16-bit fixed point
// (the weights sum to exactly 65536, so a grey pixel keeps its level).

inline std::uint8_t _clamp_level(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 255.0)
        return 255;
    return std::uint8_t(std::floor(value + 0.5));
}

inline int _luma(int r, int g, int b)
{
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
}

double _factor(double value)
{
    return std::max(0.0, 1.0 + value / 100.0);
}

using Lut = std::array<std::uint8_t, 256>;

// c -> centre + factor * (c - centre), limited to 0..255.
Lut _level_lut(double factor, double centre)
{
    Lut lut{};
    for (int c = 0; c < 256; ++c)
        lut[std::size_t(c)] = _clamp_level(centre + factor * (c - centre));
    return lut;
}

// d -> round(factor * d) for d in -255..255, held within -256..256 (beyond that every
// result is limited to 0 or 255 anyway).
std::array<std::int16_t, 511> _delta_lut(double factor)
{
    std::array<std::int16_t, 511> lut{};
    for (int d = -255; d <= 255; ++d) {
        const double scaled = std::floor(factor * d + 0.5);
        lut[std::size_t(d + 255)] = std::int16_t(std::clamp(scaled, -256.0, 256.0));
    }
    return lut;
}

inline std::uint8_t _clamp_int(int value)
{
    return std::uint8_t(std::clamp(value, 0, 255));
}

// Brightness (bri != nullptr), then saturation (sat != nullptr) on one row; returns the sum
// of the row's luma afterwards when `want_luma`.
std::uint64_t _tone_row(std::uint8_t* row, int width, const Lut* bri, const std::array<std::int16_t, 511>* sat,
                        bool want_luma)
{
    std::uint64_t sum = 0;
    for (int x = 0; x < width; ++x) {
        std::uint8_t* p = row + 3 * x;
        int r = p[0], g = p[1], b = p[2];
        if (bri) {
            r = (*bri)[std::size_t(r)];
            g = (*bri)[std::size_t(g)];
            b = (*bri)[std::size_t(b)];
        }
        if (sat) {
            const int y = _luma(r, g, b);
            r = _clamp_int(y + (*sat)[std::size_t(r - y + 255)]);
            g = _clamp_int(y + (*sat)[std::size_t(g - y + 255)]);
            b = _clamp_int(y + (*sat)[std::size_t(b - y + 255)]);
        }
        p[0] = std::uint8_t(r);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(b);
        if (want_luma)
            sum += std::uint64_t(_luma(r, g, b));
    }
    return sum;
}

void _apply_lut(std::uint8_t* data, int count, const Lut& lut)
{
    for (int i = 0; i < count; ++i)
        data[i] = lut[data[i]];
}

// ---------------------------------------------------------------------------------------
// Noise

inline std::uint64_t _splitmix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Eight xoshiro256+ generators, stepped side by side.
struct NoiseLanes
{
    static constexpr int LANES = 8;
    alignas(64) std::uint64_t s0[LANES], s1[LANES], s2[LANES], s3[LANES];

    NoiseLanes(const std::array<std::uint64_t, 4>& key, std::uint64_t stream)
    {
        std::uint64_t state = key[0] ^ (stream * 0xD1B54A32D192ED03ULL);
        state ^= _splitmix64(state) ^ key[1];
        for (int k = 0; k < LANES; ++k) {
            s0[k] = _splitmix64(state) ^ key[2];
            s1[k] = _splitmix64(state) ^ key[3];
            s2[k] = _splitmix64(state);
            s3[k] = _splitmix64(state) | 1; // never the all-zero state
        }
    }
};

// Draws come in blocks, so the arithmetic below runs as branch-free vector loops.
constexpr int NOISE_BLOCK = 64;

void _noise_row(std::uint8_t* row, int count, NoiseLanes& lanes, double strength)
{
    constexpr int LANES = NoiseLanes::LANES;
    // Local copies: nothing else can alias them, which lets the lanes share vector registers.
    alignas(64) std::uint64_t s0[LANES], s1[LANES], s2[LANES], s3[LANES];
    std::memcpy(s0, lanes.s0, sizeof(s0));
    std::memcpy(s1, lanes.s1, sizeof(s1));
    std::memcpy(s2, lanes.s2, sizeof(s2));
    std::memcpy(s3, lanes.s3, sizeof(s3));
    alignas(64) std::uint64_t bits[NOISE_BLOCK];
    alignas(64) double draws[NOISE_BLOCK];
    for (int i = 0; i < count; i += NOISE_BLOCK) {
        for (int b = 0; b < NOISE_BLOCK; b += LANES) {
            for (int k = 0; k < LANES; ++k) {
                // xoshiro256+; the top 52 bits become a double in [1, 2).
                const std::uint64_t result = s0[k] + s3[k];
                const std::uint64_t t = s1[k] << 17;
                s2[k] ^= s0[k];
                s3[k] ^= s1[k];
                s1[k] ^= s2[k];
                s0[k] ^= s3[k];
                s2[k] ^= t;
                s3[k] = (s3[k] << 45) ^ (s3[k] >> 19);
                bits[b + k] = (result >> 12) | 0x3FF0000000000000ULL;
            }
        }
        std::memcpy(draws, bits, sizeof(draws));
        const int n = std::min(NOISE_BLOCK, count - i);
        std::uint8_t* values = row + i;
        for (int k = 0; k < n; ++k) {
            // u uniform in [-32, 32), the sum in double precision, limited, truncated.
            const double u = (draws[k] - 1.0) * 64.0 - 32.0;
            const double t = double(values[k]) + u * strength;
            values[k] = std::uint8_t(int(std::min(std::max(t, 0.0), 255.0)));
        }
    }
    std::memcpy(lanes.s0, s0, sizeof(s0));
    std::memcpy(lanes.s1, s1, sizeof(s1));
    std::memcpy(lanes.s2, s2, sizeof(s2));
    std::memcpy(lanes.s3, s3, sizeof(s3));
}

QImage _add_uniform_noise(QImage picture, double amount)
{
    const double strength = std::min(amount, 50.0) / 50.0;
    // A fresh generator for every call, keyed from the system's entropy source.
    std::random_device entropy;
    std::array<std::uint64_t, 4> key{};
    for (auto& word : key)
        word = (std::uint64_t(entropy()) << 32) ^ std::uint64_t(entropy());

    const int count = picture.width() * 3;
    std::uint8_t* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const int height = picture.height();
    const int tasks = (height + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    _parallel(tasks, [&](int task) {
        NoiseLanes lanes(key, std::uint64_t(task));
        const int end = std::min(height, (task + 1) * ROWS_PER_TASK);
        for (int y = task * ROWS_PER_TASK; y < end; ++y)
            _noise_row(bits + y * stride, count, lanes, strength);
    });
    return picture;
}

// ---------------------------------------------------------------------------------------
// Bloom: a Gaussian approximated by three box filters per axis (cost independent of sigma),
// edges extended, then screen and blend.

struct Box
{
    int radius = 0;
    std::uint16_t bias = 0;       // half the width, for rounding
    std::uint32_t multiplier = 0; // ceil(65536 / width)

    explicit Box(int r)
        : radius(r)
        , bias(std::uint16_t((2 * r + 1) / 2))
        , multiplier(std::uint32_t((65536 + 2 * r) / (2 * r + 1)))
    {
    }
    // Window sum (bias included, at most 255 * 81 + 40) to a level.
    inline std::uint8_t level(std::uint16_t biased_sum) const
    {
        return std::uint8_t((std::uint32_t(biased_sum) * multiplier) >> 16);
    }
};

// Radii of three boxes whose combined variance is closest to sigma^2.
std::array<Box, 3> _boxes_for(double sigma)
{
    constexpr int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const double m_ideal =
        (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) / (-4.0 * lower - 4.0);
    const int m = int(std::lround(m_ideal));
    std::array<int, 3> widths{};
    for (int i = 0; i < n; ++i)
        widths[std::size_t(i)] = i < m ? lower : lower + 2;
    return {Box((widths[0] - 1) / 2), Box((widths[1] - 1) / 2), Box((widths[2] - 1) / 2)};
}

// One horizontal box pass: `in` holds out_width + 2 * radius RGB pixels, `out` gets
// out_width. `prefix` holds at least (out_width + 2 * radius + 1) * 3 entries; its sums wrap
// modulo 2^16, which leaves every window difference exact.
void _box_row(const std::uint8_t* in, std::uint8_t* out, int out_width, const Box& box, std::uint16_t* prefix)
{
    const int in_count = 3 * (out_width + 2 * box.radius);
    prefix[0] = prefix[1] = prefix[2] = 0;
    for (int i = 0; i < in_count; ++i)
        prefix[i + 3] = std::uint16_t(prefix[i] + in[i]);
    const int span = 3 * (2 * box.radius + 1);
    const int count = 3 * out_width;
    for (int i = 0; i < count; ++i)
        out[i] = box.level(std::uint16_t(prefix[i + span] - prefix[i] + box.bias));
}

// Screen of p with the glow q, blended over p at opacity/65536 (an opacity held in 256ths
// would already move some results by a level). p * (1 - o) + r * o is p + (r - p) * o, and
// the screen never darkens, so r - p >= 0; that lift is taken in 256ths of a level from the
// high half of a 16-bit product, which keeps the loop in 16-bit vector lanes.
inline std::uint8_t _screen_blend(std::uint8_t p, std::uint8_t q, std::uint16_t opacity)
{
    const std::uint16_t inverse = std::uint16_t((255 - p) * (255 - q) + 128);
    const std::uint16_t screened = std::uint16_t(255 - ((inverse + (inverse >> 8)) >> 8));
    const auto rise = std::uint16_t((screened - p) << 8);
    const auto lift = std::uint16_t((std::uint32_t(rise) * opacity) >> 16);
    return std::uint8_t(p + ((lift + 128) >> 8));
}

// One vertical box pass over the rows [first, end) of a strip `width` bytes wide, `stride`
// bytes from row to row. Rows [first + radius, end - radius) receive the blur in place;
// `ring` keeps the radius + 1 rows whose original values are still needed. With `picture`
// set the strip is left as it is and its blur is screened and blended into `picture` (whose
// row 0 belongs to strip row first + radius).
void _box_columns(std::uint8_t* data, std::size_t stride, int first, int end, int width, const Box& box,
                  std::uint16_t* acc, std::uint8_t* ring, std::uint8_t* picture, qsizetype picture_stride,
                  std::uint16_t opacity)
{
    const int r = box.radius;
    const std::size_t slots = std::size_t(r) + 1;
    auto row = [&](int y) { return data + std::size_t(y) * stride; };
    for (int j = 0; j < width; ++j)
        acc[j] = box.bias;
    for (int y = first; y <= first + 2 * r; ++y) {
        const std::uint8_t* in = row(y);
        for (int j = 0; j < width; ++j)
            acc[j] = std::uint16_t(acc[j] + in[j]);
    }
    const int last = end - r - 1;
    for (int y = first + r; y <= last; ++y) {
        std::uint8_t* current = row(y);
        const std::uint8_t* leaving = row(y - r);
        if (picture) {
            std::uint8_t* target = picture + (y - first - r) * picture_stride;
            for (int j = 0; j < width; ++j)
                target[j] = _screen_blend(target[j], box.level(acc[j]), opacity);
        } else {
            std::memcpy(ring + (std::size_t(y) % slots) * std::size_t(width), current, std::size_t(width));
            for (int j = 0; j < width; ++j)
                current[j] = box.level(acc[j]);
            if (y - r >= first + r)
                leaving = ring + (std::size_t(y - r) % slots) * std::size_t(width);
        }
        if (y == last)
            break;
        const std::uint8_t* entering = row(y + r + 1);
        for (int j = 0; j < width; ++j)
            acc[j] = std::uint16_t(acc[j] + entering[j] - leaving[j]);
    }
}

QImage _apply_bloom(QImage picture, double amount)
{
    const double v = std::min(amount, 100.0);
    const double sigma = std::clamp(v * 0.4, 5.0, 40.0);
    const double opacity = std::clamp(v / 140.0, 0.25, 0.75);
    const auto opacity_16 = std::uint16_t(std::lround(opacity * 65536.0)); // 0.75 at most: fits
    const std::array<Box, 3> boxes = _boxes_for(sigma);
    // The picture is extended once by its edge pixels, by the reach of all three boxes, and
    // each box then only sees real or extended pixels: the cascade acts as one kernel.
    const int pad = boxes[0].radius + boxes[1].radius + boxes[2].radius;

    const int width = picture.width();
    const int height = picture.height();
    const int count = 3 * width;
    const auto glow_stride = std::size_t(count + 63) / 64 * 64;
    std::unique_ptr<std::uint8_t[]> glow(new std::uint8_t[glow_stride * std::size_t(height)]);
    std::uint8_t* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();

    const int row_tasks = (height + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    _parallel(row_tasks, [&](int task) {
        const auto padded = std::size_t(width + 2 * pad) * 3;
        std::vector<std::uint16_t> prefix(padded + 3);
        std::vector<std::uint8_t> a(padded), b(padded);
        const int end = std::min(height, (task + 1) * ROWS_PER_TASK);
        for (int y = task * ROWS_PER_TASK; y < end; ++y) {
            const std::uint8_t* line = bits + y * stride;
            for (int k = 0; k < pad; ++k) {
                std::memcpy(a.data() + 3 * k, line, 3);
                std::memcpy(a.data() + 3 * (pad + width + k), line + 3 * (width - 1), 3);
            }
            std::memcpy(a.data() + 3 * pad, line, std::size_t(count));
            int out_width = width + 2 * (pad - boxes[0].radius);
            _box_row(a.data(), b.data(), out_width, boxes[0], prefix.data());
            out_width -= 2 * boxes[1].radius;
            _box_row(b.data(), a.data(), out_width, boxes[1], prefix.data());
            _box_row(a.data(), glow.get() + std::size_t(y) * glow_stride, width, boxes[2], prefix.data());
        }
    });

    const int strips = (count + STRIP_BYTES - 1) / STRIP_BYTES;
    _parallel(strips, [&](int strip) {
        const int begin = strip * STRIP_BYTES;
        const int strip_width = std::min(STRIP_BYTES, count - begin);
        const int rows = height + 2 * pad;
        std::vector<std::uint8_t> column(std::size_t(rows) * std::size_t(strip_width));
        const std::uint8_t* top = glow.get() + begin;
        const std::uint8_t* bottom = top + std::size_t(height - 1) * glow_stride;
        for (int y = 0; y < rows; ++y) {
            const int source = std::clamp(y - pad, 0, height - 1);
            const std::uint8_t* from = source == 0 ? top
                : source == height - 1             ? bottom
                                                   : top + std::size_t(source) * glow_stride;
            std::memcpy(column.data() + std::size_t(y) * std::size_t(strip_width), from, std::size_t(strip_width));
        }
        std::vector<std::uint16_t> acc(static_cast<std::size_t>(strip_width));
        std::vector<std::uint8_t> ring(std::size_t(pad + 1) * std::size_t(strip_width));
        const auto cstride = std::size_t(strip_width);
        int first = 0, end = rows;
        _box_columns(column.data(), cstride, first, end, strip_width, boxes[0], acc.data(), ring.data(), nullptr, 0, 0);
        first += boxes[0].radius;
        end -= boxes[0].radius;
        _box_columns(column.data(), cstride, first, end, strip_width, boxes[1], acc.data(), ring.data(), nullptr, 0, 0);
        first += boxes[1].radius;
        end -= boxes[1].radius;
        _box_columns(column.data(), cstride, first, end, strip_width, boxes[2], acc.data(), ring.data(), bits + begin,
                     stride, opacity_16);
    });
    return picture;
}

// ---------------------------------------------------------------------------------------

double _finite_or_zero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

QImage _adjust_tone(QImage picture, double brightness, double saturation, double contrast)
{
    const bool bri_on = brightness != 0.0;
    const bool sat_on = saturation != 0.0;
    const bool con_on = contrast != 0.0;
    if (!bri_on && !sat_on && !con_on)
        return picture;

    const int width = picture.width();
    const int height = picture.height();
    std::uint8_t* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();

    const Lut bri = _level_lut(_factor(brightness), 0.0);
    const auto sat = _delta_lut(_factor(saturation));
    const int tasks = (height + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    std::vector<std::uint64_t> luma(std::size_t(tasks), 0);
    _for_rows(height, [&](int task, int y) {
        luma[std::size_t(task)] +=
            _tone_row(bits + y * stride, width, bri_on ? &bri : nullptr, sat_on ? &sat : nullptr, con_on);
    });
    if (!con_on)
        return picture;

    std::uint64_t total = 0;
    for (const std::uint64_t part : luma)
        total += part;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const auto mean = double((2 * total + pixels) / (2 * pixels));
    const Lut con = _level_lut(_factor(contrast), mean);
    _for_rows(height, [&](int, int y) { _apply_lut(bits + y * stride, 3 * width, con); });
    return picture;
}

} // namespace

bool is_image_extension(const QString& suffix)
{
    const QString lower = suffix.toLower();
    return std::any_of(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(),
                       [&](QLatin1String ext) { return lower == ext; });
}

QStringList list_images(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    const std::filesystem::path root(folder.toStdU16String());
    std::error_code error;
    const auto raise = [&] {
        throw ImageError(QStringLiteral("Cannot list folder \"%1\": %2")
                             .arg(QDir::toNativeSeparators(folder), QString::fromStdString(error.message())));
    };
    // A folder that is not there lists empty; one that cannot be looked at (a parent without
    // search permission) is an error, not an empty folder.
    if (!std::filesystem::exists(root, error)) {
        if (error)
            raise();
        return {};
    }

    struct Entry
    {
        std::u32string key;
        QString name;
    };
    std::vector<Entry> entries;
    std::filesystem::directory_iterator it(root, error);
    if (error)
        raise();
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            raise();
        std::error_code type_error;
        if (!it->is_regular_file(type_error)) // follows links
            continue;
        const QString name = QString::fromStdU16String(it->path().filename().u16string());
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot <= 0)
            continue;
        const QString lower = name.toLower();
        if (!is_image_extension(name.mid(dot)) || lower == u"effect-test.png")
            continue;
        const QList<uint> ucs4 = lower.toUcs4();
        entries.push_back({std::u32string(ucs4.begin(), ucs4.end()), name});
    }
    if (error)
        raise();

    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    QStringList paths;
    paths.reserve(qsizetype(entries.size()));
    for (const Entry& entry : entries)
        paths.append(QDir(folder).filePath(entry.name));
    return paths;
}

void apply_effects(const QString& input_path, const QString& output_path, const EffectValues& values)
{
    const double saturation = _finite_or_zero(values.saturation);
    const double noise = _finite_or_zero(values.noise);
    const double contrast = _finite_or_zero(values.contrast);
    const double brightness = _finite_or_zero(values.brightness);
    const double bloom = _finite_or_zero(values.bloom);

    QImage picture = read_working_rgb(input_path);
    picture = _adjust_tone(std::move(picture), brightness, saturation, contrast);
    if (noise > 0.0)
        picture = _add_uniform_noise(std::move(picture), noise);
    if (bloom > 0.0)
        picture = _apply_bloom(std::move(picture), bloom);
    write_image(picture, output_path);
}

} // namespace kvs
