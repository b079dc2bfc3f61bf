#pragma once

// Picture listing and the five effects (brightness, saturation, contrast, noise, bloom)
// applied to one picture file. No state between calls; safe to call from any thread.

#include "imaging/image_io.h"

#include <QLatin1String>
#include <QString>
#include <QStringList>

#include <array>

namespace kvs {

// File-name suffixes that count as pictures: lower case, with their dot.
inline constexpr std::array<QLatin1String, 7> IMAGE_EXTENSIONS{QLatin1String(".jpg"),  QLatin1String(".jpeg"),
                                                               QLatin1String(".png"),  QLatin1String(".tif"),
                                                               QLatin1String(".tiff"), QLatin1String(".bmp"),
                                                               QLatin1String(".gif")};

// True when `suffix` (with its dot, any case) is one of IMAGE_EXTENSIONS.
bool is_image_extension(const QString& suffix);

// Whether list_images takes a file of this name: an image suffix after a dot that does not
// start the name, and not "effect-test.png" (any case).
bool is_picture_name(const QString& name);

// Pictures lying directly in `folder`, each as `folder` joined with the file name, sorted by
// lower-cased name (code point order, stable for equal names). "effect-test.png" (any case)
// and sub-folders are never listed. An empty or missing path gives an empty list; a path that
// is not a readable folder raises ImageError with the system's text. A picture whose name is
// no text (not UTF-8) is left out.
QStringList list_images(const QString& folder);

// The five effect values; 0 leaves an effect out.
struct EffectValues
{
    double saturation = 0.0;
    double noise = 0.0;
    double contrast = 0.0;
    double brightness = 0.0;
    double bloom = 0.0;
};

// Memory apply_effects takes for a `width` x `height` picture beyond the working picture
// itself (3 bytes a pixel) with these values: the glow's coarse grid when bloom is on; the
// per-task row buffers are bounded by the work pool, not by the picture.
long long effects_scratch_bytes(long long width, long long height, const EffectValues& values);

// Reads the picture at `input_path` (format from its content, first frame, upright, its
// colour profile kept for the output), applies in this fixed order brightness, saturation, contrast, noise and bloom
// (each left out at 0; noise and bloom also when negative; a non-finite value counts as 0),
// then writes the result to `output_path` in the format its suffix names, creating missing
// folders. Nothing is written unless every step before succeeded. Raises ImageError. With
// `named_as`, `output_path` is its temporary name and its suffix names the format.
void apply_effects(const QString& input_path, const QString& output_path, const EffectValues& values = {},
                   const QString& named_as = QString());

} // namespace kvs
