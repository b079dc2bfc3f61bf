#pragma once

// Running ffmpeg/ffprobe as child processes and probing videos. Knows nothing of widgets,
// pages or settings: plain arguments in, values out, kvs::MediaError on failure.

#include "app/errors.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <variant>

namespace kvs {

class MediaError : public Error
{
public:
    using Error::Error;
};

// Set on one thread (the GUI), tested on another (the worker).
using CancelFlag = std::atomic<bool>;
using LogFn = std::function<void(const QString&)>;

struct RunResult
{
    const QStringList args;
    const int exit_code = 0;
    const QString stdout_text;
    const QString stderr_text;
};

// One argument of ffmpeg_args: a text, a path (QString; shown natively) or an integer.
using ToolArg = std::variant<QString, long long>;

// The ffmpeg path from the lookup followed by the arguments as text.
QStringList ffmpeg_args(std::initializer_list<ToolArg> args);

struct RunOptions
{
    LogFn log{};                            // status and error lines, "Running: ..."
    const CancelFlag* cancel = nullptr;
    std::optional<int> timeout_seconds{};
};

// Runs args[0] with the rest as its arguments (no shell) on the calling thread, which needs
// no event loop. Returns only for exit code 0; raises MediaError for a cancelled, timed-out
// or failed run, and kvs::Error (not a MediaError) with the system's description when the
// tool cannot be started. Once the application is closing it starts nothing and raises
// MediaError "Application is closing." (also for a run whose child the shutdown killed).
RunResult run_process(const QStringList& args, const RunOptions& options = {});

// Kills every running child at once, without waiting, and refuses new ones from then on.
// Thread-safe and idempotent. Hooked to QCoreApplication::aboutToQuit by the first run that
// finds an application object; start-up also calls it when the event loop has ended.
void shutdown_child_processes();

struct VideoInfo
{
    const QString path;
    const double duration = 0.0;
    const double fps = 25.0;
    const int width = 0;
    const int height = 0;
    const long long total_frames = 1;
    const bool has_audio = false;
};

nlohmann::json ffprobe_json(const QString& path, const QString& entries);
double parse_fps(const std::optional<QString>& rate);
VideoInfo get_video_info(const QString& path);

} // namespace kvs
