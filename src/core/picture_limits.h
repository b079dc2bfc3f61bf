#pragma once

// How large a picture the application opens. One limit for every reader (the effects
// engine, the previews, the fitted pixmaps), so a picture that one of them opens the others
// open too, and a larger one is refused by name instead of failing as if it were corrupt.

#include <QString>

#include <cstdint>
#include <optional>

namespace kvs {

// 256 Mi pixels (16384 x 16384): decoded at 4 bytes a pixel, a 1 GiB picture. The effects
// need about three times that at their peak, still within an ordinary desktop's memory.
inline constexpr std::int64_t MAX_PICTURE_PIXELS = std::int64_t(1) << 28;

// What is wrong with a picture of this size ("too large: 60000x60000 pixels (3600.0
// megapixels, at most 268.4)"), or nothing when it can be opened. 64-bit arithmetic: sizes
// from any header, also negative or absurd ones, are judged correctly.
std::optional<QString> picture_size_problem(std::int64_t width, std::int64_t height);

// Raises Qt's image reader allocation limit (process-wide, 128 MB by default) so that every
// picture within MAX_PICTURE_PIXELS decodes, also at 8 bytes a pixel. Safe to call from any
// thread and as often as wanted; call it before creating a reader.
void allow_large_pictures();

} // namespace kvs
