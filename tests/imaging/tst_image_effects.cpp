/*
 * Runs the picture effects from file to file and checks what arrives on disk. Most tests write an
 * input into a temporary folder that is new for each data row, call apply_effects, read the output
 * through Qt and compare it with a slow reference in double arithmetic or with a known picture.
 * The remaining tests cover the code around the effects: decoding and encoding of each format,
 * folder listing, and the errors raised for damaged, oversized, changing or unwritable files. The
 * helper that runs effects reuses the names in.png and out.png, so its callers work on the
 * returned pictures and not on the files.
 */
#include "imaging/image_effects.h"
#include "imaging/image_io.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include "support/files.h"
#include "support/permissions.h"
#include "support/pictures.h"

#include <gif_lib.h>
#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace kvs;

// Lets the struct travel through a test data column. The macro has to stand at global scope,
// outside the anonymous namespace.
Q_DECLARE_METATYPE(kvs::EffectValues)

namespace {

using ChannelFn = std::function<QImage(const QImage&, double)>;

// Rounds halves upward, then limits to a byte: 127.5 gives 128, -3.2 gives 0 and 300 gives 255.
int _level(double value)
{
    return int(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

// Weighted grey of a pixel, rounded to a whole level. The weights add up to 1, so a grey pixel
// keeps its value; pure red gives 76.245, hence 76.
int _luma8(QRgb p)
{
    return _level(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p));
}

// Turns a slider value into a multiplier: 0 gives 1, 50 gives 1.5, 300 gives 4. Anything at or
// below -100 gives 0, so a factor never turns negative and inverts the picture.
double _factor(double value)
{
    return std::max(0.0, 1.0 + value / 100.0);
}

// Applies a function to each pixel on its own copy. The first setPixel detaches the copy, so the
// caller's picture stays as it was even when no conversion was needed.
QImage _map_pixels(const QImage& in, const std::function<QRgb(QRgb)>& fn)
{
    QImage out = in.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            out.setPixel(x, y, fn(out.pixel(x, y)));
        }
    }
    return out;
}

// The effects as plain double arithmetic, for comparison.
QImage _expected_brightness(const QImage& in, double value)
{
    // Each channel is scaled separately and rounded once, so channels that reach 255 stop there
    // while the others go on growing.
    const double f = _factor(value);
    return _map_pixels(in,
                       [&](QRgb p) { return qRgb(_level(f * qRed(p)), _level(f * qGreen(p)), _level(f * qBlue(p))); });
}

// Stretches each channel's distance from the pixel's own grey. At 50, (200, 100, 50) has grey 124
// and factor 1.5, which gives (238, 88, 13). Factor 0 leaves the grey alone.
QImage _expected_saturation(const QImage& in, double value)
{
    const double f = _factor(value);
    return _map_pixels(in, [&](QRgb p) {
        const int g = _luma8(p);
        return qRgb(_level(g + f * (qRed(p) - g)), _level(g + f * (qGreen(p) - g)), _level(g + f * (qBlue(p) - g)));
    });
}

// Stretches each channel's distance from one grey shared by the whole picture, its mean luma. The
// mean needs a full pass before any pixel can be changed.
QImage _expected_contrast(const QImage& in, double value)
{
    const double f = _factor(value);
    const QImage rgb = in.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            sum += _luma8(rgb.pixel(x, y));
        }
    }
    // The pivot is rounded to a whole level before use, so all pixels move about the same integer;
    // at factor 0 they all become exactly this value.
    const int m = _level(sum / (rgb.width() * rgb.height()));
    return _map_pixels(in, [&](QRgb p) {
        return qRgb(_level(m + f * (qRed(p) - m)), _level(m + f * (qGreen(p) - m)), _level(m + f * (qBlue(p) - m)));
    });
}

// Largest channel difference between two pictures of one size.
int _max_diff(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size()) {
        // Larger than any channel difference, so a size mismatch fails whatever tolerance the
        // caller allows.
        return 1000;
    }
    int diff = 0;
    for (int j = 0; j < x.height(); ++j) {
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            // Alpha is not compared; both pictures were converted to opaque RGB32 above.
            diff = std::max(
                {diff, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return diff;
}

// Mean channel difference between two pictures of one size.
double _mean_diff(const QImage& a, const QImage& b)
{
    // Loops over the first picture's size without looking at the second's, so callers compare the
    // sizes beforehand.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j) {
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Three channels are summed per pixel, so the result is in levels per channel.
    return sum / (3.0 * x.width() * x.height());
}

// A small picture with spread-out colours.
QImage _pattern(int width = 12, int height = 8)
{
    // Each channel wraps at 256 on its own stride: the first pixels are (0, 100, 200) and (37,
    // 173, 217). Neighbours differ strongly, so a shifted pixel or swapped channel shows up as a
    // large difference.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y,
                           qRgb((x * 37 + y * 11) % 256, (x * 73 + y * 29 + 100) % 256, (x * 17 + y * 53 + 200) % 256));
        }
    }
    return image;
}

QImage _uniform(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Round trip through PNG, which is lossless, so differences come from the effects alone. The input
// and output names are the same on each call, so a later call overwrites the earlier files.
QImage _run(const QImage& input, const EffectValues& e, const QString& dir)
{
    const QString in = dir + "/in.png";
    const QString out = dir + "/out.png";
    // Removed first, so that the result of an earlier call can't be read back as this one's.
    QFile::remove(out);
    if (!input.save(in, "PNG")) {
        // A null picture has size 0x0, which fails the size comparison in _max_diff.
        return {};
    }
    apply_effects(in, out, e);
    return test::qt_read(out);
}

// A GIF of `frames` frames over a four-colour palette, written with giflib.
bool _write_gif(const QString& path, int width, int height, const std::vector<std::vector<GifByteType>>& frames)
{
    // Frame bytes are palette indexes 0 to 3, row after row, width * height of them in each frame.
    // The colours are those expected by the decoding test, in the same order.
    const GifColorType colours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {250, 250, 10}};
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif) {
        return false;
    }
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    // The 2 is the colour resolution in bits, enough for the four entries.
    bool ok = EGifPutScreenDesc(gif, width, height, 2, 0, map) == GIF_OK;
    for (const auto& frame : frames) {
        ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
        for (int y = 0; ok && y < height; ++y) {
            // giflib takes a pointer to mutable pixels, hence the cast.
            ok = EGifPutLine(gif, const_cast<GifByteType*>(frame.data()) + y * width, width) == GIF_OK;
        }
    }
    // The close call stands first in the condition, so the handle is released even after an
    // earlier step has failed.
    ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    GifFreeMapObject(map);
    return ok;
}


// Every byte from `at` on is dropped.
bool _cut(const QString& path, qint64 at)
{
    // Works on the closed file by name. A position past the end would lengthen the file instead,
    // so callers pass one below its size.
    QFile file(path);
    return file.resize(at);
}

// The file's bytes, with `patch` written over them at `at`.
bool _patch(const QString& path, qint64 at, const QByteArray& patch)
{
    QFile file(path);
    // Opened for reading as well because write-only mode would empty the file first.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(at)) {
        return false;
    }
    return file.write(patch) == patch.size();
}

// High byte first, as in JPEG and PNG headers: 50000 is 0xC350 and gives C3 50. The value has to
// fit 16 bits.
QByteArray _be16(int value)
{
    QByteArray bytes;
    bytes.append(char(value >> 8)).append(char(value & 0xFF));
    return bytes;
}

// Low byte first, as in GIF and BMP headers: 50000 gives 50 C3.
QByteArray _le16(int value)
{
    QByteArray bytes;
    bytes.append(char(value & 0xFF)).append(char(value >> 8));
    return bytes;
}

// Low half first, each half low byte first: 60000 is 0xEA60 and gives 60 EA 00 00.
QByteArray _le32(qint64 value)
{
    return _le16(int(value & 0xFFFF)) + _le16(int((value >> 16) & 0xFFFF));
}

