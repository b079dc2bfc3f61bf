#pragma once

// Whether a written video is as long as the workflow meant it to be: a tool can end well and
// still have written a file cut short (a full disk, a filter that dropped its input).

#include "core/job_types.h"
#include "media/probe.h"

#include <QString>

#include <optional>

namespace kvs {

// Beyond this many frames (at the written rate) plus this many seconds, a length is wrong.
inline constexpr double LENGTH_TOLERANCE_FRAMES = 2.0;
inline constexpr double LENGTH_TOLERANCE_SECONDS = 0.1;

// "WARNING: {path}: {expected} s expected, {written} s written" (two decimals, the path in
// native form) when `written` differs from `expected_seconds` by more than the tolerance.
std::optional<QString> length_warning(const VideoInfo& written, double expected_seconds);

// Probes `written` (the file as the run left it, maybe under its temporary name) and logs the
// warning, naming `final_path`, when it is not `expected_seconds` long.
void check_length(const QString& written, const QString& final_path, double expected_seconds, const LogFn& log,
                  const CancelFlag* cancel = nullptr);


} // namespace kvs
