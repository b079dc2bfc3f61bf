#pragma once

// Picture files as cameras, phones and other programs write them, made at test time: EXIF
// orientation blocks, colour profiles, TIFFs of any sample layout (libtiff), RGBA BMPs with a
// version 5 header, CMYK JPEGs (TurboJPEG).

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace kvs::test {

// A picture of four quadrants: red top left, green top right, blue bottom left, white bottom
// right. `quadrant_colours` names them back as "RG/BW" (top left, top right / bottom left,
// bottom right), judged at each quadrant's centre.
QImage quadrants(int width, int height);
QString quadrant_colours(const QImage& image);

// An EXIF block (a TIFF structure, as APP1 and eXIf carry it) holding only the orientation.
QByteArray exif_block(int orientation, bool big_endian = false);

// The file with `exif` as its APP1 segment (JPEG) or eXIf chunk (PNG), in front of the
// picture data. Fails the test when the file is neither.
void insert_exif(const QString& path, const QByteArray& exif);

// What another program reads as the file's orientation: Qt's reader for JPEG and TIFF, an
// eXIf chunk for PNG; 1 without one.
int stored_orientation(const QString& path);

struct TiffFixture
{
    int width = 4;
    int height = 3;
    int bits = 8;                  // 1 (one sample, bilevel), 8 or 16
    std::uint16_t photometric = 2; // PHOTOMETRIC_RGB
    int samples = 3;
    int extra = -1;      // EXTRASAMPLE_* of the last sample, -1 for none
    int orientation = 0; // 0: no tag
    QByteArray icc = {};
    // Sample `s` of pixel (x, y), within the bit depth.
    std::function<std::uint16_t(int x, int y, int s)> sample = {};
};
void write_tiff(const QString& path, const TiffFixture& fixture);

struct TiffContent
{
    int width = 0;
    int height = 0;
    int bits = 0;
    int samples = 0;
    int photometric = -1;
    int extra = -1;
    QList<std::uint16_t> values; // every sample as stored, row by row
};
// The TIFF's first directory and samples as stored (uncompressed files only).
TiffContent read_tiff(const QString& path);

// A 32-bit BMP with a version 5 header and an alpha mask, straight alpha, as image editors
// write RGBA; `icc` embedded when given.
void write_rgba_bmp(const QString& path, const QImage& argb, const QByteArray& icc = {});
// The profile embedded in a BMP's version 5 header; empty without one.
QByteArray bmp_profile(const QString& path);

// A grey PNG with alpha (colour type 4) through libpng, 8 or 16 bits a sample; `sample(x, y,
// 0)` is the grey, `sample(x, y, 1)` the alpha.
void write_grey_alpha_png(const QString& path, int width, int height, int bits,
                          const std::function<std::uint16_t(int x, int y, int s)>& sample);
// A PNG's colour type and bit depth from its header; -1 for a file that is not a PNG.
std::pair<int, int> png_mode(const QString& path);

// A CMYK JPEG of one colour (Adobe's inverted storage, as TurboJPEG writes it).
void write_cmyk_jpeg(const QString& path, int width, int height, const uchar cmyk[4]);

} // namespace kvs::test
