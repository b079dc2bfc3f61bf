#include "core/picture_limits.h"

#include "core/numbers.h"

#include <QImageReader>

#include <mutex>

namespace kvs {

namespace {

// 16-bit RGBA is the widest pixel Qt's readers allocate.
constexpr std::int64_t WIDEST_PIXEL_BYTES = 8;

QString _megapixels(std::int64_t pixels)
{
    return numbers::fixed(double(pixels) / 1e6, 1);
}

} // namespace

std::optional<QString> picture_size_problem(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0) {
        return QStringLiteral("invalid size %1x%2 pixels").arg(numbers::integer(width), numbers::integer(height));
    }
    // Each side is at most 2^32 in every header format, so the product cannot overflow; the
    // check still holds for anything up to 2^31 a side.
    if (width > (std::int64_t(1) << 31) || height > (std::int64_t(1) << 31) || width * height > MAX_PICTURE_PIXELS) {
        const double pixels = double(width) * double(height);
        return QStringLiteral("too large: %1x%2 pixels (%3 megapixels, at most %4)")
            .arg(numbers::integer(width), numbers::integer(height), numbers::fixed(pixels / 1e6, 1),
                 _megapixels(MAX_PICTURE_PIXELS));
    }
    return std::nullopt;
}

void allow_large_pictures()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QImageReader::setAllocationLimit(int(MAX_PICTURE_PIXELS * WIDEST_PIXEL_BYTES / (1024 * 1024)));
    });
}

} // namespace kvs