QByteArray _be32(quint32 value)
{
    return _be16(int(value >> 16)) + _be16(int(value & 0xFFFF));
}

// Offset of a JPEG's frame header (SOF0 to SOF2), found by walking the marker segments.
qsizetype _jpeg_frame(const QByteArray& bytes)
{
    // Skips the two-byte start marker; the first segment begins right behind it.
    qsizetype at = 2;
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xFF) {
        const uchar marker = uchar(bytes[at + 1]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            return at;
        }
        // A segment's length counts its own two bytes but not the marker's two. A length of 16 at
        // offset 2 therefore leads to offset 20.
        at += 2 + (uchar(bytes[at + 2]) << 8 | uchar(bytes[at + 3]));
    }
    // The walk met something that is no marker, or the end of the data. Callers test for a
    // positive offset before patching.
    return -1;
}

// An RGBA TIFF with unassociated alpha, written by libtiff: `colours` in the RGB samples,
// alpha falling from opaque to fully transparent along the row.
bool _write_straight_alpha_tiff(const QString& path, const QImage& colours, int bits, bool tiled)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff) {
        return false;
    }
    const int width = colours.width();
    const int height = colours.height();
    // Declares the fourth sample as unassociated alpha, meaning that the colours are stored as
    // they are and not multiplied by alpha.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    const int bytes = bits / 8;
    // Value of one sample as an integer. Alpha runs from 255 in the first column to 0 in the last,
    // so the picture has to be at least two pixels wide for the division.
    const auto sample = [&](int x, int y, int c) {
        const QRgb p = colours.pixel(x, y);
        const int value = c == 0 ? qRed(p) : c == 1 ? qGreen(p) : c == 2 ? qBlue(p) : 255 - 255 * x / (width - 1);
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and the
        // reduction to 8 bits can return the exact level.
        return bits == 8 ? value : value * 257;
    };
    const auto put = [&](uchar* to, int x, int y) {
        for (int c = 0; c < 4; ++c) {
            const int value = sample(x, y, c);
            if (bits == 8) {
                to[c] = uchar(value);
            } else {
                const auto v = std::uint16_t(value);
                // Copied bytewise, so the target needs no 16-bit alignment; the sample goes in the
                // machine's byte order, which libtiff expects.
                std::memcpy(to + 2 * c, &v, 2);
            }
        }
    };
    bool ok = true;
    if (tiled) {
        // TIFF wants tile sides in multiples of 16. A 40x20 picture takes three tiles across and
        // two down, with the right and bottom ones only partly filled.
        constexpr int TILE = 16;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, TILE);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, TILE);
        std::vector<uchar> tile(std::size_t(TILE * TILE * 4 * bytes));
        for (int ty = 0; ok && ty < height; ty += TILE) {
            for (int tx = 0; ok && tx < width; tx += TILE) {
                // The buffer is reused, so without this the unused part of an edge tile would hold
                // pixels of the tile before it.
                std::fill(tile.begin(), tile.end(), uchar(0));
                for (int y = ty; y < std::min(height, ty + TILE); ++y) {
                    for (int x = tx; x < std::min(width, tx + TILE); ++x) {
                        // Position inside the tile, not the picture: (x, y) less the tile's
                        // corner, at 4 samples of 1 or 2 bytes each.
                        put(tile.data() + ((y - ty) * TILE + (x - tx)) * 4 * bytes, x, y);
                    }
                }
                ok = TIFFWriteTile(tiff, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, 0) >= 0;
            }
        }
    } else {
        std::vector<uchar> line(std::size_t(width * 4 * bytes));
        for (int y = 0; ok && y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                put(line.data() + x * 4 * bytes, x, y);
            }
            ok = TIFFWriteScanline(tiff, line.data(), std::uint32_t(y), 0) >= 0;
        }
    }
    TIFFClose(tiff);
    return ok;
}

// The error apply_effects raises, or an empty text when it raises none.
QString _effects_error(const QString& in, const QString& out)
{
    // Only ImageError is turned into text. Another kind of exception goes on to the test framework
    // and fails the test there.
    try {
        apply_effects(in, out);
    } catch (const ImageError& error) {
        return error.message();
    }
    return QString();
}

} // namespace

class TestImageEffects : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void effect_formula_data();
    void effect_formula();
    void fixed_order();
    void non_finite_values_ignored();
    void noise_bounds_data();
    void noise_bounds();
    void noise_not_reproducible();
    void bloom_parameters_data();
    void bloom_parameters();
    void bloom_against_gaussian_data();
    void bloom_against_gaussian();
    void bloom_on_small_and_thin_pictures_data();
    void bloom_on_small_and_thin_pictures();
    void input_decoding_data();
    void input_decoding();
    void output_formats_data();
    void output_formats();
    void same_bytes_on_every_processor_data();
    void same_bytes_on_every_processor();
    void jpeg_written_as_qt_writes_it_data();
    void jpeg_written_as_qt_writes_it();
    void output_folder_created_and_file_replaced();
    void failures_data();
    void failures();
    void list_images_order_data();
    void list_images_order();
    void list_images_edge_paths();
    void list_images_unsearchable_parent();
    void damaged_inputs_data();
    void damaged_inputs();
    void oversized_headers_data();
    void oversized_headers();
    void camera_size_jpeg();
    void gif_colours_data();
    void gif_colours();
    void straight_alpha_tiff_data();
    void straight_alpha_tiff();
    void rewritten_while_read_data();
    void rewritten_while_read();
    void write_failure_gives_the_system_reason_data();
    void write_failure_gives_the_system_reason();

private:
    // Held by pointer so that init can swap in a new folder; the old one is deleted from disk
    // along with its object.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString dir() const { return m_dir->path(); }
};

// Called before each data row, so the fixed file names used by the tests don't exist yet when a
// row starts.
void TestImageEffects::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestImageEffects::effect_formula_data()
{
    QTest::addColumn<int>("effect"); // 0 brightness, 1 saturation, 2 contrast
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("tolerance");
    const char* names[] = {"brightness", "saturation", "contrast"};
    for (int effect = 0; effect < 3; ++effect) {
        for (double value : {-100.0, -50.0, 50.0, 300.0}) {
            // Brightness has to match the reference exactly, while saturation and contrast may be
            // one level off.
            QTest::addRow("%s %g", names[effect], value) << effect << value << (effect == 0 ? 0 : 1);
        }
    }
    // Far below -100 the factor stays at 0, so the expected picture is black rather than inverted.
    QTest::addRow("brightness -250") << 0 << -250.0 << 0;
}

// Sets one effect and leaves the others at their defaults, so a difference points to that effect
// alone. The message shows the largest difference found.
void TestImageEffects::effect_formula()
{
    QFETCH(int, effect);
    QFETCH(double, value);
    QFETCH(int, tolerance);
    const QImage input = _pattern();
    EffectValues e;
    QImage expected;
    if (effect == 0) {
        e.brightness = value;
        expected = _expected_brightness(input, value);
    } else if (effect == 1) {
        e.saturation = value;
        expected = _expected_saturation(input, value);
    } else {
        e.contrast = value;
        expected = _expected_contrast(input, value);
    }
    const QImage out = _run(input, e, dir());
    QCOMPARE(out.size(), input.size());
    QVERIFY2(_max_diff(out, expected) <= tolerance, qPrintable(QString::number(_max_diff(out, expected))));
    // At factor 0 the outcome can be stated without the reference, which also guards against an
    // error shared by the engine and the helpers.
    if (value <= -100) {
        // Factor 0: black, the grey by luma, one uniform grey.
        const QImage rgb = out.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            for (int x = 0; x < rgb.width(); ++x) {
                const QRgb p = rgb.pixel(x, y);
                QCOMPARE(qRed(p), qGreen(p));
                QCOMPARE(qGreen(p), qBlue(p));
                if (effect == 0) {
                    QCOMPARE(qRed(p), 0);
                }
                if (effect == 2) {
                    // Contrast 0 draws all pixels onto the picture's mean, so each one equals the
                    // first.
                    QCOMPARE(p, rgb.pixel(0, 0));
                }
            }
        }
    }
}

