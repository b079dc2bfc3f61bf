#pragma once

// Probing a video with ffprobe into a VideoInfo.

#include "core/errors.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kvs {

// `width` and `height` are the size a player shows: ffmpeg turns a picture by its display
// rotation while decoding, so every filter sees that size, not the stored one.
struct VideoInfo
{
    QString path;
    double duration = 0.0;
    double fps = 25.0;
    int width = 0;
    int height = 0;
    long long total_frames = 1;
    bool has_audio = false;
    // Degrees clockwise (0, 90, 180 or 270) a player turns the stored picture by.
    int rotation = 0;
    // ffprobe's codec name of every sound stream, in stream order ("aac", "pcm_s16le").
    QStringList audio_codecs;
};

double parse_fps(const std::optional<QString>& rate);
VideoInfo get_video_info(const QString& path);

// Whether a user's path may be handed to the probe: it names a file or a folder. A pipe or a
// device would hold the probe, which no Stop reaches, for good.
bool probeable_path(const QString& path);

} // namespace kvs
