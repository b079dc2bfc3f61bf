#include "imaging/image_io.h"

#include "core/numbers.h"
#include "core/picture_limits.h"
#include "imaging/image_file.h"
#include "imaging/picture_tags.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QList>
#include <QRgba64>
#include <QSaveFile>

#include <gif_lib.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kvs {

namespace {


// A picture of at most 256 colours keeps them exactly; giflib's quantizer would keep five
// bits a channel and move colours by up to seven levels. Colours are numbered in order of
// first appearance. False, with nothing settled, for a picture of more colours.
bool _exact_palette(const QImage& image, GifColorType* palette, std::vector<GifByteType>& indices)
{
    QHash<std::uint32_t, GifByteType> index_of;
    index_of.reserve(257);
    const int width = image.width();
    std::uint32_t last = 0xFFFFFFFF; // no colour: runs of one colour skip the lookup
    GifByteType last_index = 0;
    std::size_t at = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < width; ++x, ++at) {
            const std::uint32_t colour =
                std::uint32_t(line[3 * x]) << 16 | std::uint32_t(line[3 * x + 1]) << 8 | line[3 * x + 2];
            if (colour != last) {
                auto found = index_of.constFind(colour);
                if (found == index_of.constEnd()) {
                    if (index_of.size() == 256) {
                        return false;
                    }
                    const auto index = GifByteType(index_of.size());
                    palette[index] = {line[3 * x], line[3 * x + 1], line[3 * x + 2]};
                    found = index_of.insert(colour, index);
                }
                last = colour;
                last_index = found.value();
            }
            indices[at] = last_index;
        }
    }
    return true;
}

void _quantize(const QImage& image, GifColorType* palette, std::vector<GifByteType>& indices, const QString& path)
{
    const int width = image.width();
    const int height = image.height();
    const std::size_t count = indices.size();
    std::memset(palette, 0, 256 * sizeof(GifColorType));
    std::vector<GifByteType> red(count), green(count), blue(count);
    for (int y = 0; y < height; ++y) {
        const uchar* line = image.constScanLine(y);
        const std::size_t base = std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            red[base + x] = line[3 * x];
            green[base + x] = line[3 * x + 1];
            blue[base + x] = line[3 * x + 2];
        }
    }
    int palette_size = 256;
    if (GifQuantizeBuffer(unsigned(width), unsigned(height), &palette_size, red.data(), green.data(), blue.data(),
                          indices.data(), palette)
        != GIF_OK) {
        image_file::raise_write(path, image_file::gif_error_text(E_GIF_ERR_NOT_ENOUGH_MEM));
    }
}

void _write_gif(const QImage& image, QSaveFile& file, const QString& path)
{
    const int width = image.width();
    const int height = image.height();
    if (width > 0xFFFF || height > 0xFFFF) {
        image_file::raise_write(path, image_file::gif_error_text(E_GIF_ERR_DATA_TOO_BIG));
    }

    const std::size_t count = std::size_t(width) * std::size_t(height);
    GifColorType palette[256];
    std::memset(palette, 0, sizeof(palette));
    std::vector<GifByteType> indices(count);
    if (!_exact_palette(image, palette, indices)) {
        _quantize(image, palette, indices, path);
    }

    std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(GifMakeMapObject(256, palette), &GifFreeMapObject);
    if (!map) {
        image_file::raise_write(path, image_file::gif_error_text(E_GIF_ERR_NOT_ENOUGH_MEM));
    }

    image_file::write_gif_frame(file, path, *map, width, height, NO_TRANSPARENT_COLOR,
                                [&](int y) { return indices.data() + std::size_t(y) * std::size_t(width); });
}


// ---------------------------------------------------------------------------------------
// Reading

[[noreturn]] void _raise_truncated(const QString& path, std::int64_t present, std::int64_t needed)
{
    image_file::raise_read(
        path,
        QStringLiteral("truncated file (%1 of %2 bytes)").arg(numbers::integer(present), numbers::integer(needed)));
}

// JPEG through TurboJPEG, straight into the working format: about a third faster than Qt's
// reader plus the conversion (bench/jpeg_decode_bench), and it reports a short or damaged
// file where Qt's reader fills the missing rows and succeeds. Every libjpeg warning counts
// as an error for that reason.
struct TjCloser
{
    void operator()(void* handle) const { tjDestroy(handle); }
};

