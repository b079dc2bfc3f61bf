#pragma once

// Every picture of a video's first video stream, read from ffprobe's packet list without
// decoding: its time, whether it is a keyframe, and the order in which it is stored. Frame
// numbers count pictures in display order from 0.

#include "core/job_types.h"

#include <QString>

#include <optional>
#include <vector>

namespace kvs {

struct FrameIndex
{
    // Display order: seconds from the start of the file (the time ffmpeg's -ss counts from).
    std::vector<double> times;
    std::vector<bool> keyframe;
    // Storage (decode) order: the display number of each packet.
    std::vector<int> stored;
    // Packets the container marks as not shown (an edit list's lead-in).
    int hidden = 0;
    // The nominal rate; where frame / fps lands on every frame, times follow that formula.
    double fps = 25.0;
    bool nominal_times = true;
    // ffprobe's name of the container ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm").
    QString format_name;

    int count() const { return int(times.size()); }
    // The -ss text's value that shows `frame` exactly: frame / fps for a constant-rate clip,
    // otherwise a moment just before the frame and after the one before it.
    double seek_time(int frame) const;
    // The frame's own time.
    double frame_time(int frame) const;
    // The -ss text's value at which a stream copy starts with the keyframe `first`.
    double copy_seek_time(int first) const;
    // Whether frames are stored out of display order (B-frames).
    bool reordered() const;
    // Whether a seek into a stretch may land on the next keyframe instead (MPEG-TS seeks by
    // position): decoding must then be asked to start at the keyframe before the frame.
    bool seeks_by_position() const;
    // The keyframe at or before `frame` (0 when there is none), and the neighbours.
    int keyframe_at_or_before(int frame) const;
    std::optional<int> previous_keyframe(int frame) const;
    std::optional<int> next_keyframe(int frame) const;
    std::vector<int> keyframes() const;
    // How long the frames from `first` to `end` - 1 last on screen.
    double span(int first, int end) const;
    // The display number of the frame shown at `seconds` (the last one starting at or before).
    int frame_at(double seconds) const;
};

// Where a stream copy from the keyframe `first` can stop so that it holds exactly the frames
// first .. end - 1: it stops after `packets` stored packets, which hold the frames first ..
// `end` - 1. `end` is the wanted end itself where the stream allows it, else the nearest
// later frame where it does.
struct CopyEnd
{
    int packets = 0;
    int end = 0;
};
CopyEnd copy_end(const FrameIndex& index, int first, int end);

// ffprobe's packet pass over `path` (one run, no decoding). An empty index for a file
// without video; MediaError for a failed run.
FrameIndex read_frame_index(const QString& path, double fps, const CancelFlag* cancel = nullptr,
                            std::optional<int> timeout_seconds = std::nullopt);

// The packet list as ffprobe prints it ("-of csv"), for read_frame_index and its tests.
FrameIndex parse_frame_index(const QString& csv, double fps);

// "mm:ss.mmm", or "h:mm:ss.mmm" from an hour on.
QString clock_text(double seconds);

} // namespace kvs
