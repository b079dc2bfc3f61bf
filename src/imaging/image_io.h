#pragma once

// Picture files in and out: decoding by content (JPEG through TurboJPEG, straight-alpha TIFF
// through libtiff, the rest through Qt's readers with giflib and header checks for short GIF
// and BMP files), the 8-bit RGB working picture, and the writers chosen by the output's
// suffix (GIF through giflib).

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

// Decodes the first frame of the file at `path`. The format is recognised from the content,
// not the name; orientation tags are not applied. Raises ImageError for a file that cannot be
// read, a picture over MAX_PICTURE_PIXELS (the message names its size, judged from the header
// before anything is allocated) and a short or damaged file of any format: a picture with
// rows made up by the decoder is never returned. JPEG comes back as RGB888, a TIFF with
// unassociated alpha as RGB888 with the stored colours; the rest as Qt's reader gives them.
QImage read_image(const QString& path);

// The working picture: QImage::Format_RGB888. Grey is copied into all three channels, palette
// entries are looked up and alpha is dropped without blending (the stored colour shows).
QImage to_working_rgb(QImage image);

// read_image followed by to_working_rgb.
QImage read_working_rgb(const QString& path);

// Writes `image` to `path` in the format its suffix names (.jpg/.jpeg JPEG at quality 75, .png,
// .tif/.tiff, .bmp, .gif with at most 256 colours, exact when the picture has no more),
// replacing an existing file and creating missing folders first. Raises ImageError, also for
// a suffix that names no known format.
void write_image(const QImage& image, const QString& path);

} // namespace kvs