QImage _read_jpeg(const QByteArray& bytes, const QString& path, PictureNotes& notes)
{
    const std::unique_ptr<void, TjCloser> handle(tjInitDecompress());
    if (!handle) {
        image_file::raise_read(path, QString::fromUtf8(tjGetErrorStr2(nullptr)));
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto length = static_cast<unsigned long>(bytes.size());
    const auto raise = [&] { image_file::raise_read(path, QString::fromUtf8(tjGetErrorStr2(handle.get()))); };

    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle.get(), data, length, &width, &height, &subsampling, &colourspace) != 0) {
        raise();
    }
    // A file that ends inside its header reads as a header without a frame.
    if (width <= 0 || height <= 0) {
        image_file::raise_read(path, QStringLiteral("incomplete JPEG header"));
    }
    image_file::check_read_size(width, height, path);

    // CMYK (Adobe's inverted form, as Qt reads it) comes out as four channels and is turned
    // into RGB here; grey stays grey; every other colour space decodes to RGB directly.
    const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
    const bool grey = colourspace == TJCS_GRAY;
    notes.cmyk = cmyk;
    const QImage::Format kind = cmyk ? QImage::Format_RGB32 : grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    QImage image(width, height, kind);
    if (image.isNull()) {
        image_file::raise_read(path, QStringLiteral("out of memory"));
    }
    // A picture with thousands of progressive scans is refused rather than decoded for hours.
    const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    const int pixel_format = cmyk ? TJPF_CMYK : grey ? TJPF_GRAY : TJPF_RGB;
    if (tjDecompress2(handle.get(), data, length, image.bits(), width, int(image.bytesPerLine()), height, pixel_format,
                      flags)
        != 0) {
        raise();
    }
    // A CMYK profile does not describe the RGB values made here.
    if (const QByteArray profile = jpeg_icc_profile(bytes); !cmyk && !profile.isEmpty()) {
        image.setColorSpace(QColorSpace::fromIccProfile(profile));
    }
    if (cmyk) {
        for (int y = 0; y < height; ++y) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                uchar* p = line + 4 * x;
                const int k = p[3];
                const QRgb rgb = qRgb(k * p[0] / 255, k * p[1] / 255, k * p[2] / 255);
                std::memcpy(p, &rgb, sizeof(rgb));
            }
        }
    }
    return image;
}

// GIF: giflib reads the first frame to its end before Qt decodes it, since Qt's reader
// shows a short file's missing rows as background and succeeds.
void _check_gif(const QByteArray& bytes, const QString& path)
{
    image_file::GifFirstFrame frame(bytes, path);
    const int width = frame.gif()->Image.Width;
    const int height = frame.gif()->Image.Height;
    image_file::check_read_size(width, height, path);
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        frame.read_line(line.data(), width);
    }
}

// BMP: the header says where the pixels start and how large they are; Qt's reader fills a
// short file's missing rows and succeeds.
std::uint32_t _le32(const QByteArray& bytes, int at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t _le16(const QByteArray& bytes, int at)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + at;
    return std::uint16_t(p[0] | p[1] << 8);
}

void _check_bmp(const QByteArray& bytes, const QString& path)
{
    constexpr int FILE_HEADER = 14;
    constexpr int CORE_HEADER = 12;
    constexpr int INFO_HEADER = 40;
    const std::int64_t present = bytes.size();
    if (present < FILE_HEADER + 4) {
        _raise_truncated(path, present, FILE_HEADER + 4);
    }
    const std::int64_t pixels_at = _le32(bytes, 10);
    const std::uint32_t header = _le32(bytes, FILE_HEADER);
    const std::int64_t header_end = FILE_HEADER + std::int64_t(header);
    if (header != CORE_HEADER && header < INFO_HEADER) {
        return; // a header Qt knows how to refuse
    }
    if (present < header_end) {
        _raise_truncated(path, present, header_end);
    }

    std::int64_t width = 0, height = 0;
    int bits = 0;
    std::uint32_t compression = 0, image_size = 0;
    if (header == CORE_HEADER) {
        width = _le16(bytes, 18);
        height = _le16(bytes, 20);
        bits = _le16(bytes, 24);
    } else {
        width = std::int32_t(_le32(bytes, 18));
        height = std::int32_t(_le32(bytes, 22));
        bits = _le16(bytes, 28);
        compression = _le32(bytes, 30);
        image_size = _le32(bytes, 34);
    }
    height = height < 0 ? -height : height; // negative: stored top-down
    image_file::check_read_size(width, height, path);

    constexpr std::uint32_t BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;
    std::int64_t needed = pixels_at;
    if (compression == BI_RGB || compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
        needed += (width * bits + 31) / 32 * 4 * height; // rows padded to four bytes
    } else {
        needed += image_size; // run-length coded: the header gives the coded size
    }
    if (present < needed) {
        _raise_truncated(path, present, needed);
    }
}

