#pragma once

// The Interpolate workflow: videos retimed, re-frame-rated (with motion interpolation where
// frames must be added) and resized into a numbered sub-folder beside their sources. Also the
// value readers and number formats that the Interpolate page shares with its job.

#include "core/job_types.h"
#include "media/probe.h"
#include "tabs/interpolate_options.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace kvs::interpolate {

inline constexpr std::array<const char*, 5> VIDEO_EXTENSIONS{".mkv", ".mov", ".mp4", ".avi", ".webm"};

// Source selection. `mode` is "File" (one video) or "Folder" (every video in one folder);
// an empty path names nothing in either mode.
QStringList iter_videos(const QString& folder);
QStringList videos_to_process(const QString& mode, const QString& path);
std::optional<QString> sample_video(const QString& mode, const QString& path);
QString output_base_folder(const QString& mode, const QString& path);

// The readers and formats of this page and its job only. Every reader gives its fallback for
// a text that is not a finite decimal number (words for infinity or not-a-number, 1e999).
double to_float(const QString& text, double fallback);           // "80 %" reads 80
std::int64_t to_int(const QString& text, std::int64_t fallback); // truncates: 1e3, -3.7 -> -3
std::int64_t even_up(std::int64_t value);                        // odd goes up; saturates
QString fmt_number(double value);                                // 3 decimals, trailing zeros gone
QString token_number(double value);                              // 29.97 -> 29p97
QString folder_token(double speed_percent, double fps);          // 80_30fps

// What the job makes of the numbers it is given, so the page shows what will be written: the
// speed factor at least 0.001 (0.1 %), the rate at least 1, a size of 0 the sample's, and
// every size even and at least 2.
double job_speed(double percent);
double job_fps(double fps);
std::int64_t job_size(std::int64_t size, int sample);

std::optional<double> parse_duration(const QString& text);
QString format_duration(double seconds);

// The output file name for a source name: the same name, except that a .webm source becomes
// .mkv, since the WebM container refuses the H.264 that every output is.
QString output_name(const QString& source_name);

// One ffmpeg run; speed is a factor (0.8), not a percent. With `temporary`, ffmpeg writes there,
// `output`'s muxer named by "-f", for the run to rename it to `output`. `log` hears how
// the sound goes.
QStringList build_ffmpeg_args(const QString& source, const QString& output, const VideoInfo& info, double speed,
                              double fps, std::int64_t width, std::int64_t height, const QString& temporary = QString(),
                              const LogFn& log = {});

// The job, with the options taken at Process. Returns "Interpolate complete.".
QString run_pipeline(const Options& options, const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress);

} // namespace kvs::interpolate
