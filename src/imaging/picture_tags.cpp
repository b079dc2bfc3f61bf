/*
 * Finds the orientation and colour profile in a picture file's raw bytes and rearranges pixels to
 * match an orientation. exif_orientation picks a JPEG or PNG walker by the leading bytes; both cut
 * out the embedded TIFF structure and hand it to the same directory reader that plain TIFF bytes
 * reach directly. The JPEG segment walker also serves the ICC profile. Malformed metadata gives
 * orientation 1 or an empty profile, not an error. upright works on the decoded picture and needs
 * only the number.
 */
#include "imaging/picture_tags.h"

#include <QColorSpace>
#include <QList>
#include <QMap>

#include <cstdint>
#include <cstring>
#include <utility>

namespace kvs {

namespace {

constexpr std::uint16_t ORIENTATION_TAG = 0x0112;
constexpr std::uint16_t SHORT_TYPE = 3;

// Big-endian number of up to four bytes; the caller has checked that they lie inside `bytes`. The
// cast to uchar keeps bytes from 0x80 up from being sign-extended over the higher ones.
std::uint32_t _be(const QByteArray& bytes, qsizetype at, int length)
{
    std::uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
        value = value << 8 | uchar(bytes.at(at + i));
    }
    return value;
}

// The orientation in a TIFF structure (an EXIF block is one): tag 0x0112 of the first
// directory.
int _tiff_orientation(const QByteArray& tiff)
{
    if (tiff.size() < 8) {
        return 1;
    }
    const bool little = tiff.startsWith("II*\0");
    if (!little && !tiff.startsWith(QByteArray("MM\0*", 4))) {
        return 1;
    }
    // Reads in the file's own byte order. A read past the end gives 0, which the checks below turn
    // away as a directory offset, tag, type or count.
    const auto read = [&](qsizetype at, int length) -> std::uint32_t {
        if (at < 0 || at + length > tiff.size()) {
            return 0;
        }
        if (!little) {
            return _be(tiff, at, length);
        }
        std::uint32_t value = 0;
        for (int i = length - 1; i >= 0; --i) {
            value = value << 8 | uchar(tiff.at(at + i));
        }
        return value;
    };
    const qsizetype directory = read(4, 4);
    if (directory < 8 || directory + 2 > tiff.size()) {
        return 1;
    }
    const std::uint32_t count = read(directory, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry is 12 bytes: tag 2, type 2, count 4, value 4. With the directory at 8, entry 2
        // starts at 8 + 2 + 24 = 34.
        const qsizetype entry = directory + 2 + qsizetype(i) * 12;
        if (entry + 12 > tiff.size()) {
            return 1;
        }
        if (read(entry, 2) != ORIENTATION_TAG) {
            continue;
        }
        if (read(entry + 2, 2) != SHORT_TYPE || read(entry + 4, 4) < 1) {
            return 1;
        }
        // A SHORT sits in the first two bytes of the four-byte value field in either byte order.
        // Reading all four from a big-endian file would turn 6 into 0x00060000.
        const std::uint32_t value = read(entry + 8, 2);
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
}

// Calls `segment(marker, payload)` for each JPEG marker segment before the picture data,
// until it returns false.
template <class Fn>
void _jpeg_segments(const QByteArray& bytes, Fn&& segment)
{
    if (bytes.size() < 4 || uchar(bytes.at(0)) != 0xFF || uchar(bytes.at(1)) != 0xD8) {
        return;
    }
    qsizetype at = 2;
    while (at + 4 <= bytes.size()) {
        if (uchar(bytes.at(at)) != 0xFF) {
            return;
        }
        const uchar marker = uchar(bytes.at(at + 1));
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) { // start of scan, end of picture
            return;
        }
        // These markers stand alone, with no length field, so only their two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker. For a segment at 2 with length
        // 16, the payload is the 14 bytes from 6 on and the next marker is at 20.
        const qsizetype length = qsizetype(_be(bytes, at + 2, 2));
        if (length < 2 || at + 2 + length > bytes.size()) {
            return;
        }
        if (!segment(marker, bytes.mid(at + 4, length - 2))) {
            return;
        }
        at += 2 + length;
    }
}

int _jpeg_orientation(const QByteArray& bytes)
{
    int orientation = 1;
    _jpeg_segments(bytes, [&](uchar marker, const QByteArray& payload) {
        // Other data, such as XMP, also uses APP1, so the walk goes on until a payload has the
        // Exif identifier.
        if (marker != 0xE1 || !payload.startsWith(QByteArray("Exif\0\0", 6))) {
            return true;
        }
        // Offsets in the TIFF structure count from its own start, so the six identifier bytes must
        // go first.
        orientation = _tiff_orientation(payload.mid(6));
        return false;
    });
    return orientation;
}

int _png_orientation(const QByteArray& bytes)
{
    static const QByteArray SIGNATURE("\x89PNG\r\n\x1a\n", 8);
    qsizetype at = SIGNATURE.size();
    // A chunk takes 12 bytes besides its data: length 4, type 4, checksum 4. The checksum is not
    // verified.
    while (at + 12 <= bytes.size()) {
        const qsizetype length = qsizetype(_be(bytes, at, 4));
        const QByteArray type = bytes.mid(at + 4, 4);
        if (length < 0 || at + 12 + length > bytes.size() || type == "IEND") {
            return 1;
        }
        if (type == "eXIf") {
            QByteArray data = bytes.mid(at + 8, length);
            // Some writers keep the APP1 identifier in front of the TIFF structure.
            if (data.startsWith(QByteArray("Exif\0\0", 6))) {
                data = data.mid(6);
            }
            return _tiff_orientation(data);
        }
        at += 12 + length;
    }
    return 1;
}

// Pixel (x, y) of the upright picture comes from source pixel `from(x, y)`.
template <int Bytes, class From>
void _remap(const QImage& source, QImage& out, From&& from)
{
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            const auto [sx, sy] = from(x, y);
            std::memcpy(line + std::size_t(x) * Bytes, source.constScanLine(sy) + std::size_t(sx) * Bytes, Bytes);
        }
    }
}