// TIFF with unassociated alpha: read through libtiff, since Qt's reader premultiplies it and
// so loses the colour stored under transparent pixels, which the working picture shows.

// What _read_tiff_alpha takes: 8 or 16-bit samples in one plane, colour or grey, alpha first of
// the extra samples.
struct TiffAlphaLayout
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int samples = 0;
    int bits = 0;
    bool grey = false;
    bool associated = false;
};

// The layout of a TIFF of 8 or 16-bit RGB samples with unassociated alpha, or grey samples
// with alpha of either kind, in one plane; nothing for any other TIFF.
std::optional<TiffAlphaLayout> _tiff_alpha_layout(TIFF* tiff)
{
    std::uint16_t samples = 0, bits = 0, photometric = 0, planar = 0, sample_format = 0, extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sample_format);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
        return std::nullopt;
    }
    // Qt's reader would hand grey with alpha over as colour, and premultiply a straight alpha.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
    const int colours = grey ? 1 : 3;
    if ((!grey && photometric != PHOTOMETRIC_RGB) || samples < colours + 1 || planar != PLANARCONFIG_CONTIG
        || (bits != 8 && bits != 16) || sample_format != SAMPLEFORMAT_UINT) {
        return std::nullopt;
    }
    if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) || extra_count < 1) {
        return std::nullopt;
    }
    const bool associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    if (extra[0] != EXTRASAMPLE_UNASSALPHA && !(grey && associated)) {
        return std::nullopt;
    }
    TiffAlphaLayout layout;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    layout.samples = samples;
    layout.bits = bits;
    layout.grey = grey;
    layout.associated = associated;
    return layout;
}

// The empty picture for the layout, with the file's colour profile.
QImage _tiff_alpha_image(TIFF* tiff, const TiffAlphaLayout& layout, const QString& path)
{
    const QImage::Format kind = layout.bits == 8
        ? (layout.associated ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888)
        : (layout.associated ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64);
    QImage image(int(layout.width), int(layout.height), kind);
    if (image.isNull()) {
        image_file::raise_read(path, QStringLiteral("out of memory"));
    }
    std::uint32_t profile_size = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profile_size, &profile) && profile && profile_size > 0) {
        image.setColorSpace(
            QColorSpace::fromIccProfile(QByteArray(static_cast<const char*>(profile), qsizetype(profile_size))));
    }
    return image;
}

// Every pixel of the file, tile by tile or line by line, handed to `take(from, x, y, count)`;
// `raise` when libtiff cannot give one.
template <typename Take, typename Raise>
void _read_tiff_pixels(TIFF* tiff, const TiffAlphaLayout& layout, const Take& take, const Raise& raise)
{
    const int pixel_bytes = layout.samples * layout.bits / 8;
    const std::uint32_t width = layout.width;
    const std::uint32_t height = layout.height;
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
        const tmsize_t tile_size = TIFFTileSize(tiff);
        if (tile_width == 0 || tile_height == 0 || tile_size <= 0) {
            raise();
        }
        std::vector<uchar> tile(static_cast<std::size_t>(tile_size));
        for (std::uint32_t ty = 0; ty < height; ty += tile_height) {
            for (std::uint32_t tx = 0; tx < width; tx += tile_width) {
                if (TIFFReadTile(tiff, tile.data(), tx, ty, 0, 0) < 0) {
                    raise();
                }
                const std::uint32_t columns = std::min(tile_width, width - tx);
                const std::uint32_t rows = std::min(tile_height, height - ty);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    take(tile.data() + std::size_t(r) * tile_width * std::size_t(pixel_bytes), tx, ty + r, columns);
                }
            }
        }
        return;
    }
    const tmsize_t line_size = TIFFScanlineSize(tiff);
    if (line_size < tmsize_t(width) * pixel_bytes) {
        raise();
    }
    std::vector<uchar> line(static_cast<std::size_t>(line_size));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) {
            raise();
        }
        take(line.data(), 0, y, width);
    }
}