// Applies several effects in one call and compares with the references chained in both directions,
// which shows the order the engine really uses.
void TestImageEffects::fixed_order()
{
    const QImage input = _pattern();
    // Designated initialisers have to follow the struct's declaration order, so the sequence
    // written here says nothing about the order of application.
    const QImage out = _run(input, {.saturation = -60, .contrast = 80, .brightness = 40}, dir());
    const QImage in_order = _expected_contrast(_expected_saturation(_expected_brightness(input, 40), -60), 80);
    const QImage reversed = _expected_brightness(_expected_saturation(_expected_contrast(input, 80), -60), 40);
    // Two levels are allowed for the rounding of three chained steps.
    QVERIFY(_max_diff(out, in_order) <= 2);
    // The other order has to be clearly off, otherwise this input could not tell the two orders
    // apart.
    QVERIFY(_max_diff(out, reversed) > 10);

    // Noise comes after brightness: a black picture gets noise, and only upward.
    const QImage noisy = _run(input, {.noise = 50, .brightness = -100}, dir());
    int top = 0;
    for (int y = 0; y < noisy.height(); ++y) {
        for (int x = 0; x < noisy.width(); ++x) {
            // Brightness -100 makes all pixels black first, so whatever is above 0 here was added
            // by the noise.
            top = std::max(top, qRed(noisy.pixel(x, y)));
        }
    }
    QVERIFY(top > 0);
    // Noise 50 draws from -32 up to but not including 32. On black the negative draws stop at 0
    // and the positive ones are truncated, to 31 at most.
    QVERIFY(top <= 31);

    // Bloom comes after contrast: a uniform grey stays uniform and only gets lighter.
    const QImage glow = _run(input, {.contrast = -100, .bloom = 50}, dir());
    const QImage grey = _expected_contrast(input, -100);
    // Compares the picture with its own first pixel spread over the same size, which is 0 only for
    // a uniform picture.
    QCOMPARE(_max_diff(glow, _uniform(glow.width(), glow.height(), glow.pixel(0, 0))), 0);
    QVERIFY(qRed(glow.pixel(0, 0)) > qRed(grey.pixel(0, 0)));
}

// NaN and infinity count as no effect at all. They are not limited to the end of the range, so an
// infinite brightness does not give white.
void TestImageEffects::non_finite_values_ignored()
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage input = _pattern();
    // Values are given by position, one for each of the five effects.
    QCOMPARE(_max_diff(_run(input, {nan, nan, nan, nan, nan}, dir()), input), 0);
    QCOMPARE(_max_diff(_run(input, {inf, inf, -inf, -inf, inf}, dir()), input), 0);
    // A finite value beside them still acts.
    QCOMPARE(_max_diff(_run(input, {nan, 0, 0, -100, inf}, dir()), _uniform(12, 8, qRgb(0, 0, 0))), 0);
}

// The reach is 0.64 levels per unit, 10 giving 6.4 and 50 giving 32. Amounts above 50 act like 50,
// and negative ones add nothing.
void TestImageEffects::noise_bounds_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("reach"); // largest move, in levels
    QTest::newRow("10") << 10.0 << 6.4;
    QTest::newRow("25") << 25.0 << 16.0;
    QTest::newRow("50") << 50.0 << 32.0;
    QTest::newRow("200 as 50") << 200.0 << 32.0;
    QTest::newRow("-10 nothing") << -10.0 << 0.0;
}

void TestImageEffects::noise_bounds()
{
    QFETCH(double, amount);
    QFETCH(double, reach);
    // Far enough from 0 and 255 that the largest move of 32 levels is never cut off at either end.
    const int level = 100;
    // Large enough that the mean's check below sits many standard errors wide.
    const int side = 256;
    const QImage out = _run(_uniform(side, side, qRgb(level, level, level)), {.noise = amount}, dir());
    int low = 255, high = 0;
    double sum = 0;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            // The three channels are pooled, which gives 256 * 256 * 3 = 196608 draws to judge by.
            for (int c : {qRed(p), qGreen(p), qBlue(p)}) {
                low = std::min(low, c);
                high = std::max(high, c);
                sum += c;
            }
        }
    }
    // v + u * s with u in [-32, 32), truncated.
    QVERIFY2(low >= int(std::floor(level - reach)), qPrintable(QString::number(low)));
    // The upper end is excluded: ceil(106.4) - 1 = 106. With no reach the bound would be 99, below
    // the unchanged level, so that case is let through.
    QVERIFY2(high <= int(std::ceil(level + reach)) - 1 || reach == 0, qPrintable(QString::number(high)));
    // The draws must also fill the range. For amount 10 some value has to be 95 or lower and some
    // 104 or higher, which so many draws practically cannot miss.
    QVERIFY(low <= level - int(reach * 0.9));
    QVERIFY(high >= level + int(reach * 0.9) - 1);
    if (reach > 0) {
        // Channels draw separately: a grey pixel does not stay grey.
        int grey = 0;
        for (int x = 0; x < 64; ++x) {
            const QRgb p = out.pixel(x, 0);
            grey += qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
        }
        // With one draw per pixel all 64 would stay grey; separate draws make a chance match of
        // three channels uncommon.
        QVERIFY(grey < 32);
        // Truncation shifts the mean down by about half a level.
        const double mean = sum / (double(side) * side * 3);
        QVERIFY2(std::abs(mean - (level - 0.5)) < 0.5, qPrintable(QString::number(mean)));
    }
}

// Two runs on the same input have to differ, so the generator must not start from a fixed seed.
void TestImageEffects::noise_not_reproducible()
{
    const QImage input = _uniform(32, 32, qRgb(128, 128, 128));
    const QImage a = _run(input, {.noise = 30}, dir());
    const QImage b = _run(input, {.noise = 30}, dir());
    QVERIFY(_max_diff(a, b) > 0);
}

// The expected values follow two rules for positive amounts: sigma is 0.4 times the amount but at
// least 5, and opacity is the amount over 140 but at least 0.25. So 12.5 is the last amount with
// sigma 5, and 35 the last with opacity 0.25. Above 100 nothing grows further.
void TestImageEffects::bloom_parameters_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("sigma");
    QTest::addColumn<double>("opacity");
    QTest::newRow("1") << 1.0 << 5.0 << 0.25;
    QTest::newRow("12.5") << 12.5 << 5.0 << 0.25;
    QTest::newRow("20") << 20.0 << 8.0 << 0.25;
    QTest::newRow("35") << 35.0 << 14.0 << 0.25;
    QTest::newRow("50") << 50.0 << 20.0 << 50.0 / 140;
    QTest::newRow("75") << 75.0 << 30.0 << 75.0 / 140;
    QTest::newRow("100") << 100.0 << 40.0 << 100.0 / 140;
    QTest::newRow("500 as 100") << 500.0 << 40.0 << 100.0 / 140;
    QTest::newRow("-10 nothing") << -10.0 << 0.0 << 0.0;
}