// Picks the pixel size in bytes from the depth, so each memcpy has a size fixed at compile time.
// Depths below 8 must be converted beforehand, since they would land in the 16-byte default.
template <class From>
void _remap_any(const QImage& source, QImage& out, From&& from)
{
    switch (source.depth()) {
    case 8:
        _remap<1>(source, out, from);
        break;
    case 16:
        _remap<2>(source, out, from);
        break;
    case 24:
        _remap<3>(source, out, from);
        break;
    case 32:
        _remap<4>(source, out, from);
        break;
    case 64:
        _remap<8>(source, out, from);
        break;
    default:
        _remap<16>(source, out, from);
        break;
    }
}

} // namespace

int exif_orientation(const QByteArray& file_bytes)
{
    if (file_bytes.startsWith("\xFF\xD8")) {
        return _jpeg_orientation(file_bytes);
    }
    if (file_bytes.startsWith("\x89PNG")) {
        return _png_orientation(file_bytes);
    }
    return _tiff_orientation(file_bytes);
}

QByteArray jpeg_icc_profile(const QByteArray& file_bytes)
{
    static const QByteArray ICC_ID("ICC_PROFILE\0", 12);
    QMap<int, QByteArray> chunks;
    int total = 0;
    bool broken = false;
    _jpeg_segments(file_bytes, [&](uchar marker, const QByteArray& payload) {
        if (marker != 0xE2 || !payload.startsWith(ICC_ID) || payload.size() < 14) {
            return true;
        }
        const int number = uchar(payload.at(12));
        const int count = uchar(payload.at(13));
        // Chunks are numbered from 1, and each repeats the total. A number out of range, a
        // differing total or a repeated number discards the whole profile.
        if (number < 1 || number > count || (total != 0 && total != count) || chunks.contains(number)) {
            broken = true;
            return false;
        }
        total = count;
        chunks.insert(number, payload.mid(14));
        return true;
    });
    // With repeats and stray numbers ruled out, a matching size means that every chunk is there.
    // Chunks 1 and 3 of 3 give size 2, so the result is empty.
    if (broken || chunks.isEmpty() || chunks.size() != total) {
        return {};
    }
    QByteArray profile;
    // QMap iterates by ascending key, so the chunks join by number whatever their order in the
    // file.
    for (const QByteArray& chunk : std::as_const(chunks)) {
        profile += chunk;
    }
    return profile;
}

