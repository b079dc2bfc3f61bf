#pragma once

// What the benchmarks share: their clock and a timed pipeline run.

#include <QElapsedTimer>

#include <cstdio>
#include <exception>

namespace kvs::bench {

// Seconds since `clock` started.
inline double seconds_since(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

// The wall time of `run()` in seconds, or -1 (after a line naming the error) when it raised.
template <class Run>
double timed_seconds(Run&& run)
{
    QElapsedTimer wall;
    wall.start();
    try {
        run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "run failed: %s\n", error.what());
        return -1.0;
    }
    return seconds_since(wall);
}

} // namespace kvs::bench