// Measures opacity and sigma separately from the outside. A flat picture hides the blur and shows
// the opacity; a hard edge then shows the sigma, once the opacity is known.
void TestImageEffects::bloom_parameters()
{
    QFETCH(double, amount);
    QFETCH(double, sigma);
    QFETCH(double, opacity);

    // On a uniform picture the glow equals the picture: only the screen and blend show.
    const int p = 128;
    const QImage flat = _run(_uniform(16, 16, qRgb(p, p, p)), {.bloom = amount}, dir());
    QCOMPARE(_max_diff(flat, _uniform(16, 16, flat.pixel(0, 0))), 0);
    // Screen of a level with itself: 255 - 127 * 127 / 255 is about 191.7 for 128.
    const double screened = 255.0 - (255.0 - p) * (255.0 - p) / 255.0;
    // How far the output moved from the input towards the screened level. Opacity 0.25 moves 128
    // up by about 16.
    const double seen = (qRed(flat.pixel(0, 0)) - p) / (screened - p);
    // One level is about 0.016 on this scale, so 0.012 allows for rounding to the nearest level
    // but not for a full level's error.
    QVERIFY2(std::abs(seen - opacity) < 0.012, qPrintable(QString::number(seen)));

    // White left half, black right half: the black side shows opacity * 255 * Q(d / sigma),
    // whose sum over the black side is opacity * 255 * sigma / sqrt(2 pi).
    const int width = 480;
    QImage step = _uniform(width, 6, qRgb(0, 0, 0));
    for (int y = 0; y < step.height(); ++y) {
        for (int x = 0; x < width / 2; ++x) {
            step.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    const QImage out = _run(step, {.bloom = amount}, dir());
    double tail = 0;
    for (int x = width / 2; x < width; ++x) {
        tail += qRed(out.pixel(x, 3));
    }
    // White screened with anything stays white, so the far left must not have changed.
    QCOMPARE(qRed(out.pixel(0, 3)), 255);
    // Without bloom the black side must stay fully black, and the division by opacity below would
    // have nothing to divide by.
    if (sigma == 0) {
        QCOMPARE(tail, 0.0);
        return;
    }
    // Solves the sum for sigma. With sigma 5 and opacity 0.25 the tail adds up to about 127, and
    // dividing by 63.75 / 2.507 returns 5.
    const double seen_sigma = tail / (opacity * 255.0 / std::sqrt(2.0 * std::numbers::pi));
    QVERIFY2(std::abs(seen_sigma - sigma) < 0.06 * sigma, qPrintable(QString::number(seen_sigma)));
    // The glow is the same in both directions: rows equal across the picture height.
    QCOMPARE(out.pixel(width / 2 + 3, 0), out.pixel(width / 2 + 3, 5));
}

// One amount for each of five blur widths; the sigma and opacity columns feed the reference and
// are not handed to the engine.
void TestImageEffects::bloom_against_gaussian_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("sigma");
    QTest::addColumn<double>("opacity");
    QTest::newRow("sigma 5") << 1.0 << 5.0 << 0.25;
    QTest::newRow("sigma 8") << 20.0 << 8.0 << 0.25;
    QTest::newRow("sigma 14") << 35.0 << 14.0 << 0.25;
    QTest::newRow("sigma 20") << 50.0 << 20.0 << 50.0 / 140;
    QTest::newRow("sigma 40") << 100.0 << 40.0 << 100.0 / 140;
}

// Large enough to cross the engine's row and column work splits, with hard edges.
void TestImageEffects::bloom_against_gaussian()
{
    // Compares the engine's glow with a directly computed Gaussian, pixel by pixel and channel by
    // channel, and separately checks that it is symmetric.
    QFETCH(double, amount);
    QFETCH(double, sigma);
    QFETCH(double, opacity);
    const int width = 700, height = 70;
    QImage input(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A checkerboard of 45x20 cells. The channels follow different gradients inside them,
            // so mixing up channels, rows or columns can't go unnoticed.
            const bool bright = ((x / 45) + (y / 20)) % 2 == 0;
            input.setPixel(x, y, bright ? qRgb(240, 200 - x / 7, 30) : qRgb(x % 50, 10, (y * 3) % 256));
        }
    }
    const QImage out = _run(input, {.bloom = amount}, dir());

    // Mirrored input gives the mirrored output exactly: no window is off by one anywhere.
    const QImage mirrored = _run(input.mirrored(true, true), {.bloom = amount}, dir());
    // Turned back and compared with tolerance 0, which is stricter than the comparison with the
    // Gaussian below.
    QCOMPARE(_max_diff(mirrored.mirrored(true, true), out), 0);

    // Separable Gaussian with extended edges, screen, blend, all in double.
    const int reach = int(std::ceil(4 * sigma));
    std::vector<double> kernel(std::size_t(2 * reach + 1));
    double total = 0;
    for (int k = -reach; k <= reach; ++k) {
        total += kernel[std::size_t(k + reach)] = std::exp(-0.5 * k * k / (sigma * sigma));
    }
    // Scaled to a sum of 1, so the cut-off tails don't darken the reference and flat areas keep
    // their level.
    for (double& w : kernel) {
        w /= total;
    }
    std::vector<double> plane(std::size_t(width * height)), tmp(plane.size());
    int worst = 0;
    // One channel at a time, so a single pair of passes and one intermediate plane are enough.
    for (int c = 0; c < 3; ++c) {
        auto value = [&](int x, int y) {
            const QRgb p = input.pixel(x, y);
            return double(c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p));
        };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (int k = -reach; k <= reach; ++k) {
                    // Positions beyond the picture take the nearest edge pixel, so near a border
                    // the edge counts many times over.
                    sum += kernel[std::size_t(k + reach)] * value(std::clamp(x + k, 0, width - 1), y);
                }
                // Kept as a double; rounding between the two passes would add an error that isn't
                // the engine's.
                tmp[std::size_t(y * width + x)] = sum;
            }
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double q = 0;
                for (int k = -reach; k <= reach; ++k) {
                    // Second pass down the columns of the intermediate plane, with the same
                    // clamping at the top and bottom.
                    q +=
                        kernel[std::size_t(k + reach)] * tmp[std::size_t(std::clamp(y + k, 0, height - 1) * width + x)];
                }
                const double p = value(x, y);
                // Screens the original with its blurred copy, then mixes that with the original by
                // the opacity. The result is never darker than the original.
                const double r = 255 - (255 - p) * (255 - q) / 255;
                const double expected = p * (1 - opacity) + r * opacity;
                const QRgb o = out.pixel(x, y);
                const int got = c == 0 ? qRed(o) : c == 1 ? qGreen(o) : qBlue(o);
                // Rounded up, so a difference of 3.1 counts as 4 and fails.
                worst = std::max(worst, int(std::ceil(std::abs(got - expected))));
            }
        }
    }
    QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));
}

void TestImageEffects::bloom_on_small_and_thin_pictures_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("amount");
    // With a single pixel each blur sample lies at or beyond an edge.
    QTest::newRow("1x1") << QSize(1, 1) << 100.0;
    QTest::newRow("2x3 sigma 5") << QSize(2, 3) << 1.0;
    QTest::newRow("one row") << QSize(301, 1) << 50.0;
    QTest::newRow("one column") << QSize(1, 301) << 100.0;
    QTest::newRow("odd sizes sigma 5") << QSize(37, 23) << 10.0;
    // Wider than the engine's column runs, whose seams are not symmetric.
    QTest::newRow("wide sigma 5") << QSize(9001, 7) << 1.0;
    QTest::newRow("wide sigma 40") << QSize(8999, 4) << 100.0;
}

// Pictures smaller than the glow's grid step or its kernel: the padding and the samples
// beyond the edges decide every value here.
void TestImageEffects::bloom_on_small_and_thin_pictures()
{
    // There is no Gaussian reference here. A flat picture must stay flat and get lighter, and a
    // picture turned by half a circle must give the turned result.
    QFETCH(QSize, size);
    QFETCH(double, amount);
    const QImage flat = _run(_uniform(size.width(), size.height(), qRgb(100, 150, 200)), {.bloom = amount}, dir());
    QCOMPARE(flat.size(), size);
    // Any sample read from padding with another value would leave a pixel unlike the first.
    QCOMPARE(_max_diff(flat, _uniform(size.width(), size.height(), flat.pixel(0, 0))), 0);
    QVERIFY(qRed(flat.pixel(0, 0)) > 100);

    QImage ramp(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // The channels grow at different rates along x and y, so the picture isn't its own
            // mirror image and the comparison below means something.
            ramp.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * 13) % 256, (y * 11) % 256));
        }
    }
    const QImage out = _run(ramp, {.bloom = amount}, dir());
    const QImage mirrored = _run(ramp.mirrored(true, true), {.bloom = amount}, dir());
    QCOMPARE(_max_diff(mirrored.mirrored(true, true), out), 0);
}

