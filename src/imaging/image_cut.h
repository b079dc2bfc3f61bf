#pragma once

// Cutting a box out of a picture file with the picture's own pixel format kept: grey stays
// grey, alpha stays alpha, a palette stays a palette (GIF through giflib, so its colour map
// and transparent index survive).

#include "core/picture_limits.h"
#include "imaging/image_io.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>

namespace kvs {

// A picture as stored, and the pixel value that means zero for it: black in RGB and grey,
// transparent with alpha, the first colour of a palette; for a grey picture held as a
// palette (a 1-bit grey PNG reads as Mono with the table [white, black]) the index of black.
struct StoredPicture
{
    QImage image;
    uint zero_pixel = 0;
    PictureNotes notes;
};

// Reads the first frame as read_image does (by content, upright), except that
// a GIF is decoded by giflib into Indexed8 with its colour map (the local one before the
// global one), its transparent index as the one colour of alpha 0, and a first frame smaller
// than the screen placed on the screen in the background colour. Raises ImageError.
StoredPicture read_stored_picture(const QString& path);

// The box cut out of the picture, in its format; what lies outside the picture is zero.
// Raises ImageError for a box of zero or negative width or height, or above
// MAX_PICTURE_PIXELS, before anything is allocated: with overcommit a huge QImage only looks
// allocated.
QImage cut_box(const StoredPicture& picture, const QRect& box);

// Writes `image` in the format the suffix of `path` names, keeping its pixel format where
// the format can hold it (JPEG at quality 75); an Indexed8, Mono or grey picture goes to GIF
// with its own colours (the map padded to a power of two, alpha 0 as the transparent index,
// GIF89a then), anything else to GIF through write_image. Replaces an existing file through
// a temporary one. Raises ImageError. With `named_as`, its suffix picks the format instead.
// A source that was grey with alpha (`notes`) goes to PNG or TIFF as grey with alpha.
void write_image_keeping_format(const QImage& image, const QString& path, const QString& named_as = QString(),
                                const PictureNotes& notes = {});

// The box cut out of the picture at `source` and written to `output`. The box is checked
// before the source is read; nothing is written on any error. Returns what the source was
// where the output cannot be the same (CMYK is written as RGB). Raises ImageError. With
// `named_as`, `output` is its temporary name and its suffix picks the format.
PictureNotes cut_image(const QString& source, const QRect& box, const QString& output,
                       const QString& named_as = QString());

} // namespace kvs
