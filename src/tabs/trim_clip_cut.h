#pragma once

// Trim Clip's cut: which frames a lossless stream copy can hold for a chosen range, the
// command that cuts them (a copy, or a re-encode that starts and ends on the chosen frames),
// and the check of what was written. No widgets: plain values in, the output path out.

#include "core/job_types.h"
#include "media/frame_index.h"
#include "tabs/trim_clip_options.h"

#include <QString>
#include <QStringList>

#include <set>

namespace kvs::trim_clip {

// Reading a video's packets, and a cut.
inline constexpr int INDEX_TIMEOUT_SECONDS = 60;
inline constexpr int TRIM_TIMEOUT_SECONDS = 1800;

// What a stream copy of the range start .. end - 1 would hold.
struct LosslessCut
{
    int first = 0; // the keyframe at or before the start
    int end = 0;   // one past the last frame it holds
    int packets = 0;
    bool exact(int start, int wanted_end) const { return first == start && end == wanted_end; }
};
LosslessCut lossless_cut(const FrameIndex& index, int start, int end);

// The line under the slider that says what a lossless cut of the range would hold.
QString cut_status(const FrameIndex& index, int start, int end);

// The frames a cut writes, first .. end - 1, and how.
struct CutPlan
{
    int first = 0;
    int end = 0;
    bool copy = true;
    int packets = 0; // video packets a copy stops after
    double seek = 0.0;
    // Decoded time dropped after the seek (an encode whose seek lands on a keyframe first).
    double skip = 0.0;
    int decoded_first = 0; // the first frame an encode's filters see
    double length = 0.0;
};
// A copy wherever it is exact; otherwise a re-encode when `exact`, else the lossless cut.
CutPlan plan_cut(const FrameIndex& index, int start, int end, bool exact);

// ffmpeg's arguments for the plan, its path first, writing `part` in the container of
// `output`; `left_out` are input streams not mapped, `sound` the codec arguments of a sound
// that cannot be copied as it is.
QStringList cut_args(const QString& video, const CutPlan& plan, const QString& part, const QString& output,
                     const std::set<int>& left_out = {}, const QStringList& sound = {});

// Runs the cut into `output` (native; written under a temporary name, renamed once checked)
// and checks what it wrote; a stream the container refuses is left out with a line naming it,
// a sound MP4 cannot hold (`audio_codecs`, ffprobe's names) is encoded. Raises MediaError,
// naming the file, when the output holds no video or not the planned frames (one frame of
// tolerance), CancelledError once `cancel` is set; nothing is then left under the output's name.
void run_cut(const QString& video, const FrameIndex& index, const CutPlan& plan, const QString& output,
             const QStringList& audio_codecs, const LogFn& log, int timeout_seconds,
             const CancelFlag* cancel = nullptr);

// Where the frame export seeks: the frame's own time where ffmpeg's seek finds it; where a
// seek may land on the next keyframe instead (MPEG-TS), the keyframe before, from which
// `skip` decoded frames are dropped.
struct ExportSeek
{
    double seconds = 0.0;
    int skip = 0;
};
ExportSeek export_seek(const FrameIndex& index, int frame, double seconds);

// The export's argument list, ffmpeg's path first, writing `part` as the JPEG `output` will be.
// Paths are passed as given (callers give absolute ones, so no name can pass for an option or
// a protocol).
QStringList export_frame_args(const QString& video, const ExportSeek& seek, const QString& part, const QString& output);

// Writes the frame into `output` (native) under a temporary name, renamed once it holds a
// picture. Raises MediaError naming the file when nothing was written, CancelledError once
// `cancel` is set.
void run_export(const QString& video, const ExportSeek& seek, const QString& output, const LogFn& log,
                int timeout_seconds, const CancelFlag* cancel = nullptr);

// "frame 100 (00:04.000)"
QString frame_text(const FrameIndex& index, int frame);

// Trim: the frames start .. end - 1 of `video` (absolute) into "{stem}_trimmed{ext}" beside it,
// or the first free numbered name. `notes` are the lines said before the cut starts.
struct Trim
{
    QString video;
    CutPlan plan;
    QString output;
    QStringList notes;
};
// Raises WorkflowError with the line that says why there is nothing to cut (the end not after
// the start, no video frames, no free name). `fps` times the frames of a video without index.
Trim plan_trim(const QString& video, const FrameIndex& index, double fps, int start, int end, bool exact);
// The trim the options ask for: their video (absolute), their handles, and a re-encode only when
// "Exact cut" was chosen on.
Trim plan_trim(const Options& options, const FrameIndex& index, double fps);

// Runs the planned trim: leftovers of a killed run go, the cut, then the lines that say what
// was written. Returns the output (native).
QString run_trim(const Trim& trim, const FrameIndex& index, const QStringList& audio_codecs, const CancelFlag& cancel,
                 const LogFn& log);

} // namespace kvs::trim_clip