// Each row names a file, the way the test has to write it, and the picture the effects are
// expected to start from.
void TestImageEffects::input_decoding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QImage>("expected");
    // 0 palette PNG, 1 grey PNG, 2 RGBA PNG, 3 PNG named .jpg, 4 two-frame GIF, 5 16-bit RGBA PNG
    QImage rgb(4, 2, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(250, 250, 10)};
    for (int i = 0; i < 8; ++i) {
        // The step of 3 visits the palette as 0, 3, 2, 1, so all four colours occur and neighbours
        // always differ.
        rgb.setPixel(i % 4, i / 4, colours[(i * 3) % 4]);
    }
    QImage grey(4, 2, QImage::Format_RGB32);
    for (int i = 0; i < 8; ++i) {
        grey.setPixel(i % 4, i / 4, qRgb(i * 30, i * 30, i * 30));
    }
    // The colours stored beneath the alpha; they are expected back unchanged, not blended with a
    // background.
    QImage stored(4, 2, QImage::Format_RGB32);
    for (int i = 0; i < 8; ++i) {
        stored.setPixel(i % 4, i / 4, qRgb(10 + i, 200 - i * 7, 30 * i));
    }
    QTest::newRow("palette png") << "pal.png" << 0 << rgb;
    QTest::newRow("grey png") << "grey.png" << 1 << grey;
    QTest::newRow("rgba png keeps stored colour") << "alpha.png" << 2 << stored;
    QTest::newRow("png named jpg") << "really_png.jpg" << 3 << _pattern();
    QTest::newRow("first frame of two-frame gif") << "anim.gif" << 4 << rgb;
    QTest::newRow("16-bit rgba png") << "deep.png" << 5 << stored;
}

// Writes the input in the requested form and runs it with no effects set, so the PNG that comes
// out shows how the input was decoded.
void TestImageEffects::input_decoding()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QImage, expected);
    const QString in = dir() + "/" + name;
    switch (kind) {
    case 0: {
        QImage pal = expected.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        QVERIFY(pal.save(in, "PNG"));
        // Makes sure the file really reads as a palette picture; otherwise the row would test
        // plain RGB without anyone noticing.
        QCOMPARE(QImageReader(in).read().format(), QImage::Format_Indexed8);
        break;
    }
    case 1:
        QVERIFY(expected.convertToFormat(QImage::Format_Grayscale8).save(in, "PNG"));
        break;
    case 2:
    case 5: {
        QImage alpha = expected.convertToFormat(QImage::Format_ARGB32);
        for (int i = 0; i < 8; ++i) {
            const QRgb p = alpha.pixel(i % 4, i / 4);
            // Alpha runs from 0 to 210 in steps of 30. The first pixel is fully transparent, and
            // its colour has to survive all the same.
            alpha.setPixel(i % 4, i / 4, qRgba(qRed(p), qGreen(p), qBlue(p), i * 30));
        }
        if (kind == 5) {
            alpha.convertTo(QImage::Format_RGBA64);
        }
        QVERIFY(alpha.save(in, "PNG"));
        // Confirms that the alpha reached the file, since losing it on saving would make this case
        // pass for nothing.
        QVERIFY(QImageReader(in).read().hasAlphaChannel());
        break;
    }
    case 3:
        QVERIFY(expected.save(in, "PNG"));
        break;
    case 4: {
        // The second frame is index 2 throughout, plain green, so decoding the wrong frame can't
        // match the expected colours.
        std::vector<GifByteType> first(8), second(8, 2);
        for (int i = 0; i < 8; ++i) {
            first[std::size_t(i)] = GifByteType((i * 3) % 4);
        }
        QVERIFY(_write_gif(in, 4, 2, {first, second}));
        break;
    }
    }
    const QString out = dir() + "/out.png";
    apply_effects(in, out);
    const QImage result = test::qt_read(out);
    QVERIFY(!result.hasAlphaChannel());
    QCOMPARE(result.size(), expected.size());
    QCOMPARE(_max_diff(result, expected), 0);
}

// The suffix decides the format, in either letter case. Lossless formats have to return the exact
// picture, while JPEG and the palette of a GIF get some room.
void TestImageEffects::output_formats_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<double>("tolerance"); // mean channel difference
    QTest::newRow(".jpg") << "o.jpg" << QByteArray("jpeg") << 4.0;
    QTest::newRow(".jpeg") << "o.jpeg" << QByteArray("jpeg") << 4.0;
    QTest::newRow(".png") << "o.png" << QByteArray("png") << 0.0;
    QTest::newRow(".PNG upper case") << "O.PNG" << QByteArray("png") << 0.0;
    QTest::newRow(".tif") << "o.tif" << QByteArray("tiff") << 0.0;
    QTest::newRow(".tiff") << "o.tiff" << QByteArray("tiff") << 0.0;
    QTest::newRow(".bmp") << "o.bmp" << QByteArray("bmp") << 0.0;
    QTest::newRow(".gif") << "o.gif" << QByteArray("gif") << 8.0; // giflib's median cut
}

void TestImageEffects::output_formats()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(double, tolerance);
    // A smooth gradient with more than 256 colours.
    QImage input(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Stays within 0 to 255 without wrapping. Red and green together identify the
            // position, so all 1200 pixels have different colours.
            input.setPixel(x, y, qRgb(x * 6, y * 8, 255 - x * 3 - y * 2));
        }
    }
    const QString in = dir() + "/in.png";
    QVERIFY(input.save(in, "PNG"));
    const QString out = dir() + "/" + name;
    apply_effects(in, out);
    QImageReader reader(out);
    // Reads the format from the content. Going by the name would only repeat the suffix and prove
    // nothing about the bytes.
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), format);
    const QImage result = reader.read();
    QVERIFY(!result.hasAlphaChannel());
    QCOMPARE(result.size(), input.size());
    const double diff = _mean_diff(result, input);
    QVERIFY2(diff <= tolerance, qPrintable(QString::number(diff)));
    if (format == "gif") {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(QFile::encodeName(out).constData(), &error);
        QVERIFY(gif);
        // The global map is there right after opening, since giflib reads the screen descriptor at
        // that point.
        QVERIFY(gif->SColorMap && gif->SColorMap->ColorCount <= 256);
        DGifCloseFile(gif, &error);
    }
}

// The digests belong to the exact pixels, so a deliberate change to an effect's arithmetic or to
// the test pattern calls for new ones.
void TestImageEffects::same_bytes_on_every_processor_data()
{
    QTest::addColumn<EffectValues>("values");
    QTest::addColumn<QByteArray>("digest"); // SHA-1 of the written picture's pixels
    QTest::newRow("brightness, saturation, contrast")
        << EffectValues{.saturation = 30, .contrast = 20, .brightness = 10}
        << QByteArray("1e3fa2601b225c882381350849296b7a7d940402");
    QTest::newRow("bloom, finest grid") << EffectValues{.bloom = 10}
                                        << QByteArray("a65ecac430f276804c5eeaa9a8c0ed93eb6f94eb");
    QTest::newRow("four effects, coarse grid")
        << EffectValues{.saturation = -40, .contrast = 35, .brightness = -15, .bloom = 90}
        << QByteArray("35be03f18bdd3f0256e9055568d926c4594d9c8f");
}

// The kernels are compiled once per instruction set and the processor picks its copy: every
// copy gives these bytes (noise draws afresh each time and is left out). The sides leave
// remainders at every vector width.
void TestImageEffects::same_bytes_on_every_processor()
{
    // Hashes pixels rather than the PNG file, so the compression settings have no influence on the
    // digest.
    QFETCH(EffectValues, values);
    QFETCH(QByteArray, digest);
    const QString in = dir() + "/in.png";
    QVERIFY(_pattern(301, 67).save(in, "PNG"));
    const QString out = dir() + "/out.png";
    apply_effects(in, out, values);
    const QImage result = test::qt_read(out).convertToFormat(QImage::Format_RGB888);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < result.height(); ++y) {
        // Takes only the pixel bytes of each row: 301 pixels are 903 bytes, but rows are padded to
        // 904, and the padding isn't part of the picture.
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(result.constScanLine(y)), 3 * result.width()));
    }
    QCOMPARE(hash.result().toHex(), digest);
}

