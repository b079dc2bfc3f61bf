#pragma once

// Running ffmpeg/ffprobe as child processes. Knows nothing of widgets, pages or settings:
// plain arguments in, values out, kvs::MediaError on failure.

#include "core/errors.h"
#include "core/job_types.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <optional>
#include <variant>

namespace kvs {

struct RunResult
{
    QStringList args;
    int exit_code = 0;
    QString stdout_text;
    QString stderr_text;
};

// One argument of ffmpeg_args: a text, a path (QString; shown natively) or an integer.
using ToolArg = std::variant<QString, long long>;

// The ffmpeg path from the lookup followed by the arguments as text.
QStringList ffmpeg_args(std::initializer_list<ToolArg> args);

// The output of a tool run written under a temporary name: "-f" and the muxer that the suffix
// of `final_path` names (ffmpeg cannot tell it from a name ending in ".kvs-part"), then
// `temporary_path` in native form. Raises MediaError for a suffix no muxer is known for.
QStringList output_args(const QString& temporary_path, const QString& final_path);

struct RunOptions
{
    LogFn log{}; // status and error lines, "Running: ..."
    const CancelFlag* cancel = nullptr;
    std::optional<int> timeout_seconds{};
    // The length of media this run writes, in seconds. With it, `on_fraction` receives the
    // share written so far from each status line's time= (0..1, never less than before).
    double media_seconds = 0.0;
    std::function<void(double fraction)> on_fraction{};
};

// The media time of an ffmpeg status line ("time=00:01:02.50" gives 62.5); nothing for a
// line without one or with "time=N/A". A time before the start reads as 0.
std::optional<double> status_time_seconds(const QString& line);

// The share of `media_seconds` that a status line reports written, clamped to 0..1; nothing
// when the line tells no time or the length is unknown (0 or less).
std::optional<double> status_fraction(const QString& line, double media_seconds);

// Runs args[0] with the rest as its arguments (no shell) on the calling thread, which needs
// no event loop. Returns only for exit code 0; raises MediaError for a timed-out or failed
// run (TimeoutError at the time-out), CancelledError for a cancelled one, and kvs::Error (not a MediaError) with the
// system's description when the tool cannot be started. Once the application is closing it
// starts nothing and raises MediaError "Application is closing." (also for a run whose child
// the shutdown killed).
RunResult run_process(const QStringList& args, const RunOptions& options = {});

// Kills every running child at once and refuses new ones from then on; then waits, a few
// hundred milliseconds at most, for children still being started and for the killed ones to
// be reaped, so that nothing writes after it returns. Thread-safe and idempotent. Hooked to
// QCoreApplication::aboutToQuit by the first run that finds an application object; start-up
// also calls it when the event loop has ended.
void shutdown_child_processes();

} // namespace kvs
