#pragma once

// What the benchmarks share: their clock, a timed pipeline run, and rounds that alternate a
// benchmark's two modes.

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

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

// The middle value (the mean of the two middle ones for an even count); 0 when empty.
inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2.0;
}

// The modes of `rounds` rounds in the order they run, true for the baseline. With a baseline
// each round runs both modes and every other round starts with the baseline, so whatever
// favours the first or the second run of a round (a cold cache, a clock still rising) falls
// on both modes alike.
inline std::vector<bool> round_order(int rounds, bool baseline)
{
    std::vector<bool> order;
    for (int round = 0; round < rounds; ++round) {
        if (!baseline) {
            order.push_back(false);
        } else if (round % 2 == 0) {
            order.insert(order.end(), {false, true});
        } else {
            order.insert(order.end(), {true, false});
        }
    }
    return order;
}

// "median 2.01 s (1.95-2.10)" of a mode's times.
inline void print_times(const char* label, const std::vector<double>& times)
{
    if (times.empty()) {
        return;
    }
    const auto [least, most] = std::minmax_element(times.begin(), times.end());
    std::printf("%s median %.2f s (%.2f-%.2f, %zu rounds)\n", label, median(times), *least, *most, times.size());
}

// Runs `timed_run` in the rounds of round_order, `use_mode(baseline)` before each, and prints
// every run, each mode's median and their ratio; 1 when a run failed (a negative time).
inline int compare_rounds(int rounds, bool baseline, const std::function<void(bool baseline)>& use_mode,
                          const std::function<double()>& timed_run)
{
    std::vector<double> together;
    std::vector<double> alone;
    for (const bool base : round_order(rounds, baseline)) {
        use_mode(base);
        const double wall = timed_run();
        if (wall < 0) {
            return 1;
        }
        std::printf("%s: %.2f s\n", base ? "one at a time" : "side by side", wall);
        (base ? alone : together).push_back(wall);
    }
    print_times("side by side:", together);
    if (baseline) {
        print_times("one at a time:", alone);
        std::printf("ratio (medians): %.2fx\n", median(alone) / median(together));
    }
    return 0;
}

} // namespace kvs::bench