void TestImageEffects::jpeg_written_as_qt_writes_it_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("profile");
    QTest::addColumn<int>("dots_per_metre"); // 0: the picture's own
    QTest::addColumn<QStringList>("texts");  // key, value, key, value ...
    QTest::newRow("plain") << QSize(40, 30) << false << 0 << QStringList();
    QTest::newRow("sides not a multiple of the blocks, with a profile") << QSize(33, 17) << true << 0 << QStringList();
    // 300 dots per inch divided by 0.0254 metres gives 11811 dots per metre.
    QTest::newRow("one pixel at 300 dpi") << QSize(1, 1) << false << 11811 << QStringList();
    // The author's name has letters outside ASCII, so the encoding of the comments is compared as
    // well.
    QTest::newRow("text keys beside a profile")
        << QSize(24, 24) << true << 0 << QStringList{"Title", "T1", "Author", "\u00dcn\u00ef", "Description", "d"};
}

// The JPEG writer gives the bytes Qt's own writer gives at quality 75: the same coded picture,
// header, comments and profile.
void TestImageEffects::jpeg_written_as_qt_writes_it()
{
    // Calls write_image directly, as the colour profile, resolution and texts are set on the
    // picture in memory.
    QFETCH(QSize, size);
    QFETCH(bool, profile);
    QFETCH(int, dots_per_metre);
    QFETCH(QStringList, texts);
    QImage picture(size, QImage::Format_RGB888);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            picture.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, (x * y) % 256));
        }
    }
    if (profile) {
        picture.setColorSpace(QColorSpace::DisplayP3);
    }
    if (dots_per_metre > 0) {
        picture.setDotsPerMeterX(dots_per_metre);
        picture.setDotsPerMeterY(dots_per_metre);
    }
    // The list holds keys and values in turn; a last key without a value would be skipped.
    for (qsizetype i = 0; i + 1 < texts.size(); i += 2) {
        picture.setText(texts.at(i), texts.at(i + 1));
    }

    const QString out = dir() + "/o.jpg";
    write_image(picture, out);
    QByteArray expected;
    {
        // The inner block ends the buffer and the writer before the bytes are compared.
        QBuffer buffer(&expected);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(75);
        QVERIFY(writer.write(picture));
    }
    // Compares whole files, so a different header or order of segments fails even when the pixels
    // agree.
    QVERIFY(test::read_bytes(out) == expected);
}

void TestImageEffects::output_folder_created_and_file_replaced()
{
    const QString in = dir() + "/in.png";
    QVERIFY(_pattern().save(in, "PNG"));
    // None of the three folders exists yet, so one call has to create the whole chain.
    const QString out = dir() + "/a/b/c/out.png";
    apply_effects(in, out, {.brightness = -100});
    QCOMPARE(_max_diff(test::qt_read(out), _uniform(12, 8, qRgb(0, 0, 0))), 0);
    // The second run replaces the black picture with the plain one, which shows that old content
    // doesn't stay behind.
    apply_effects(in, out);
    QCOMPARE(_max_diff(test::qt_read(out), _pattern()), 0);
    // Only the output may be listed, with no working file next to it.
    QCOMPARE(QDir(dir() + "/a/b/c").entryList(QDir::Files), QStringList{"out.png"});
}

void TestImageEffects::failures_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("missing input") << "nothing.png"
                                   << "out/o.png";
    QTest::newRow("input not a picture") << "notes.png"
                                         << "out/o.png";
    // The output's folder would have to be named like an existing file, so it can't be created.
    QTest::newRow("folder blocked by a file") << "in.png"
                                              << "notes.png/o.png";
    QTest::newRow("suffix of no format") << "in.png"
                                         << "out/o.xyz";
}

// Creates both files for each row, so the row's names alone decide which step fails. In every row
// the error must carry a reason and nothing may be left on disk.
void TestImageEffects::failures()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QVERIFY(_pattern().save(dir() + "/in.png", "PNG"));
    QFile notes(dir() + "/notes.png");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture\n");
    notes.close();
    QString message;
    try {
        apply_effects(dir() + "/" + input, dir() + "/" + output, {.noise = 20, .bloom = 20});
    } catch (const ImageError& error) {
        message = error.message();
    }
    QVERIFY(!message.isEmpty());
    // The library's or the system's own words follow the path.
    QVERIFY2(message.contains("\": ") && !message.endsWith(": "), qPrintable(message));
    QVERIFY(!QFileInfo::exists(dir() + "/" + output));
    // The output folder must not be there either, although its creation was part of the request.
    QVERIFY(!QFileInfo::exists(dir() + "/out"));
}

void TestImageEffects::list_images_order_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("expected");
    // Suffixes match in any letter case. Expected to be left out are the text file,
    // Effect-Test.png and the folder x.png, whose name alone would qualify.
    QTest::newRow("example folder") << QStringList{"b.png", "A.PNG", "C.jpeg", "notes.txt", "Effect-Test.png"}
                                    << QStringList{"x.png"} << QStringList{"A.PNG", "b.png", "C.jpeg"};
    // A webp file is not among the listed formats.
    QTest::newRow("every suffix, any case")
        << QStringList{"f.GIF", "e.bmp", "d.Tiff", "c.tif", "b.JPG", "a.jpeg", "g.webp", "h.png"} << QStringList{}
        << QStringList{"a.jpeg", "b.JPG", "c.tif", "d.Tiff", "e.bmp", "f.GIF", "h.png"};
    // A name needs something before its last dot: "..png" has a dot there and counts, ".png" has
    // nothing.
    QTest::newRow("no suffix, leading dot only, suffix not last")
        << QStringList{".png", "png", "x.png.txt", "..png", "k.png"} << QStringList{} << QStringList{"..png", "k.png"};
    // Digits compare as characters, so "10" precedes "9". The underscore lies between upper and
    // lower case letters: lower-casing moves "Z" behind it. The accented letter comes after all of
    // ASCII.
    QTest::newRow("code point order after lower-casing")
        << QStringList{"\u00c9t\u00e9.png", "eb.png", "Z.png", "_u.png", "10.png", "9.png"} << QStringList{}
        << QStringList{"10.png", "9.png", "_u.png", "eb.png", "Z.png", "\u00c9t\u00e9.png"};
}

void TestImageEffects::list_images_order()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, expected);
    const QString folder = dir() + "/pics";
    QVERIFY(QDir().mkpath(folder));
    for (const QString& name : files) {
        QFile file(folder + "/" + name);
        // The files are empty, so the listing can only go by name and not by content.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    for (const QString& name : folders) {
        QVERIFY(QDir(folder).mkdir(name));
    }
    QStringList paths;
    for (const QString& name : expected) {
        // Results are expected as the given folder, a slash and the name, with the letter case as
        // on disk.
        paths << folder + "/" + name;
    }
    QCOMPARE(list_images(folder), paths);
}

