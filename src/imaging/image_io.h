#pragma once

// Picture files in and out: decoding by content (JPEG through TurboJPEG, straight-alpha TIFF
// through libtiff, the rest through Qt's readers with giflib and header checks for short GIF
// and BMP files), the 8-bit RGB working picture, and the writers chosen by the output's
// suffix (JPEG through TurboJPEG, the same bytes as Qt's writer; GIF through giflib).

#include "core/errors.h"

#include <QImage>
#include <QString>

namespace kvs {

// A picture that cannot be listed, read, decoded or written. The message carries the image
// library's or the operating system's own text.
class ImageError : public Error
{
public:
    using Error::Error;
};

// What the decoded picture no longer shows of the file.
struct PictureNotes
{
    bool cmyk = false;       // stored as ink separations, handed over as RGB
    bool grey_alpha = false; // a grey PNG or TIFF with alpha, handed over as RGB with alpha
};

// Decodes the first frame of the file at `path`, upright: the EXIF orientation of a JPEG, PNG
// or TIFF is applied as viewers apply it. The format is recognised from the content, not the
// name. Raises ImageError for a file that cannot be read, a picture over MAX_PICTURE_PIXELS
// (the message names its size, judged from the header before anything is allocated) and a
// short or damaged file of any format: a picture with rows made up by the decoder is never
// returned. The colour profile comes along as the picture's colour space. JPEG comes back as
// Grayscale8 or RGB888 (CMYK as RGB32), a TIFF with unassociated alpha as RGBA8888 or RGBA64
// with the stored colours, a grey TIFF with alpha the same way (premultiplied for associated
// alpha), CMYK TIFF as RGB32; the rest as Qt's reader gives them.
QImage read_image(const QString& path, PictureNotes* notes = nullptr);

// The working picture: QImage::Format_RGB888, with the colour space kept. Grey is copied into
// all three channels, palette entries are looked up and alpha is dropped without blending
// (the stored colour shows).
QImage to_working_rgb(QImage image);

// read_image followed by to_working_rgb.
QImage read_working_rgb(const QString& path);

// Writes `image` to `path` in the format its suffix names (.jpg/.jpeg JPEG at quality 75, .png,
// .tif/.tiff, .bmp, .gif with at most 256 colours, exact when the picture has no more),
// replacing an existing file and creating missing folders first. The colour space goes along
// as the ICC profile in JPEG, PNG and TIFF; BMP (Qt's writer) and GIF (giflib) carry none.
// No orientation tag is written: pictures are read upright. Raises ImageError, also for a
// suffix that names no known format. With `named_as`, its suffix picks the format instead
// (`path` is then a temporary name that ends in none).
void write_image(const QImage& image, const QString& path, const QString& named_as = QString());

} // namespace kvs
