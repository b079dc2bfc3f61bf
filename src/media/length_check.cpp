/*
 * Compares a written video's probed duration with the expected one and logs a warning when they
 * differ too much.
 */
#include "media/length_check.h"

#include "core/numbers.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace kvs {

std::optional<QString> length_warning(const VideoInfo& written, double expected_seconds)
{
    const double frame = written.fps > 0.0 ? 1.0 / written.fps : 0.0;
    // At 25 fps this allows 0.18 s; without a known rate, only the fixed 0.1 s.
    const double tolerance = LENGTH_TOLERANCE_FRAMES * frame + LENGTH_TOLERANCE_SECONDS;
    // Negated so that a NaN duration gives no warning.
    if (!(std::abs(written.duration - expected_seconds) > tolerance)) {
        return std::nullopt;
    }
    return QStringLiteral("WARNING: %1: %2 s expected, %3 s written")
        .arg(QDir::toNativeSeparators(written.path), numbers::fixed(expected_seconds, 2),
             numbers::fixed(written.duration, 2));
}

void check_length(const QString& written, const QString& final_path, double expected_seconds, const LogFn& log,
                  const CancelFlag* cancel)
{
    VideoInfo info = get_video_info(QDir::toNativeSeparators(QFileInfo(written).absoluteFilePath()), cancel);
    // Replaced after probing, so the warning names the final path.
    info.path = final_path;
    if (const std::optional<QString> warning = length_warning(info, expected_seconds)) {
        or_nothing(log)(*warning);
    }
}

} // namespace kvs