void TestImageEffects::list_images_edge_paths()
{
    // An empty path and a missing folder both give an empty list, not an error.
    QCOMPARE(list_images(QString()), QStringList{});
    QCOMPARE(list_images(dir() + "/missing"), QStringList{});

    // Names equal after lower-casing both stay; a link to a file counts, a dangling one not.
    const QString folder = dir() + "/pics";
    QVERIFY(QDir().mkpath(folder));
    // Two of the names differ only in case, so the test needs a file system that keeps them apart.
    for (const char* name : {"Same.png", "same.png", "target.bmp"}) {
        QFile file(folder + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(folder + "/target.bmp", folder + "/link.png"));
    QVERIFY(QFile::link(folder + "/gone.bmp", folder + "/dangling.png"));
    QStringList listed = list_images(folder);
    // Three files and the link with a target; the dangling link would make it five.
    QCOMPARE(listed.size(), 4);
    QCOMPARE(listed[0], folder + "/link.png");
    // Both names are equal for the sorting, so either may come first and only their presence is
    // checked.
    QCOMPARE(QStringList({listed[1], listed[2]}).contains(folder + "/Same.png"), true);
    QCOMPARE(QStringList({listed[1], listed[2]}).contains(folder + "/same.png"), true);
    QCOMPARE(listed[3], folder + "/target.bmp");

    // A path that is not a folder raises the system's error.
    QString message;
    try {
        list_images(folder + "/target.bmp");
    } catch (const ImageError& error) {
        message = error.message();
    }
    QVERIFY2(message.contains("Not a directory"), qPrintable(message));
}

void TestImageEffects::list_images_unsearchable_parent()
{
    // The folder exists, but its parent may not be searched: that is an error, not a folder
    // without pictures.
    const QString parent = dir() + "/locked";
    QVERIFY(QDir().mkpath(parent + "/pics"));
    QFile::Permissions before = QFile::permissions(parent);
    // Without the execute permission the names below the folder can't be looked up, even by its
    // owner.
    QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner));
    QString message;
    {
        const test::FilePermissionsObeyed obeyed;
        // Where the permissions have no effect, as for root, the listing would succeed and the
        // test would say nothing, so it is skipped.
        if (!obeyed.active()) {
            // Given back before leaving, otherwise the temporary folder could not be emptied and
            // deleted.
            QFile::setPermissions(parent, before);
            QSKIP("file permissions cannot be enforced for this thread");
        }
        try {
            const QStringList listed = list_images(parent + "/pics");
            // Recorded so that a failure shows how many pictures were returned in place of the
            // error.
            message = "listed " + QString::number(listed.size());
        } catch (const ImageError& error) {
            message = error.message();
        }
    }
    // Restored ahead of the check on the message, since a failing check leaves the function at
    // once.
    QVERIFY(QFile::setPermissions(parent, before));
    QVERIFY2(message.contains("Cannot list folder") && message.contains("Permission denied"), qPrintable(message));
}

void TestImageEffects::damaged_inputs_data()
{
    QTest::addColumn<QByteArray>("format");
    // A negative share stands for dropping just the last byte. Rows with a marker don't use the
    // share at all.
    QTest::addColumn<double>("kept");       // share of the file left, from its start
    QTest::addColumn<QByteArray>("marker"); // written over the middle of the file instead
    QTest::newRow("jpeg cut short") << QByteArray("jpeg") << 0.6 << QByteArray();
    QTest::newRow("jpeg cut inside its header") << QByteArray("jpeg") << 0.05 << QByteArray();
    // FF D9 ends a JPEG, so a decoder may take the picture for finished halfway down.
    QTest::newRow("jpeg with an end marker inside its data") << QByteArray("jpeg") << 1.0 << QByteArray("\xFF\xD9", 2);
    QTest::newRow("bmp cut short") << QByteArray("bmp") << 0.6 << QByteArray();
    QTest::newRow("bmp missing its last byte") << QByteArray("bmp") << -1.0 << QByteArray();
    QTest::newRow("gif cut short") << QByteArray("gif") << 0.6 << QByteArray();
    QTest::newRow("png cut short") << QByteArray("png") << 0.6 << QByteArray();
    QTest::newRow("tiff cut short") << QByteArray("tiff") << 0.6 << QByteArray();
}

// Writes a good file, proves that it is accepted, then damages it in place and expects a read
// error that names the file.
void TestImageEffects::damaged_inputs()
{
    QFETCH(QByteArray, format);
    QFETCH(double, kept);
    QFETCH(QByteArray, marker);
    // Noise-like content, so that every format's data runs through the whole file.
    const QImage picture = _pattern(96, 64);
    const QString in = dir() + "/in." + QString::fromLatin1(format);
    if (format == "gif") {
        std::vector<GifByteType> frame(96 * 64);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            frame[i] = GifByteType((i * 7 + i / 96) % 4);
        }
        QVERIFY(_write_gif(in, 96, 64, {frame}));
    } else {
        QVERIFY(picture.save(in, format.constData()));
    }
    // Without this step an input that was never readable would look like a detected damage.
    apply_effects(in, dir() + "/whole.png"); // the undamaged file goes through

    const qint64 size = QFileInfo(in).size();
    if (!marker.isEmpty()) {
        QVERIFY(_patch(in, size / 2, marker));
    } else {
        // A share of 0.6 leaves 600 of 1000 bytes.
        QVERIFY(_cut(in, kept < 0 ? size - 1 : qint64(double(size) * kept)));
    }
    const QString out = dir() + "/out.png";
    const QString message = _effects_error(in, out);
    // The fixed beginning shows that the failure came from reading, not from writing the output.
    QVERIFY2(message.startsWith("Cannot read picture \"" + QDir::toNativeSeparators(in) + "\": "), qPrintable(message));
    QVERIFY(!QFileInfo::exists(out));
}

void TestImageEffects::oversized_headers_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("size");
    // Three thousand million pixels, while both sides still fit the 16-bit fields of JPEG and GIF.
    QTest::newRow("jpeg") << QByteArray("jpeg") << "60000x50000";
    QTest::newRow("png") << QByteArray("png") << "60000x50000";
    QTest::newRow("bmp") << QByteArray("bmp") << "60000x50000";
    // Each side fits a signed 32-bit field, but their product of 4 * 10^18 would wrap in 32-bit
    // arithmetic and might look small.
    QTest::newRow("bmp beyond 32-bit products") << QByteArray("bmp") << "2000000000x2000000000";
    QTest::newRow("gif") << QByteArray("gif") << "60000x50000";
}

void TestImageEffects::oversized_headers()
{
    QFETCH(QByteArray, format);
    QFETCH(QString, size);
    // A small file whose header claims a picture beyond the limit: refused by its size, before
    // anything is allocated, and the message names that size.
    const QStringList sides = size.split('x');
    const qint64 width = sides[0].toLongLong();
    const qint64 height = sides[1].toLongLong();
    const QString in = dir() + "/big." + QString::fromLatin1(format);
    if (format == "gif") {
        QVERIFY(_write_gif(in, 4, 2, {std::vector<GifByteType>(8, 1)}));
    } else {
        QVERIFY(_pattern(16, 16).save(in, format.constData()));
    }
    QFile file(in);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read before any patching; offsets and the PNG header are taken from these original bytes.
    const QByteArray bytes = file.readAll();
    file.close();
    if (format == "jpeg") {
        const qsizetype frame = _jpeg_frame(bytes);
        QVERIFY(frame > 0);
        // Behind the frame marker come two length bytes and one for the precision, so the sizes
        // start at offset 5. JPEG stores the height first.
        QVERIFY(_patch(in, frame + 5, _be16(int(height)) + _be16(int(width))));
    } else if (format == "png") {
        // IHDR's two sizes, and its checksum made to match.
        QByteArray header = bytes.mid(12, 17);
        // The 17 bytes are the type IHDR and its 13 data bytes; width and height are the eight
        // right after the type.
        header.replace(4, 8, _be32(quint32(width)) + _be32(quint32(height)));
        // The checksum follows the data directly, so header and new checksum go out in one write.
        // With the old one the file would be refused as damaged, not as too large.
        QVERIFY(_patch(in, 12, header + _be32(test::png_crc32(header))));
    } else if (format == "bmp") {
        // The sizes follow the 14-byte file header and the 4-byte length of the next header, which
        // makes offset 18.
        QVERIFY(_patch(in, 18, _le32(width) + _le32(height)));
    } else {
        // The screen and the first frame.
        QVERIFY(_patch(in, 6, _le16(int(width)) + _le16(int(height))));
        // A comma opens a frame descriptor. None of the header and palette bytes written for this
        // file has that value, so the first one found is the right one.
        const qsizetype frame = bytes.indexOf(',');
        QVERIFY(frame > 0);
        // The comma and the two 16-bit positions take five bytes, then come the frame's width and
        // height.
        QVERIFY(_patch(in, frame + 5, _le16(int(width)) + _le16(int(height))));
    }
    const QString message = _effects_error(in, dir() + "/out.png");
    // The size in the message has to be the one from the header, which shows that it was read
    // correctly.
    QVERIFY2(message.contains("too large: " + size + " pixels"), qPrintable(message));
}

