#pragma once

// Picture files in and out: decoding by content, the 8-bit RGB working picture, and the
// writers chosen by the output's suffix (GIF through giflib).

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
// not the name; orientation tags are not applied. Raises ImageError.
QImage read_image(const QString& path);

// The working picture: QImage::Format_RGB888. Grey is copied into all three channels, palette
// entries are looked up and alpha is dropped without blending (the stored colour shows).
QImage to_working_rgb(QImage image);

// read_image followed by to_working_rgb.
QImage read_working_rgb(const QString& path);

// Writes `image` to `path` in the format its suffix names (.jpg/.jpeg JPEG at quality 75, .png,
// .tif/.tiff, .bmp, .gif with at most 256 colours), replacing an existing file and creating
// missing folders first. Raises ImageError, also for a suffix that names no known format.
void write_image(const QImage& image, const QString& path);

} // namespace kvs
