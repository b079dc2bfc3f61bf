/*
 * Writes small image files with exactly chosen layouts and metadata, and reads such files back so
 * a test can check what survived. EXIF blocks, PNG chunks and BMP headers are assembled byte by
 * byte, while TIFF, PNG rows and CMYK JPEG go through their own libraries. The quadrant picture
 * and its colour reader form a pair: one paints four known corners, the other names them after a
 * rotation or mirroring. Failures in the writers are reported through Qt Test macros, which return
 * only from the function they stand in, so a caller carries on after a failed write.
 */
#include "support/photo_fixtures.h"

#include "support/pictures.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QTest>
#include <QtEndian>

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace kvs::test {

namespace {

// Low byte first, whatever the host's order: 0x0112 becomes 12 01.
void _put16(QByteArray& bytes, quint32 value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8 & 0xFF));
}

void _put32(QByteArray& bytes, quint32 value)
{
    _put16(bytes, value & 0xFFFF);
    _put16(bytes, value >> 16);
}

// A file that can't be opened gives empty bytes, the same as an empty file.
QByteArray _read_all(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

void _write_all(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A chunk is length, type, data and checksum. The length counts the data alone, but the checksum
// covers type and data, hence the joined `body`. Both numbers are big-endian.
QByteArray _png_chunk(const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(png_crc32(body), crc.data());
    return out + body + crc;
}

// Names and colours share their index: top left, top right, bottom left, bottom right.
const char QUADRANT_NAMES[] = "RGBW";
const QRgb QUADRANT_COLOURS[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};

} // namespace

QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The lower half adds 2 and the right half adds 1. With an odd size the extra row or
            // column falls to the lower or right half: at width 5, columns 0 and 1 are left, 2 to
            // 4 right.
            image.setPixel(x, y, QUADRANT_COLOURS[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)]);
        }
    }
    return image;
}

// Samples the middle of each quarter and names the nearest colour, so lossy compression or slight
// colour shifts don't alter the answer. An upright `quadrants` picture reads "RG/BW", a left-right
// mirrored one "GR/WB".
QString quadrant_colours(const QImage& image)
{
    const auto name = [&](int x, int y) {
        const QRgb p = image.pixel(x, y);
        int best = 0;
        int best_distance = 1 << 30;
        for (int i = 0; i < 4; ++i) {
            const QRgb c = QUADRANT_COLOURS[i];
            const int d = (qRed(p) - qRed(c)) * (qRed(p) - qRed(c)) + (qGreen(p) - qGreen(c)) * (qGreen(p) - qGreen(c))
                + (qBlue(p) - qBlue(c)) * (qBlue(p) - qBlue(c));
            if (d < best_distance) {
                best_distance = d;
                best = i;
            }
        }
        return QChar::fromLatin1(QUADRANT_NAMES[best]);
    };
    const int w = image.width();
    const int h = image.height();
    return QString(name(w / 4, h / 4)) + name(3 * w / 4, h / 4) + QLatin1Char('/') + name(w / 4, 3 * h / 4)
        + name(3 * w / 4, 3 * h / 4);
}

// Builds a TIFF-style block of 38 bytes: an 8-byte header, a 2-byte entry count, two 12-byte
// entries and a 4-byte zero that says no further directory follows. The orientation isn't checked,
// so a test can store a value outside 1 to 8.
QByteArray exif_block(int orientation, bool big_endian)
{
    QByteArray block;
    const auto put16 = [&](quint32 v) {
        if (big_endian) {
            block.append(char(v >> 8 & 0xFF));
            block.append(char(v & 0xFF));
        } else {
            _put16(block, v);
        }
    };
    const auto put32 = [&](quint32 v) {
        if (big_endian) {
            put16(v >> 16);
            put16(v & 0xFFFF);
        } else {
            _put32(block, v);
        }
    };
    block.append(big_endian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4));
    // The directory starts at byte 8, right after this header, and holds two entries.
    put32(8);
    put16(2);
    put16(0x010F); // Make, an ASCII entry before the orientation
    put16(2);
    put32(4);
    // Four bytes or fewer sit inside the entry itself, so no offset is needed.
    block.append("Kv\0\0", 4);
    put16(0x0112);
    put16(3);
    put32(1);
    // A 16-bit value fills the first half of the four-byte value field and zeros the second.
    // Orientation 6 is thus 06 00 00 00 in little-endian and 00 06 00 00 in big-endian.
    put16(quint32(orientation));
    put16(0);
    put32(0);
    return block;
}

