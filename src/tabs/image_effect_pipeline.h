#pragma once

// The Image Effect batch: every picture of a folder through the five effects into "Effect
// applied". Several pictures are in flight at once (read, effects, write), as many as the cores
// and a memory budget allow, while everything reported stays in list order, as if one picture
// were done after another.

#include "core/job_types.h"
#include "tabs/image_effect_options.h"

#include <QString>

namespace kvs::image_effect {

inline constexpr const char* OUTPUT_FOLDER_NAME = "Effect applied";

// Memory the pictures in flight may take together (estimated from their sizes); one picture
// alone is always let through.
inline constexpr long long BATCH_MEMORY_BUDGET = 1024LL * 1024 * 1024;

// The batch, on the worker thread, with the folder and the five values taken when the job
// started. `only`: the file names of the folder's pictures to take, the others left alone (all
// of them when empty). Returns "PROCESS COMPLETE".
QString run_batch(const Options& options, const CancelFlag& cancel, const LogFn& log, const ProgressFn& progress,
                  const QStringList& only = {});

// Caps the pictures in flight (0: the cores and the budget decide). For tests and benchmarks.
void set_in_flight_limit(int limit);

} // namespace kvs::image_effect