namespace {

// A one-bit picture turned as Indexed8 goes back to its own bit order; Qt's conversion would
// judge the indices by their colours and dither.
QImage _packed_bits(const QImage& indexed, QImage::Format format)
{
    QImage out(indexed.size(), format);
    if (out.isNull()) {
        return QImage();
    }
    out.setColorTable(indexed.colorTable());
    out.setColorSpace(indexed.colorSpace());
    out.setDotsPerMeterX(indexed.dotsPerMeterX());
    out.setDotsPerMeterY(indexed.dotsPerMeterY());
    // The loop only sets bits, and a new QImage's pixels are uninitialised, so they must be
    // cleared first.
    out.fill(0);
    const bool msb_first = format == QImage::Format_Mono;
    for (int y = 0; y < out.height(); ++y) {
        const uchar* from = indexed.constScanLine(y);
        uchar* to = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            if (from[x] & 1) {
                // Pixel 10 is in byte 1 at bit position 2: mask 0x20 for Format_Mono, 0x04 for
                // Format_MonoLSB.
                to[x >> 3] |= msb_first ? uchar(0x80 >> (x & 7)) : uchar(1 << (x & 7));
            }
        }
    }
    return out;
}

} // namespace

QImage upright(QImage image, int orientation)
{
    if (orientation < 2 || orientation > 8 || image.isNull()) {
        return image;
    }
    const QImage::Format stored = image.format();
    // The remapping copies whole bytes, so packed pixels are first spread to one byte each;
    // `stored` remembers the format to return to.
    if (image.depth() < 8) {
        image.convertTo(QImage::Format_Indexed8);
    }
    const int w = image.width();
    const int h = image.height();
    // Orientations 5 to 8 swap width and height, and with them the horizontal and vertical
    // resolution.
    const bool turned = orientation >= 5;
    QImage out(turned ? h : w, turned ? w : h, image.format());
    if (out.isNull()) {
        return QImage();
    }
    out.setColorTable(image.colorTable());
    out.setColorSpace(image.colorSpace());
    out.setDotsPerMeterX(turned ? image.dotsPerMeterY() : image.dotsPerMeterX());
    out.setDotsPerMeterY(turned ? image.dotsPerMeterX() : image.dotsPerMeterY());
    using Point = std::pair<int, int>;
    switch (orientation) {
    case 2: // mirrored left to right
        _remap_any(image, out, [w](int x, int y) { return Point(w - 1 - x, y); });
        break;
    case 3: // half a turn
        _remap_any(image, out, [w, h](int x, int y) { return Point(w - 1 - x, h - 1 - y); });
        break;
    case 4: // mirrored top to bottom
        _remap_any(image, out, [h](int x, int y) { return Point(x, h - 1 - y); });
        break;
    case 5: // rows and columns swapped
        _remap_any(image, out, [](int x, int y) { return Point(y, x); });
        break;
    case 6: // a quarter turn clockwise
        // For a 4 by 3 source the result is 3 by 4: its pixel (0, 0) comes from (0, 2), the bottom
        // left corner, and the source's top left lands at (2, 0).
        _remap_any(image, out, [h](int x, int y) { return Point(y, h - 1 - x); });
        break;
    case 7: // swapped across the other diagonal
        _remap_any(image, out, [w, h](int x, int y) { return Point(w - 1 - y, h - 1 - x); });
        break;
    default: // 8: a quarter turn anticlockwise
        _remap_any(image, out, [w](int x, int y) { return Point(w - 1 - y, x); });
        break;
    }
    if (stored == QImage::Format_Mono || stored == QImage::Format_MonoLSB) {
        return _packed_bits(out, stored);
    }
    return out;
}

} // namespace kvs
