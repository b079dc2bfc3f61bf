#pragma once

// Probing a video with ffprobe into a VideoInfo.

#include "core/errors.h"
#include "core/job_types.h"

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
    // How long the picture lasts: the video stream's own duration, the container's when the
    // stream states none (Matroska). The container's `duration` is its longest stream's.
    double video_duration = 0.0;
    // ffprobe's codec name of every sound stream, in stream order ("aac", "pcm_s16le").
    QStringList audio_codecs;
    // How long the longest sound stream lasts (its own duration, the container's when it states
    // none); 0 without sound.
    double sound_duration = 0.0;
    // ffprobe's name of the picture's pixel format ("yuv420p", "yuv444p"); empty when unknown.
    QString pixel_format;
};

// Every probe gives ffprobe this long, then fails with "ffprobe did not answer within 15 s for {path}.".
inline constexpr int PROBE_TIMEOUT_SECONDS = 15;

double parse_fps(const std::optional<QString>& rate);
// `cancel`, when given, stops the probe (CancelledError) within the runner's polling period.
VideoInfo get_video_info(const QString& path, const CancelFlag* cancel = nullptr);

// Whether a user's path may be handed to the probe: it names a file or a folder. A pipe or a
// device would hold the probe, which no Stop reaches, for good.
bool probeable_path(const QString& path);

} // namespace kvs
