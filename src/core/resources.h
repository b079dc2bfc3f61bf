#pragma once

#include <QString>

namespace kvs {

inline constexpr int APP_ICON_SIZES[] = {48, 128, 256};

// Answers the paths of the resources folder. Stateless; create one wherever needed. No
// answer checks that the path exists, except the tool lookups.
class ResourceLocator
{
public:
    QString icon_originals_dir() const;
    QString icon_15px_dir() const;
    QString icon_25px_dir() const;
    QString splash_dir() const;
    QString splash_image() const;
    QString overlays_dir() const;

    // The application's own icon, drawn at each of APP_ICON_SIZES.
    QString app_icon_dir() const;
    QString app_icon(int size) const;

    QString icon_15px(const QString& file_name) const;
    QString icon_25px(const QString& file_name) const;

    // Worked out afresh on every call, so a tool put into "bin" while the application runs is
    // used from the next command on: the resources "bin" folder, the platform's fallback
    // folder, then the bare name for the executable search path.
    QString ffmpeg() const;
    QString ffprobe() const;
};

} // namespace kvs
