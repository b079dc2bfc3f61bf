#include "imaging/image_effects.h"
#include "core/file_names.h"
#include "imaging/vector_clones.h"
#include "imaging/work_pool.h"
#include "platform/platform.h"

#include <QColorSpace>
#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace kvs {

namespace {

// Rows per work item of the row kernels. Noise seeds one generator per item, so the noise
// field of a given seed does not depend on how many threads share the items.
constexpr int ROWS_PER_TASK = 16;
// Pixels per column run of the glow's tasks: their row buffers stay in a core's cache.
constexpr int COLUMNS_PER_TASK = 4096;

// ---------------------------------------------------------------------------------------
// Work sharing: every task goes to the process's one work pool (parallel_for).

template <class RowFn>
void _for_rows(int height, RowFn&& row_fn)
{
    const int tasks = (height + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    parallel_for(tasks, [&](int task) {
        const int end = std::min(height, (task + 1) * ROWS_PER_TASK);
        for (int y = task * ROWS_PER_TASK; y < end; ++y) {
            row_fn(task, y);
        }
    });
}

// ---------------------------------------------------------------------------------------
// Channel arithmetic. Fractions round half up; the luma is BT.601 in 16-bit fixed point
// (the weights sum to exactly 65536, so a grey pixel keeps its level).

inline int _luma(int r, int g, int b)
{
    return (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
}

double _factor(double value)
{
    return std::max(0.0, 1.0 + value / 100.0);
}

// value * factor as (value * mul + bias) >> shift, with as many fraction bits as keep mul
// within 16 bits: the error stays far below a level wherever the result is not limited.
// Beyond 256 every non-zero difference is limited anyway, so larger factors act as 256.
struct Fixed
{
    std::int32_t mul = 0;
    int shift = 15;

    explicit Fixed(double factor)
    {
        factor = std::min(factor, 256.0);
        while (shift > 1 && factor * double(1 << shift) > 32767.0) {
            --shift;
        }
        mul = std::int32_t(std::lround(factor * double(1 << shift)));
    }
    // Rounds half up: the shift of a negative product floors.
    inline int times(int value) const { return (value * mul + (1 << (shift - 1))) >> shift; }
};

inline int _limit(int value)
{
    return std::min(std::max(value, 0), 255);
}

// Brightness, then saturation, on one row; returns the sum of the row's luma afterwards when
// `Luma`. One instance per combination keeps each loop branch-free for the vectoriser.
template <bool Bri, bool Sat, bool Luma>
KVS_VECTOR_CLONES std::uint64_t _tone_row(std::uint8_t* row, int width, Fixed bri, Fixed sat)
{
    std::uint64_t total = 0;
    // 32-bit sums vectorise; a run of 2^16 pixels cannot overflow one.
    for (int begin = 0; begin < width; begin += 1 << 16) {
        const int end = std::min(width, begin + (1 << 16));
        std::uint32_t sum = 0;
        for (int x = begin; x < end; ++x) {
            std::uint8_t* p = row + 3 * x;
            int r = p[0], g = p[1], b = p[2];
            if constexpr (Bri) {
                r = std::min(bri.times(r), 255);
                g = std::min(bri.times(g), 255);
                b = std::min(bri.times(b), 255);
            }
            if constexpr (Sat) {
                const int y = _luma(r, g, b);
                r = _limit(y + sat.times(r - y));
                g = _limit(y + sat.times(g - y));
                b = _limit(y + sat.times(b - y));
            }
            p[0] = std::uint8_t(r);
            p[1] = std::uint8_t(g);
            p[2] = std::uint8_t(b);
            if constexpr (Luma) {
                sum += std::uint32_t(_luma(r, g, b));
            }
        }
        total += sum;
    }
    return total;
}

using ToneRow = std::uint64_t (*)(std::uint8_t*, int, Fixed, Fixed);

ToneRow _tone_row_for(bool bri, bool sat, bool luma)
{
    // The first is never asked for: with all three off there is nothing to do.
    static constexpr ToneRow rows[8] = {
        nullptr,
        _tone_row<false, false, true>,
        _tone_row<false, true, false>,
        _tone_row<false, true, true>,
        _tone_row<true, false, false>,
        _tone_row<true, false, true>,
        _tone_row<true, true, false>,
        _tone_row<true, true, true>,
    };
    return rows[(bri ? 4 : 0) + (sat ? 2 : 0) + (luma ? 1 : 0)];
}

// Contrast about the picture's mean luma. Without noise it takes a pass of its own; with
// noise the noise pass applies it first, so that the two take one pass over the picture.
struct Contrast
{
    bool on = false;
    int centre = 0;
    Fixed factor{1.0};
};

// c -> centre + factor * (c - centre), limited.
inline int _contrasted(int value, const Contrast& contrast)
{
    return _limit(contrast.centre + contrast.factor.times(value - contrast.centre));
}

KVS_VECTOR_CLONES void _contrast_row(std::uint8_t* data, int count, Contrast contrast)
{
    for (int i = 0; i < count; ++i) {
        data[i] = std::uint8_t(_contrasted(data[i], contrast));
    }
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

// Four 64-bit lanes. The generators step as whole vectors: the loop vectoriser does not
// see through their state updates.
#if defined(__GNUC__)
using Lanes4 = std::uint64_t __attribute__((vector_size(32)));
#else
struct Lanes4
{
    std::uint64_t v[4];
#define KVS_LANES_OP(op)                                                                                               \
    friend Lanes4 operator op(Lanes4 a, Lanes4 b)                                                                      \
    {                                                                                                                  \
        for (int i = 0; i < 4; ++i)                                                                                    \
            a.v[i] = a.v[i] op b.v[i];                                                                                 \
        return a;                                                                                                      \
    }
    KVS_LANES_OP(+)
    KVS_LANES_OP(^)
    KVS_LANES_OP(|)
#undef KVS_LANES_OP
    friend Lanes4 operator|(Lanes4 a, std::uint64_t b)
    {
        for (auto& x : a.v)
            x |= b;
        return a;
    }
    friend Lanes4 operator<<(Lanes4 a, int n)
    {
        for (auto& x : a.v)
            x <<= n;
        return a;
    }
    friend Lanes4 operator>>(Lanes4 a, int n)
    {
        for (auto& x : a.v)
            x >>= n;
        return a;
    }
};
#endif

// One xoshiro256+ step of four generators; `draws` gets their top 52 bits as doubles in
// [64, 128), whose distance from 96 is exactly the draw in [-32, 32). (No vector return: the
// baseline clone would pass it differently.)
inline void _xoshiro_step(Lanes4& s0, Lanes4& s1, Lanes4& s2, Lanes4& s3, double* draws)
{
    const Lanes4 result = s0 + s3;
    const Lanes4 t = s1 << 17;
    s2 = s2 ^ s0;
    s3 = s3 ^ s1;
    s1 = s1 ^ s2;
    s0 = s0 ^ s3;
    s2 = s2 ^ t;
    s3 = (s3 << 45) | (s3 >> 19);
    const Lanes4 bits = (result >> 12) | 0x4050000000000000ULL;
    std::memcpy(draws, &bits, sizeof(bits));
}

// Draws come in blocks, so the arithmetic below runs as branch-free vector loops.
constexpr int NOISE_BLOCK = 64;

template <bool Con>
KVS_VECTOR_CLONES void _noise_row(std::uint8_t* row, int count, NoiseLanes& lanes, double strength, Contrast contrast)
{
    static_assert(NoiseLanes::LANES == 8);
    Lanes4 a0, a1, a2, a3, b0, b1, b2, b3;
    std::memcpy(&a0, lanes.s0, 32);
    std::memcpy(&a1, lanes.s1, 32);
    std::memcpy(&a2, lanes.s2, 32);
    std::memcpy(&a3, lanes.s3, 32);
    std::memcpy(&b0, lanes.s0 + 4, 32);
    std::memcpy(&b1, lanes.s1 + 4, 32);
    std::memcpy(&b2, lanes.s2 + 4, 32);
    std::memcpy(&b3, lanes.s3 + 4, 32);
    alignas(64) double draws[NOISE_BLOCK];
    for (int i = 0; i < count; i += NOISE_BLOCK) {
        for (int b = 0; b < NOISE_BLOCK; b += 8) {
            _xoshiro_step(a0, a1, a2, a3, draws + b);
            _xoshiro_step(b0, b1, b2, b3, draws + b + 4);
        }
        const int n = std::min(NOISE_BLOCK, count - i);
        std::uint8_t* values = row + i;
        // u uniform in [-32, 32), the sum in double precision, truncated, then limited: the
        // same as limiting first, since the sum lies within (-33, 288).
        alignas(64) std::int32_t sums[NOISE_BLOCK];
        for (int k = 0; k < n; ++k) {
            int value = values[k];
            if constexpr (Con) {
                value = _contrasted(value, contrast);
            }
            const double u = draws[k] - 96.0;
            sums[k] = std::int32_t(double(value) + u * strength);
        }
        for (int k = 0; k < n; ++k) {
            values[k] = std::uint8_t(std::clamp(sums[k], 0, 255));
        }
    }
    std::memcpy(lanes.s0, &a0, 32);
    std::memcpy(lanes.s1, &a1, 32);
    std::memcpy(lanes.s2, &a2, 32);
    std::memcpy(lanes.s3, &a3, 32);
    std::memcpy(lanes.s0 + 4, &b0, 32);
    std::memcpy(lanes.s1 + 4, &b1, 32);
    std::memcpy(lanes.s2 + 4, &b2, 32);
    std::memcpy(lanes.s3 + 4, &b3, 32);
}

// `contrast`, when on, is applied to each value before its noise.
QImage _add_uniform_noise(QImage picture, double amount, const Contrast& contrast = {})
{
    const double strength = std::min(amount, 50.0) / 50.0;
    // A fresh generator for every call, keyed from the system's entropy source.
    std::random_device entropy;
    std::array<std::uint64_t, 4> key{};
    for (auto& word : key) {
        word = (std::uint64_t(entropy()) << 32) ^ std::uint64_t(entropy());
    }

    const int count = picture.width() * 3;
    std::uint8_t* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const int height = picture.height();
    const int tasks = (height + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    parallel_for(tasks, [&](int task) {
        NoiseLanes lanes(key, std::uint64_t(task));
        const int end = std::min(height, (task + 1) * ROWS_PER_TASK);
        for (int y = task * ROWS_PER_TASK; y < end; ++y) {
            if (contrast.on) {
                _noise_row<true>(bits + y * stride, count, lanes, strength, contrast);
            } else {
                _noise_row<false>(bits + y * stride, count, lanes, strength, contrast);
            }
        }
    });
    return picture;
}

// ---------------------------------------------------------------------------------------
// Bloom. The glow is a Gaussian computed on a grid k times coarser than the picture from
// k x k block means, and brought back by linear interpolation. k is odd, about sigma / 2 and
// at least 5 from sigma 8 on (3 there would leave a large grid and a wide kernel; 5 keeps the
// coarse Gaussian over 1.5 samples wide). The coarse sigma is reduced by the variance that
// the block means and the interpolation add, so that the whole acts as a Gaussian of the
// given sigma to within three levels, at a cost that hardly depends on sigma.
// The coarse grid is centred on the picture (padding split equally at both ends), and every
// sum is formed in the same order from either end, so a mirrored picture gets the mirrored
// glow exactly. Edges are extended.

// One axis of the coarse grid. Sample e (0 .. cells + 1) is the mean of block e - 1, whose
// pixels are [(e - 1) * k - lead, e * k - lead); samples 0 and cells + 1 lie just outside
// and come from the extended edges.
struct CoarseAxis
{
    int k = 1;
    int cells = 0;
    int lead = 0;

    CoarseAxis(int pixels, int factor)
        : k(factor)
        , cells((pixels + factor - 1) / factor)
    {
        if ((cells * k - pixels) % 2 != 0) {
            ++cells;
        }
        lead = (cells * k - pixels) / 2;
    }
    // Distance of pixel x from sample 0's centre: the pixel lies between samples
    // offset / k and offset / k + 1, offset % k pixels past the first.
    int offset(int x) const { return x + lead + (k + 1) / 2; }
    int first_pixel(int block) const { return block * k - lead; }
};

struct Glow
{
    int k = 3;
    std::vector<float> weights; // centre first, then distances 1 .. radius
};

Glow _glow_for(double sigma)
{
    Glow glow;
    glow.k = std::max(sigma >= 8.0 ? 5 : 3, int(sigma / 2.0));
    if (glow.k % 2 == 0) {
        --glow.k;
    }
    const double k = glow.k;
    // Block mean: (k^2 - 1) / 12; interpolation, averaged over the k offsets: (k^2 - 1) / 6.
    const double coarse_sigma = std::sqrt((sigma * sigma - (k * k - 1.0) / 4.0) / (k * k));
    const int radius = int(std::ceil(4.0 * coarse_sigma));
    std::vector<double> w(std::size_t(radius) + 1);
    double total = 0;
    for (int d = 0; d <= radius; ++d) {
        w[std::size_t(d)] = std::exp(-0.5 * d * d / (coarse_sigma * coarse_sigma));
        total += d == 0 ? w[0] : 2.0 * w[std::size_t(d)];
    }
    for (const double value : w) {
        glow.weights.push_back(float(value / total));
    }
    return glow;
}

// out[s] = w0 * in[s] + sum over d of w_d * (in[s - d * step] + in[s + d * step]) for s in
// [0, count); `in` must be readable `radius * step` entries either side.
KVS_VECTOR_CLONES void _convolve(const float* in, float* out, int count, int step, const std::vector<float>& weights)
{
    const float w0 = weights[0];
    for (int s = 0; s < count; ++s) {
        out[s] = w0 * in[s];
    }
    for (std::size_t d = 1; d < weights.size(); ++d) {
        const float w = weights[d];
        const int reach = int(d) * step;
        for (int s = 0; s < count; ++s) {
            out[s] += w * (in[s - reach] + in[s + reach]);
        }
    }
}

// Screen of p with the glow q, blended over p: p * (1 - o) + r * o with r the screen,
// which is p + o * (255 - p) * q / 255. The rows come with whole-pixel weights, so
// upper_weight * upper + lower_weight * lower is q * k^2, and `scale` is o / 255 / k^2.
KVS_VECTOR_CLONES void _blend_row(std::uint8_t* row, const float* upper, const float* lower, float upper_weight,
                                  float lower_weight, float scale, int count)
{
    for (int s = 0; s < count; ++s) {
        const float p = row[s];
        const float q = upper_weight * upper[s] + lower_weight * lower[s];
        const float v = p + (255.0f - p) * (q * scale) + 0.5f;
        // v is positive and far below the int range: truncating first and limiting after
        // gives the same level in fewer vector steps.
        row[s] = std::uint8_t(std::min(int(v), 255));
    }
}

KVS_VECTOR_CLONES void _add_row(std::uint16_t* sums, const std::uint8_t* row, int count)
{
    for (int s = 0; s < count; ++s) {
        sums[s] = std::uint16_t(sums[s] + row[s]);
    }
}

double _bloom_sigma(double amount)
{
    return std::clamp(std::min(amount, 100.0) * 0.4, 5.0, 40.0);
}

// The glow's working state: the picture's pixels, its coarse grid (three floats a sample,
// cells + 2 a side with the outside ones) and the picture's first and last rows made coarse
// the same way, which stand for what lies above and below.
struct BloomGrid
{
    Glow glow;
    int k;
    int radius;
    int width;
    int height;
    CoarseAxis ax;
    CoarseAxis ay;
    std::uint8_t* bits;
    qsizetype stride;
    int row_floats;
    float block_scale;
    std::vector<float> coarse;
    std::vector<float> top;
    std::vector<float> bottom;

    BloomGrid(QImage& picture, double sigma)
        : glow(_glow_for(sigma))
        , k(glow.k)
        , radius(int(glow.weights.size()) - 1)
        , width(picture.width())
        , height(picture.height())
        , ax(width, k)
        , ay(height, k)
        , bits(picture.bits())
        , stride(picture.bytesPerLine())
        , row_floats(3 * (ax.cells + 2))
        , block_scale(1.0f / float(k * k))
        , coarse(std::size_t(row_floats) * std::size_t(ay.cells + 2))
        , top(static_cast<std::size_t>(row_floats))
        , bottom(static_cast<std::size_t>(row_floats))
    {
    }
    float* coarse_row(int e) { return coarse.data() + std::size_t(e) * std::size_t(row_floats); }
    const float* coarse_row(int e) const { return coarse.data() + std::size_t(e) * std::size_t(row_floats); }
};

// Block means of k picture rows, `row(i)` giving the i-th, into line[pad ..]. Column sums
// (at most 255 * k) are taken for a run of blocks at a time, so the buffer stays small.
template <class RowFn>
void _block_means(const BloomGrid& grid, RowFn&& row, std::vector<float>& line, int pad)
{
    const int k = grid.k;
    const CoarseAxis& ax = grid.ax;
    constexpr int BLOCKS = COLUMNS_PER_TASK / 3;
    std::vector<std::uint16_t> columns;
    for (int block_begin = 0; block_begin < ax.cells; block_begin += BLOCKS) {
        const int block_end = std::min(ax.cells, block_begin + BLOCKS);
        const int x_begin = std::clamp(ax.first_pixel(block_begin), 0, grid.width - 1);
        const int x_end = std::clamp(ax.first_pixel(block_end), x_begin + 1, grid.width);
        columns.assign(std::size_t(3 * (x_end - x_begin)), 0);
        for (int i = 0; i < k; ++i) {
            _add_row(columns.data(), row(i) + 3 * x_begin, int(columns.size()));
        }
        for (int block = block_begin; block < block_end; ++block) {
            const int first = ax.first_pixel(block);
            std::uint32_t sum[3] = {0, 0, 0};
            if (first >= x_begin && first + k <= x_end) {
                const std::uint16_t* column = columns.data() + 3 * (first - x_begin);
                for (int i = 0; i < 3 * k; i += 3) {
                    sum[0] += column[i];
                    sum[1] += column[i + 1];
                    sum[2] += column[i + 2];
                }
            } else {
                for (int i = 0; i < k; ++i) {
                    // Pixels beyond the picture's sides are its first and last columns.
                    const int x = std::clamp(first + i, x_begin, x_end - 1) - x_begin;
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += columns[std::size_t(3 * x + c)];
                    }
                }
            }
            float* out = line.data() + pad + 3 * block;
            for (int c = 0; c < 3; ++c) {
                out[c] = float(sum[c]) * grid.block_scale;
            }
        }
    }
}

// Beyond the sides: the first and last columns, as k pixels of each row, `pad` floats a side.
template <class RowFn>
void _side_means(const BloomGrid& grid, RowFn&& row, std::vector<float>& line, int pad)
{
    const int k = grid.k;
    std::uint32_t left[3] = {0, 0, 0}, right[3] = {0, 0, 0};
    for (int i = 0; i < k; ++i) {
        for (int c = 0; c < 3; ++c) {
            left[c] += row(i)[c];
            right[c] += row(i)[3 * (grid.width - 1) + c];
        }
    }
    for (int i = 0; i < pad / 3; ++i) {
        for (int c = 0; c < 3; ++c) {
            line[std::size_t(3 * i + c)] = float(k * left[c]) * grid.block_scale;
            line[std::size_t(pad + 3 * (grid.ax.cells + i) + c)] = float(k * right[c]) * grid.block_scale;
        }
    }
}

// One coarse row from k picture rows, with its horizontal blur; the picture's first and last
// columns stand for what lies beyond its sides.
template <class RowFn>
void _coarse_line(const BloomGrid& grid, RowFn&& row, float* out)
{
    const int pad = 3 * (grid.radius + 1);
    std::vector<float> line(std::size_t(3 * grid.ax.cells + 2 * pad));
    _block_means(grid, row, line, pad);
    _side_means(grid, row, line, pad);
    // Samples -1 .. cells, i.e. coarse columns 0 .. cells + 1.
    _convolve(line.data() + pad - 3, out, grid.row_floats, 3, grid.glow.weights);
}

void _make_coarse_rows(BloomGrid& grid)
{
    const CoarseAxis& ay = grid.ay;
    std::uint8_t* const bits = grid.bits;
    const qsizetype stride = grid.stride;
    const int height = grid.height;
    parallel_for(ay.cells + 2, [&](int task) {
        if (task == ay.cells) {
            _coarse_line(
                grid, [&](int) { return bits; }, grid.top.data());
        } else if (task == ay.cells + 1) {
            _coarse_line(
                grid, [&](int) { return bits + (height - 1) * stride; }, grid.bottom.data());
        } else {
            _coarse_line(
                grid, [&](int i) { return bits + std::clamp(ay.first_pixel(task) + i, 0, height - 1) * stride; },
                grid.coarse_row(task + 1));
        }
    });
}

// Vertical blur of the coarse grid, in column strips, rows 0 .. cells + 1 from 1 .. cells;
// beyond them the picture's first and last rows.
void _blur_coarse_columns(BloomGrid& grid)
{
    constexpr int STRIP = 96;
    const int row_floats = grid.row_floats;
    const int cells = grid.ay.cells;
    const int strips = (row_floats + STRIP - 1) / STRIP;
    parallel_for(strips, [&](int strip) {
        const int begin = strip * STRIP;
        const int strip_width = std::min(STRIP, row_floats - begin);
        const int pad = grid.radius + 1;
        const int rows = cells + 2 * pad;
        std::vector<float> column(std::size_t(rows) * STRIP);
        for (int r = 0; r < rows; ++r) {
            const int source = r - pad;
            const float* from = source < 0 ? grid.top.data()
                : source >= cells          ? grid.bottom.data()
                                           : grid.coarse_row(source + 1);
            std::memcpy(column.data() + std::size_t(r) * STRIP, from + begin, std::size_t(strip_width) * sizeof(float));
        }
        std::vector<float> out(static_cast<std::size_t>(strip_width));
        for (int e = 0; e < cells + 2; ++e) {
            const float* centre = column.data() + std::size_t(e - 1 + pad) * STRIP;
            _convolve(centre, out.data(), strip_width, STRIP, grid.glow.weights);
            std::memcpy(grid.coarse_row(e) + begin, out.data(), std::size_t(strip_width) * sizeof(float));
        }
    });
}

// Coarse row e widened to the picture's columns [x_begin, x_end) by horizontal interpolation,
// in whole-pixel weights (the division by k^2 comes at the blend).
void _widen_coarse_row(const BloomGrid& grid, int e, int x_begin, int x_end, float* out)
{
    const int k = grid.k;
    const CoarseAxis& ax = grid.ax;
    const float* samples = grid.coarse_row(e);
    int x = x_begin;
    float* to = out;
    for (int cell = ax.offset(x) / k; x < x_end; ++cell) {
        const int end = std::min(x_end, (cell + 1) * k - ax.lead - (k + 1) / 2);
        const float* left = samples + 3 * cell;
        const float l0 = left[0], l1 = left[1], l2 = left[2], r0 = left[3], r1 = left[4], r2 = left[5];
        for (int m = ax.offset(x) - cell * k; x < end; ++x, ++m, to += 3) {
            const float a = float(k - m), b = float(m);
            to[0] = a * l0 + b * r0;
            to[1] = a * l1 + b * r1;
            to[2] = a * l2 + b * r2;
        }
    }
}

// Back to full size: every picture row between two widened coarse rows is blended with their
// interpolation. A task takes a run of coarse rows over a run of columns, so its two widened
// rows stay small however wide the picture.
void _blend_glow(const BloomGrid& grid, double opacity)
{
    const int k = grid.k;
    const CoarseAxis& ay = grid.ay;
    const int per_task = std::max(2, 64 / k);
    const int bands = (ay.cells + 1 + per_task - 1) / per_task;
    const int chunks = (grid.width + COLUMNS_PER_TASK - 1) / COLUMNS_PER_TASK;
    const float scale = float(opacity / 255.0) * grid.block_scale;
    parallel_for(bands * chunks, [&](int task) {
        const int x_begin = (task % chunks) * COLUMNS_PER_TASK;
        const int x_end = std::min(grid.width, x_begin + COLUMNS_PER_TASK);
        const int count = 3 * (x_end - x_begin);
        std::vector<float> upper(static_cast<std::size_t>(count)), lower(static_cast<std::size_t>(count));
        const int first = (task / chunks) * per_task;
        const int last = std::min(ay.cells + 1, first + per_task); // exclusive, in cells
        _widen_coarse_row(grid, first, x_begin, x_end, lower.data());
        for (int e = first; e < last; ++e) {
            std::swap(upper, lower);
            _widen_coarse_row(grid, e + 1, x_begin, x_end, lower.data());
            const int y_begin = std::max(0, e * k - ay.lead - (k + 1) / 2);
            const int y_end = std::min(grid.height, (e + 1) * k - ay.lead - (k + 1) / 2);
            for (int y = y_begin; y < y_end; ++y) {
                const int m = ay.offset(y) - e * k;
                _blend_row(grid.bits + y * grid.stride + 3 * x_begin, upper.data(), lower.data(), float(k - m),
                           float(m), scale, count);
            }
        }
    });
}

QImage _apply_bloom(QImage picture, double amount)
{
    const double opacity = std::clamp(std::min(amount, 100.0) / 140.0, 0.25, 0.75);
    BloomGrid grid(picture, _bloom_sigma(amount));
    _make_coarse_rows(grid);
    _blur_coarse_columns(grid);
    _blend_glow(grid, opacity);
    return picture;
}
// ---------------------------------------------------------------------------------------

double _finite_or_zero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// Brightness and saturation in one pass, which also sums the luma for the contrast's mean;
// returns the contrast still to apply.
Contrast _adjust_tone(QImage& picture, double brightness, double saturation, double contrast)
{
    const bool bri_on = brightness != 0.0;
    const bool sat_on = saturation != 0.0;
    Contrast result;
    result.on = contrast != 0.0;
    if (!bri_on && !sat_on && !result.on) {
        return result;
    }

    const int width = picture.width();
    const int height = picture.height();
    std::uint8_t* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();

    const Fixed bri(_factor(brightness));
    const Fixed sat(_factor(saturation));
    const ToneRow tone_row = _tone_row_for(bri_on, sat_on, result.on);
    const int tasks = (height + ROWS_PER_TASK - 1) / ROWS_PER_TASK;
    std::vector<std::uint64_t> luma(std::size_t(tasks), 0);
    _for_rows(height,
              [&](int task, int y) { luma[std::size_t(task)] += tone_row(bits + y * stride, width, bri, sat); });
    if (!result.on) {
        return result;
    }

    std::uint64_t total = 0;
    for (const std::uint64_t part : luma) {
        total += part;
    }
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    result.centre = int((2 * total + pixels) / (2 * pixels));
    result.factor = Fixed(_factor(contrast));
    return result;
}

void _apply_contrast(QImage& picture, const Contrast& contrast)
{
    std::uint8_t* bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const int count = 3 * picture.width();
    _for_rows(picture.height(), [&](int, int y) { _contrast_row(bits + y * stride, count, contrast); });
}

} // namespace

bool is_image_extension(const QString& suffix)
{
    const QString lower = suffix.toLower();
    return std::any_of(IMAGE_EXTENSIONS.begin(), IMAGE_EXTENSIONS.end(),
                       [&](QLatin1String ext) { return lower == ext; });
}

bool is_picture_name(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && is_image_extension(name.mid(dot)) && name.toLower() != u"effect-test.png";
}

QStringList list_images(const QString& folder)
{
    if (folder.isEmpty()) {
        return {};
    }
    const std::filesystem::path root = fs_path(folder);
    std::error_code error;
    const auto raise = [&] {
        throw ImageError(QStringLiteral("Cannot list folder \"%1\": %2")
                             .arg(QDir::toNativeSeparators(folder), platform::system_error_text(error)));
    };
    // A folder that is not there lists empty; one that cannot be looked at (a parent without
    // search permission) is an error, not an empty folder.
    if (!std::filesystem::exists(root, error)) {
        if (error) {
            raise();
        }
        return {};
    }

    struct Entry
    {
        std::u32string key;
        QString name;
    };
    std::vector<Entry> entries;
    std::filesystem::directory_iterator it(root, error);
    if (error) {
        raise();
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            raise();
        }
        std::error_code type_error;
        if (!it->is_regular_file(type_error)) { // follows links
            continue;
        }
        QString name;
        try {
            name = QString::fromStdU16String(it->path().filename().u16string());
        } catch (const std::exception&) {
            continue; // a name that is no text (not UTF-8) opens nothing under any text form
        }
        if (!is_picture_name(name)) {
            continue;
        }
        const QList<uint> ucs4 = name.toLower().toUcs4();
        entries.push_back({std::u32string(ucs4.begin(), ucs4.end()), name});
    }
    if (error) {
        raise();
    }

    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    QStringList paths;
    paths.reserve(qsizetype(entries.size()));
    for (const Entry& entry : entries) {
        paths.append(QDir(folder).filePath(entry.name));
    }
    return paths;
}

long long effects_scratch_bytes(long long width, long long height, const EffectValues& values)
{
    const double bloom = _finite_or_zero(values.bloom);
    if (bloom <= 0.0) {
        return 0;
    }
    const long long k = _glow_for(_bloom_sigma(bloom)).k;
    // Three floats a sample, (cells + 2) a side plus one more cell for an odd padding, and the
    // first and last rows made coarse.
    const long long columns = width / k + 4;
    const long long rows = height / k + 4;
    return 12 * columns * (rows + 2);
}

void apply_effects(const QString& input_path, const QString& output_path, const EffectValues& values,
                   const QString& named_as)
{
    const double saturation = _finite_or_zero(values.saturation);
    const double noise = _finite_or_zero(values.noise);
    const double contrast = _finite_or_zero(values.contrast);
    const double brightness = _finite_or_zero(values.brightness);
    const double bloom = _finite_or_zero(values.bloom);

    QImage picture = read_working_rgb(input_path);
    // The effects work on the stored values; the output is to be seen through the same profile.
    const QColorSpace profile = picture.colorSpace();
    const Contrast pending = _adjust_tone(picture, brightness, saturation, contrast);
    if (noise > 0.0) {
        picture = _add_uniform_noise(std::move(picture), noise, pending);
    } else if (pending.on) {
        _apply_contrast(picture, pending);
    }
    if (bloom > 0.0) {
        picture = _apply_bloom(std::move(picture), bloom);
    }
    picture.setColorSpace(profile);
    write_image(picture, output_path, named_as);
}

} // namespace kvs