// Nothing when the file is not a TIFF of 8 or 16-bit RGB samples with unassociated alpha, or
// grey samples with alpha of either kind, in one plane; Qt reads the others just as well. The
// rest comes back as RGBA8888 or RGBA64 with its colour profile, premultiplied only for
// associated alpha, the grey in all three colours (and `notes` saying it was grey).
std::optional<QImage> _read_tiff_alpha(const QByteArray& bytes, const QString& path, PictureNotes& notes)
{
    image_file::TiffMemory source{bytes, 0, QString()};
    const std::unique_ptr<TIFF, image_file::TiffCloser> tiff = image_file::open_tiff_memory(source, "r");
    if (!tiff) {
        return std::nullopt; // Qt's reader gives its own words for a file libtiff cannot open
    }
    const std::optional<TiffAlphaLayout> layout = _tiff_alpha_layout(tiff.get());
    if (!layout) {
        return std::nullopt;
    }
    image_file::check_read_size(layout->width, layout->height, path);
    QImage image = _tiff_alpha_image(tiff.get(), *layout, path);
    const auto raise = [&] {
        image_file::raise_read(path,
                               source.error.isEmpty() ? QStringLiteral("cannot decode the picture data")
                                                      : source.error);
    };
    const bool grey = layout->grey;
    const int pixel_bytes = layout->samples * layout->bits / 8;
    // `count` pixels of decoded samples (red, green, blue or grey, alpha first of the extra
    // ones) into the picture at (x, y). libtiff hands 16-bit samples over in host order, as
    // RGBA64 keeps them.
    const int sample_bytes = layout->bits / 8;
    const int kept = 4 * sample_bytes;
    const auto take = [&](const uchar* from, std::uint32_t x, std::uint32_t y, std::uint32_t count) {
        uchar* to = image.scanLine(int(y)) + std::size_t(kept) * x;
        for (std::uint32_t i = 0; i < count; ++i, from += pixel_bytes, to += kept) {
            if (!grey) {
                std::memcpy(to, from, std::size_t(kept));
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                std::memcpy(to + c * sample_bytes, from, std::size_t(sample_bytes));
            }
            std::memcpy(to + 3 * sample_bytes, from + sample_bytes, std::size_t(sample_bytes));
        }
    };
    _read_tiff_pixels(tiff.get(), *layout, take, raise);
    if (!source.error.isEmpty()) {
        raise();
    }
    notes.grey_alpha = grey;
    return image;
}

// A TIFF of ink separations (CMYK), which Qt reads as RGB.
bool _tiff_is_cmyk(const QByteArray& bytes)
{
    image_file::TiffMemory source{bytes, 0, QString()};
    const std::unique_ptr<TIFF, image_file::TiffCloser> tiff = image_file::open_tiff_memory(source, "r");
    std::uint16_t photometric = 0;
    return tiff && TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_SEPARATED;
}

