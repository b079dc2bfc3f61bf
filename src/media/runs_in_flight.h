#pragma once

// Independent tool runs of one workflow side by side, reported as if they ran one after the
// other: each run's log lines and progress wait until the runs before it are reported.

#include "core/job_types.h"

#include <QtGlobal>

#include <exception>
#include <functional>

namespace kvs {

// How many runs go at once: as many as the cores hold given the cores one run takes among the
// others (a fraction where runs fill each other's waits), and as the memory now available
// holds given one run's need; at least 1, at most `runs`.
int runs_at_once(int runs, double cores_per_run, qint64 bytes_per_run);
// The same from given figures (a figure of 0 or less: not known, so not a limit).
int runs_at_once(int runs, double cores_per_run, qint64 bytes_per_run, int cores, qint64 available_bytes);

// Caps runs_at_once for this process (0: no cap); the one-at-a-time baseline of a benchmark.
void limit_runs_at_once(int most);

// What one run sees. Whatever goes through `log` or `in_turn` is done on the calling thread
// once the run's turn has come, in the order it was handed in.
struct RunInFlight
{
    int index = 0;
    LogFn log;
    std::function<void(std::function<void()> action)> in_turn;
    const CancelFlag* cancel = nullptr; // set by a Stop, or when an earlier run ended the batch
};

struct RunSteps
{
    // On the calling thread, as run `index` is about to go (names, temporary files).
    std::function<void(RunInFlight& run)> start;
    // On a thread of its own: the tool run.
    std::function<void(RunInFlight& run)> run;
    // On the calling thread, in list order, after everything the run handed in: `error` is what
    // start or run raised (null when both succeeded). Raising ends the batch: the later runs
    // are stopped and waited for before the error goes on.
    std::function<void(int index, const std::exception_ptr& error)> finish;
};

// Runs `count` runs, at most `at_once` going at a time, started in list order as places free
// up (a run that ends early frees its place for the next even while an earlier one still
// goes); the runs' lines go to `log`.
// A Stop stops every run at once, waits for them and raises the cancellation error.
void run_in_flight(int count, int at_once, const RunSteps& steps, const CancelFlag& cancel, const LogFn& log);

} // namespace kvs
