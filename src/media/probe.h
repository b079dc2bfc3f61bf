#pragma once

// Probing a video with ffprobe into a VideoInfo.

#include "core/errors.h"

#include <QString>

#include <optional>

namespace kvs {

struct VideoInfo
{
    QString path;
    double duration = 0.0;
    double fps = 25.0;
    int width = 0;
    int height = 0;
    long long total_frames = 1;
    bool has_audio = false;
};

double parse_fps(const std::optional<QString>& rate);
VideoInfo get_video_info(const QString& path);

// Whether a user's path may be handed to the probe: it names a file or a folder. A pipe or a
// device would hold the probe, which no Stop reaches, for good.
bool probeable_path(const QString& path);

} // namespace kvs