struct TjFree
{
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

QByteArray _marker(unsigned char code, const QByteArray& payload)
{
    QByteArray segment;
    segment.reserve(payload.size() + 4);
    segment.append(char(0xFF)).append(char(code));
    const int length = int(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(payload);
    return segment;
}

// An 8-bit RGB picture as JPEG at quality 75 through TurboJPEG, byte for byte as Qt's writer
// gives it, in less time: 4:2:0 with the accurate DCT (TurboJPEG's own default when it
// compresses is the fast one, which Qt's writer does not use), the JFIF density from the
// picture's dots per metre, one comment per text key ("key: value") and the colour profile as
// ICC_PROFILE chunks after the JFIF header.
QByteArray _encode_jpeg(const QImage& rgb, const QString& path)
{
    const std::unique_ptr<void, TjCloser> handle(tjInitCompress());
    if (!handle) {
        image_file::raise_write(path, QString::fromUtf8(tjGetErrorStr2(nullptr)));
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle.get(), rgb.constBits(), rgb.width(), int(rgb.bytesPerLine()), rgb.height(),
                                   TJPF_RGB, &buffer, &size, TJSAMP_420, 75, TJFLAG_ACCURATEDCT);
    const std::unique_ptr<unsigned char, TjFree> owned(buffer);
    if (failed != 0) {
        image_file::raise_write(path, QString::fromUtf8(tjGetErrorStr2(handle.get())));
    }
    QByteArray coded(reinterpret_cast<const char*>(buffer), qsizetype(size));
    // SOI, then the 16-byte JFIF header: its density unit and densities follow "JFIF\0" and
    // the version.
    constexpr qsizetype JFIF_END = 2 + 2 + 16;
    if (coded.size() < JFIF_END || uchar(coded.at(3)) != 0xE0) {
        image_file::raise_write(path, QStringLiteral("unexpected JPEG header from the encoder"));
    }
    const auto density = [](int dots_per_metre) { return std::clamp(qRound(dots_per_metre * 0.0254), 1, 65535); };
    const int x = density(rgb.dotsPerMeterX());
    const int y = density(rgb.dotsPerMeterY());
    coded[13] = char(1); // dots per inch
    coded[14] = char(x >> 8);
    coded[15] = char(x & 0xFF);
    coded[16] = char(y >> 8);
    coded[17] = char(y & 0xFF);

    QByteArray extra;
    for (const QString& key : rgb.textKeys()) {
        const QByteArray text = (key + QStringLiteral(": ") + rgb.text(key)).toUtf8();
        if (text.size() <= 65533) {
            extra += _marker(0xFE, text);
        }
    }
    const QByteArray profile = rgb.colorSpace().isValid() ? rgb.colorSpace().iccProfile() : QByteArray();
    // 14 bytes of each marker's 65533 name the chunk: "ICC_PROFILE\0", its number, the count.
    constexpr qsizetype ICC_CHUNK = 65533 - 14;
    const qsizetype chunks = (profile.size() + ICC_CHUNK - 1) / ICC_CHUNK;
    if (chunks > 255) {
        image_file::raise_write(path, QStringLiteral("colour profile too large for JPEG"));
    }
    for (qsizetype i = 0; i < chunks; ++i) {
        QByteArray payload("ICC_PROFILE", 12);
        payload.append(char(i + 1)).append(char(chunks));
        payload.append(profile.mid(i * ICC_CHUNK, ICC_CHUNK));
        extra += _marker(0xE2, payload);
    }
    coded.insert(JFIF_END, extra);
    return coded;
}

// The first frame as stored; `notes` says what the picture was where that is lost.
QImage _decode(const QByteArray& bytes, const QString& path, PictureNotes& notes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false); // turned by the caller, the same way for every reader
    const QByteArray format = reader.format();

    if (format == "jpeg") {
        return _read_jpeg(bytes, path, notes);
    }

    const QSize size = reader.size();
    if (size.isValid()) {
        image_file::check_read_size(size.width(), size.height(), path);
    }
    if (format == "gif") {
        _check_gif(bytes, path);
    } else if (format == "bmp") {
        _check_bmp(bytes, path);
    } else if (format == "tiff") {
        if (std::optional<QImage> alpha = _read_tiff_alpha(bytes, path, notes)) {
            return *std::move(alpha);
        }
        notes.cmyk = _tiff_is_cmyk(bytes);
    }

    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        image_file::raise_read(path, reader.errorString());
    }
    // Colour type 4 in the header: Qt has no grey-with-alpha form.
    if (format == "png" && bytes.size() > 25 && bytes.mid(12, 4) == "IHDR") {
        notes.grey_alpha = bytes.at(25) == 4;
    }
    if (format == "bmp") {
        const QByteArray profile = image_file::bmp_icc_profile(bytes);
        if (!profile.isEmpty()) {
            image.setColorSpace(QColorSpace::fromIccProfile(profile));
        }
    }
    // Qt hands CMYK over as RGB with an opaque alpha channel: the picture has no alpha.
    if (notes.cmyk && image.hasAlphaChannel()) {
        image.convertTo(QImage::Format_RGB32);
    }
    return image;
}

} // namespace

