#pragma once

// Running ffmpeg/ffprobe as child processes. Knows nothing of widgets, pages or settings:
// plain arguments in, values out, kvs::MediaError on failure.

#include "core/errors.h"
#include "core/job_types.h"

#include <QString>
#include <QStringList>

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

struct RunOptions
{
    LogFn log{}; // status and error lines, "Running: ..."
    const CancelFlag* cancel = nullptr;
    std::optional<int> timeout_seconds{};
};

// Runs args[0] with the rest as its arguments (no shell) on the calling thread, which needs
// no event loop. Returns only for exit code 0; raises MediaError for a timed-out or failed
// run (TimeoutError at the time-out), CancelledError for a cancelled one, and kvs::Error (not a MediaError) with the
// system's description when the tool cannot be started. Once the application is closing it
// starts nothing and raises MediaError "Application is closing." (also for a run whose child
// the shutdown killed).
RunResult run_process(const QStringList& args, const RunOptions& options = {});

// Kills every running child at once, without waiting, and refuses new ones from then on.
// Thread-safe and idempotent. Hooked to QCoreApplication::aboutToQuit by the first run that
// finds an application object; start-up also calls it when the event loop has ended.
void shutdown_child_processes();

} // namespace kvs