void TestImageEffects::camera_size_jpeg()
{
    // Over Qt's default reader limit of 128 MB once decoded (48 megapixels).
    QImage picture(8000, 6000, QImage::Format_RGB888);
    picture.fill(QColor(40, 90, 200));
    const QString in = dir() + "/camera.jpg";
    QVERIFY(picture.save(in, "JPEG"));
    // Frees the large picture before the effects load their own.
    picture = QImage();
    const QString out = dir() + "/out.jpg";
    apply_effects(in, out, {.brightness = -50});
    QImageReader reader(out);
    // Asking for the size reads only the header, so the check itself doesn't run into the reader's
    // limit.
    QCOMPARE(reader.size(), QSize(8000, 6000));
}

// Up to 256 colours fit a GIF palette and have to come back exactly.
void TestImageEffects::gif_colours_data()
{
    QTest::addColumn<int>("colours");
    QTest::addColumn<int>("tolerance"); // largest channel difference
    QTest::newRow("two colours, exact") << 2 << 0;
    QTest::newRow("256 colours, exact") << 256 << 0;
    QTest::newRow("257 colours, reduced") << 257 << 8;
}

void TestImageEffects::gif_colours()
{
    QFETCH(int, colours);
    QFETCH(int, tolerance);
    // Colours that five bits a channel would move, each used at least once.
    QImage input(32, 16, QImage::Format_RGB32);
    // Cycles through the colour numbers over 512 pixels. Numbers 0 and 1 give (3, 5, 7) and (40,
    // 106, 20), values that a coarser palette grid would move.
    for (int i = 0; i < 32 * 16; ++i) {
        const int c = i % colours;
        input.setPixel(i % 32, i / 32, qRgb((c * 37 + 3) % 256, (c * 101 + 5) % 256, (c * 13 + 7) % 256));
    }
    const QString in = dir() + "/in.png";
    QVERIFY(input.save(in, "PNG"));
    const QString out = dir() + "/out.gif";
    apply_effects(in, out);
    const QImage result = test::qt_read(out);
    QCOMPARE(result.size(), input.size());
    // Judges the worst pixel rather than the mean, so a single badly matched colour is enough to
    // fail.
    QVERIFY2(_max_diff(result, input) <= tolerance, qPrintable(QString::number(_max_diff(result, input))));
}

// Covers both ways a TIFF stores its pixels, and both sample sizes.
void TestImageEffects::straight_alpha_tiff_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("tiled");
    QTest::newRow("8-bit strips") << 8 << false;
    QTest::newRow("8-bit tiles") << 8 << true;
    QTest::newRow("16-bit strips") << 16 << false;
}

void TestImageEffects::straight_alpha_tiff()
{
    QFETCH(int, bits);
    QFETCH(bool, tiled);
    // The colour stored under a transparent pixel is what the working picture shows.
    const QImage colours = _pattern(40, 20);
    const QString in = dir() + "/in.tif";
    QVERIFY(_write_straight_alpha_tiff(in, colours, bits, tiled));
    const QString out = dir() + "/out.png";
    apply_effects(in, out);
    // Exact match in every column. Colours multiplied by alpha would darken towards the right and
    // end in black.
    QCOMPARE(_max_diff(test::qt_read(out), colours), 0);
}

// The macro needs only the class declaration, so the tests defined below it run as well. It starts
// a core application, which needs no display.
QTEST_GUILESS_MAIN(TestImageEffects)
void TestImageEffects::rewritten_while_read_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("bmp") << QByteArray("bmp");
    // The value serves as the file's suffix, and saving picks the format from it.
    QTest::newRow("jpeg") << QByteArray("jpg");
    QTest::newRow("png") << QByteArray("png");
}

void TestImageEffects::rewritten_while_read()
{
    // Another program keeps cutting the file short and writing it again while it is decoded:
    // each read gives the whole picture or a read error, and the process lives on.
    QFETCH(QByteArray, format);
    const QString path = dir() + "/busy." + QString::fromLatin1(format);
    QVERIFY(_pattern(1200, 900).save(path));
    QFile source(path);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // The writer thread works from this copy, so it never depends on the state of the file it
    // keeps destroying.
    const QByteArray bytes = source.readAll();
    source.close();

    // Shared by both threads, hence atomic: the main thread sets it and the writer polls it.
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        while (!stop.load()) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                // A failed open is simply tried again, as long as the stop flag is clear.
                continue;
            }
            // Written in pieces of 64 KiB, so a reader can meet the file empty, partly written or
            // complete. The flag is also checked between pieces, which may leave the file
            // incomplete at the end.
            for (qsizetype at = 0; at < bytes.size() && !stop.load(); at += 65536) {
                file.write(bytes.constData() + at, std::min<qsizetype>(65536, bytes.size() - at));
            }
        }
    });
    int whole = 0;
    int failed = 0;
    for (int round = 0; round < 150; ++round) {
        try {
            const QImage picture = read_image(path);
            // A read that succeeds has to deliver the full size; a shortened picture isn't an
            // accepted outcome.
            QCOMPARE(picture.size(), QSize(1200, 900));
            ++whole;
        } catch (const ImageError&) {
            // Only ImageError counts as a proper refusal; anything else thrown by the reader is
            // not caught here.
            ++failed;
        }
    }
    // Set before joining, as the writer loops until it sees the flag.
    stop.store(true);
    writer.join();
    // How the rounds divide between the two outcomes depends on timing, so only their sum is
    // checked.
    QCOMPARE(whole + failed, 150);
}

// One row per format, since each has its own encoder and has to bring the system's reason through
// it.
void TestImageEffects::write_failure_gives_the_system_reason_data()
{
    QTest::addColumn<QString>("suffix");
    for (const char* suffix : {"png", "jpg", "tif", "bmp", "gif"}) {
        QTest::newRow(suffix) << QString::fromLatin1(suffix);
    }
}

void TestImageEffects::write_failure_gives_the_system_reason()
{
    // The disk takes no more than 4 KiB (a file size limit stands in for a full disk; the
    // system says "File too large" instead of "No space left on device").
    QFETCH(QString, suffix);
    // Noise, so that no format packs it into the allowed size.
    QImage picture(300, 200, QImage::Format_RGB888);
    // A fixed seed gives the same picture on each run. Raw, it takes 300 * 200 * 3 = 180000 bytes,
    // far above the 4096 allowed.
    std::mt19937 random(7);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < 3 * picture.width(); ++x) {
            // Rows are filled bytewise, three bytes per pixel, with the top eight bits of each
            // 32-bit draw.
            picture.scanLine(y)[x] = uchar(random() >> 24);
        }
    }
    const QString path = dir() + "/big." + suffix;
    rlimit previous = {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going over the limit raises this signal, which would end the process by default. Ignored, it
    // lets the write call fail with an error code instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Lowers only the soft limit. The hard one stays, so the old value can be set again without
    // special rights.
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        write_image(picture, path);
    } catch (const ImageError& error) {
        message = error.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // Limit and handler belong to the whole process, so both are put back before any check can
    // leave the function; later rows and the test log would suffer otherwise.
    std::signal(SIGXFSZ, old_handler);
    QVERIFY2(message.startsWith(QString("Cannot write picture \"%1\": ").arg(QDir::toNativeSeparators(path)))
                 && message.contains("File too large"),
             qPrintable(message));
    // The bytes that did fit must not remain as a broken picture under the final name.
    QVERIFY(!QFileInfo::exists(path));
}

#include "tst_image_effects.moc"