void insert_exif(const QString& path, const QByteArray& exif)
{
    const QByteArray bytes = _read_all(path);
    if (bytes.startsWith("\xFF\xD8")) {
        const QByteArray payload = QByteArray("Exif\0\0", 6) + exif;
        QByteArray segment("\xFF\xE1", 2);
        // The JPEG segment length includes its own two bytes but not the marker. A 38-byte block
        // gives a payload of 44 and a length of 46. Two bytes hold at most 65535, so `exif` may be
        // no longer than 65527 bytes.
        segment.append(char((payload.size() + 2) >> 8));
        segment.append(char((payload.size() + 2) & 0xFF));
        // The segment goes straight after the two-byte start marker, ahead of all other segments.
        _write_all(path, bytes.left(2) + segment + payload + bytes.mid(2));
        return;
    }
    if (bytes.startsWith("\x89PNG")) {
        // The chunk begins with its four-byte length, ahead of the name, so the insertion point is
        // four bytes back. A missing IDAT gives -5 and fails the check below.
        const qsizetype idat = bytes.indexOf("IDAT") - 4;
        QVERIFY(idat > 8);
        _write_all(path, bytes.left(idat) + _png_chunk("eXIf", exif) + bytes.mid(idat));
        return;
    }
    QFAIL("neither JPEG nor PNG");
}

int stored_orientation(const QString& path)
{
    const QByteArray bytes = _read_all(path);
    if (bytes.startsWith("\x89PNG")) {
        // For PNG only the presence of the chunk name is tested, not its value: -1 means some
        // orientation data is there, 1 means none.
        return bytes.contains("eXIf") ? -1 : 1;
    }
    QImageReader reader(path);
    // Maps Qt's transformation back to the EXIF number. A file for which the reader reports no
    // transformation gives 1, so 1 doesn't prove that a tag is stored.
    switch (reader.transformation()) {
    case QImageIOHandler::TransformationNone:
        return 1;
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    }
    return -1;
}

void write_tiff(const QString& path, const TiffFixture& f)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    QVERIFY(tiff);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(f.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(f.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t(f.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(f.samples));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // All rows form a single strip, written from top to bottom below.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::uint32_t(f.height));
    if (f.photometric == PHOTOMETRIC_SEPARATED) {
        TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
    }
    // A negative `extra` leaves the tag out, as does an orientation of 0 or less and an empty
    // profile, so a test can produce files that lack them.
    if (f.extra >= 0) {
        const std::uint16_t extra[1] = {std::uint16_t(f.extra)};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (f.orientation > 0) {
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, std::uint16_t(f.orientation));
    }
    if (!f.icc.isEmpty()) {
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(f.icc.size()), f.icc.constData());
    }
    const int bytes = f.bits / 8;
    // One-bit samples need their own path because `bytes` is 0 here. A width of 10 takes two
    // bytes, and pixel 9 sets 0x40 in the second.
    if (f.bits == 1) { // bilevel: eight pixels a byte, the first in the highest bit
        std::vector<uchar> packed(std::size_t((f.width + 7) / 8));
        for (int y = 0; y < f.height; ++y) {
            std::fill(packed.begin(), packed.end(), uchar(0));
            for (int x = 0; x < f.width; ++x) {
                if (f.sample(x, y, 0) != 0) {
                    packed[std::size_t(x / 8)] |= uchar(0x80 >> (x % 8));
                }
            }
            QVERIFY(TIFFWriteScanline(tiff, packed.data(), std::uint32_t(y), 0) >= 0);
        }
        TIFFClose(tiff);
        return;
    }
    std::vector<uchar> line(std::size_t(f.width * f.samples * bytes));
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            for (int s = 0; s < f.samples; ++s) {
                const std::uint16_t v = f.sample(x, y, s);
                // Samples are interleaved: in 16-bit RGB, sample 1 of pixel 2 starts at byte (2 *
                // 3 + 1) * 2 = 14.
                uchar* at = line.data() + std::size_t((x * f.samples + s) * bytes);
                if (bytes == 1) {
                    *at = uchar(v);
                } else {
                    std::memcpy(at, &v, 2); // host order, as libtiff takes it
                }
            }
        }
        QVERIFY(TIFFWriteScanline(tiff, line.data(), std::uint32_t(y), 0) >= 0);
    }
    TIFFClose(tiff);
}

TiffContent read_tiff(const QString& path)
{
    TiffContent content;
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff) {
        return content;
    }
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, photometric = 0, count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted getter fills in the TIFF default of 1 when a file omits the tag; the plain one
    // would leave the 0 set above.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    content = {int(width), int(height), int(bits), int(samples), int(photometric), -1, {}};
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra) && count > 0) {
        // With several extra samples, only the type of the last is kept; -1 stays when there are
        // none.
        content.extra = extra[count - 1];
    }
    std::vector<uchar> line(std::size_t(TIFFScanlineSize(tiff)));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) {
            // An unreadable row ends the loop, leaving `values` shorter than width * height *
            // samples.
            break;
        }
        for (std::uint32_t i = 0; i < width * samples; ++i) {
            if (bits == 16) {
                std::uint16_t v = 0;
                std::memcpy(&v, line.data() + 2 * i, 2);
                content.values.append(v);
            } else {
                content.values.append(line[i]);
            }
        }
    }
    TIFFClose(tiff);
    return content;
}