QImage read_image(const QString& path, PictureNotes* notes)
{
    allow_large_pictures();
    const image_file::FileBytes file(path);
    const QByteArray& bytes = file.bytes();
    PictureNotes found;
    QImage image = _decode(bytes, path, found);
    if (notes) {
        *notes = found;
    }
    image = upright(std::move(image), exif_orientation(bytes));
    if (image.isNull()) {
        image_file::raise_read(path, QStringLiteral("out of memory"));
    }
    return image;
}

QImage to_working_rgb(QImage image)
{
    const QImage::Format format = image.format();
    if (format == QImage::Format_RGB888) {
        return image;
    }

    // Straight (not premultiplied) sources are copied channel by channel, alpha left out, so
    // the colour stored under a transparent pixel shows.
    const bool rgb32 = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
    const bool rgba8888 = format == QImage::Format_RGBX8888 || format == QImage::Format_RGBA8888;
    const bool rgba64 = format == QImage::Format_RGBX64 || format == QImage::Format_RGBA64;
    const bool indexed = format == QImage::Format_Indexed8;
    if (!rgb32 && !rgba8888 && !rgba64 && !indexed) {
        if (image.hasAlphaChannel()) {
            image.convertTo(QImage::Format_ARGB32);
        } else {
            image.convertTo(QImage::Format_RGB888);
        }
        if (image.isNull()) {
            throw ImageError(QStringLiteral("Cannot convert picture to RGB: out of memory"));
        }
        return to_working_rgb(std::move(image));
    }

    QImage out(image.size(), QImage::Format_RGB888);
    if (out.isNull()) {
        throw ImageError(QStringLiteral("Cannot convert picture to RGB: out of memory"));
    }
    out.setColorSpace(image.colorSpace());
    const int width = image.width();
    const QList<QRgb> table = image.colorTable();
    for (int y = 0; y < image.height(); ++y) {
        uchar* dst = out.scanLine(y);
        if (rgb32) {
            const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                const QRgb p = src[x];
                dst[3 * x] = uchar(p >> 16);
                dst[3 * x + 1] = uchar(p >> 8);
                dst[3 * x + 2] = uchar(p);
            }
        } else if (rgba8888) {
            const uchar* src = image.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
            }
        } else if (rgba64) {
            const auto* src = reinterpret_cast<const QRgba64*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = src[x].red8();
                dst[3 * x + 1] = src[x].green8();
                dst[3 * x + 2] = src[x].blue8();
            }
        } else {
            const uchar* src = image.constScanLine(y);
            for (int x = 0; x < width; ++x) {
                const QRgb p = src[x] < table.size() ? table[src[x]] : 0;
                dst[3 * x] = uchar(qRed(p));
                dst[3 * x + 1] = uchar(qGreen(p));
                dst[3 * x + 2] = uchar(qBlue(p));
            }
        }
    }
    return out;
}

QImage read_working_rgb(const QString& path)
{
    return to_working_rgb(read_image(path));
}

void write_image(const QImage& image, const QString& path, const QString& named_as)
{
    // Errors name the file the user will look for, not its temporary name.
    const QString shown = named_as.isEmpty() ? path : named_as;
    const QByteArray format = image_file::writer_format(shown);
    if (format.isEmpty()) {
        image_file::raise_write(shown, QStringLiteral("Unsupported image format"));
    }
    QSaveFile file;
    image_file::open_for_replace(file, path, shown);

    const QImage rgb = image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
    if (format == "gif") {
        _write_gif(rgb, file, shown);
        image_file::commit(file, shown);
        return;
    }
    if (format == "jpeg") {
        image_file::write_all(file, _encode_jpeg(rgb, shown), shown);
        image_file::commit(file, shown);
        return;
    }
    image_file::write_with_qt(rgb, format, file, shown);
}

} // namespace kvs
