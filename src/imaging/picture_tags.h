#pragma once

// What a picture file says about itself besides its pixels: the EXIF orientation (JPEG APP1,
// PNG eXIf, a TIFF's first directory) and a JPEG's ICC profile (APP2 chunks), read from the
// file's bytes; and turning a picture upright by its orientation.

#include <QByteArray>
#include <QImage>

namespace kvs {

// The EXIF orientation 1..8 of a JPEG, PNG or TIFF file's bytes; 1 (upright) when the file
// has none, holds another value, or is of another format.
int exif_orientation(const QByteArray& file_bytes);

// The ICC profile that a JPEG file's APP2 chunks carry, joined in their order; empty when
// there is none or the chunks do not add up.
QByteArray jpeg_icc_profile(const QByteArray& file_bytes);

// `image` turned as viewers show a picture of that orientation (6: a quarter turn clockwise),
// with its colour table, colour space and resolution. 1 and unknown values leave it as it is.
// A 1-bit picture comes back as Indexed8.
QImage upright(QImage image, int orientation);

} // namespace kvs