// Lays out a 14-byte file header, a 124-byte info header, the pixels and then the optional
// profile. A 2 x 2 picture without a profile takes 14 + 124 + 16 = 154 bytes. Each field's place
// depends on all the ones before it, so none can be dropped or reordered.
void write_rgba_bmp(const QString& path, const QImage& argb, const QByteArray& icc)
{
    const QImage image = argb.convertToFormat(QImage::Format_ARGB32);
    const quint32 data_size = quint32(image.width() * image.height() * 4);
    QByteArray out("BM");
    _put32(out, 14 + 124 + data_size + quint32(icc.size()));
    _put32(out, 0);
    _put32(out, 14 + 124);
    _put32(out, 124);
    _put32(out, quint32(image.width()));
    _put32(out, quint32(image.height()));
    _put16(out, 1);
    _put16(out, 32);
    _put32(out, 3); // bit fields
    _put32(out, data_size);
    _put32(out, 2835);
    _put32(out, 2835);
    _put32(out, 0);
    _put32(out, 0);
    // Masks for red, green, blue and alpha, in that order. They match ARGB32 read as a 32-bit
    // number, whose bytes lie as B, G, R, A on a little-endian host.
    for (quint32 mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) {
        _put32(out, mask);
    }
    _put32(out, icc.isEmpty() ? 0x73524742u : 0x4D424544u); // 'sRGB' or 'MBED'
    out.append(QByteArray(48, '\0'));
    _put32(out, 4);
    // The profile offset counts from the info header, not the file start. For a 2 x 2 picture it
    // is 124 + 16 = 140, which is byte 154 of the file.
    _put32(out, icc.isEmpty() ? 0 : 124 + data_size);
    _put32(out, quint32(icc.size()));
    _put32(out, 0);
    // A positive height means the bottom row comes first. Four-byte pixels keep rows aligned, so
    // no padding is added.
    for (int y = image.height() - 1; y >= 0; --y) {
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    }
    out.append(icc);
    _write_all(path, out);
}

// Returns the embedded profile, or empty bytes when the file is too short, its info header is
// under 124 bytes or its colour space isn't marked 'MBED'.
QByteArray bmp_profile(const QString& path)
{
    const QByteArray bytes = _read_all(path);
    if (bytes.size() < 14 + 124 || qFromLittleEndian<quint32>(bytes.constData() + 14) < 124
        || qFromLittleEndian<quint32>(bytes.constData() + 14 + 56) != 0x4D424544u) {
        return {};
    }
    // Adds the 14 bytes of the file header back, since the stored offset counts from the info
    // header.
    const quint32 at = 14 + qFromLittleEndian<quint32>(bytes.constData() + 14 + 112);
    const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + 14 + 116);
    return bytes.mid(at, size);
}

void write_grey_alpha_png(const QString& path, int width, int height, int bits,
                          const std::function<std::uint16_t(int x, int y, int s)>& sample)
{
    FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb");
    QVERIFY(out);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bits, PNG_COLOR_TYPE_GRAY_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int bytes = bits / 8;
    std::vector<png_byte> line(std::size_t(width * 2 * bytes));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int s = 0; s < 2; ++s) {
                const std::uint16_t v = sample(x, y, s);
                png_byte* at = line.data() + std::size_t((x * 2 + s) * bytes);
                if (bytes == 1) {
                    at[0] = png_byte(v);
                } else {
                    // PNG stores 16-bit samples high byte first, so the bytes are split by hand
                    // and don't depend on the host's order: 0x1234 is written as 12 34.
                    at[0] = png_byte(v >> 8);
                    at[1] = png_byte(v & 0xFF);
                }
            }
        }
        png_write_row(png, line.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// Returns colour type first, then bit depth, though the file stores them the other way round.
// After the 8-byte signature, 4-byte length, 4-byte name and two 4-byte dimensions, depth is byte
// 24 and colour type byte 25. A 16-bit grey and alpha file gives {4, 16}.
std::pair<int, int> png_mode(const QString& path)
{
    const QByteArray bytes = _read_all(path);
    if (bytes.size() < 26 || !bytes.startsWith("\x89PNG") || bytes.mid(12, 4) != "IHDR") {
        return {-1, -1};
    }
    return {uchar(bytes.at(25)), uchar(bytes.at(24))};
}

// Fills the whole picture with one CMYK colour; `cmyk` must hold four values, repeated for every
// pixel.
void write_cmyk_jpeg(const QString& path, int width, int height, const uchar cmyk[4])
{
    std::vector<uchar> pixels(std::size_t(width * height * 4));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = cmyk[i % 4];
    }
    tjhandle handle = tjInitCompress();
    QVERIFY(handle);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Full chroma resolution and quality 95 keep the decoded colour close to the one given. As
    // `jpeg` starts out null, the library allocates the buffer, which tjFree must release.
    const int result =
        tjCompress2(handle, pixels.data(), width, width * 4, height, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 95, 0);
    // Destroyed before the check, because a failing QCOMPARE returns at once. The compressed
    // buffer doesn't depend on the handle.
    tjDestroy(handle);
    QCOMPARE(result, 0);
    _write_all(path, QByteArray(reinterpret_cast<const char*>(jpeg), qsizetype(size)));
    tjFree(jpeg);
}

} // namespace kvs::test
