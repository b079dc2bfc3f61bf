#pragma once

// What a job page shows of a run inside its step: the bar's value between the step values and
// the line under the bar ("{file} — {k} of {n} — about {duration} left"). No widgets, so a
// test feeds it reports with the times it wants.

#include "core/job_types.h"

#include <QString>

#include <optional>

namespace kvs {

// "about 45 s left", "about 3 min 20 s left", "about 25 min left", "about 1 h 5 min left".
QString time_left_text(double seconds);

class RunTracker
{
public:
    // Measurement this long before a time left is shown, and at least this long between two.
    static constexpr qint64 SETTLE_MS = 3000;
    static constexpr qint64 UPDATE_MS = 500;

    // Forgets everything (a new job starts, or the job ended).
    void clear();

    // The bar's new value for a report when the bar shows `bar` now: between the run's step
    // values in proportion to its fraction. Nothing when that is not past both `bar` and the
    // step value before the run (the bar never goes back, and a step's own value stays the
    // workflow's to set).
    static std::optional<int> bar_value(const RunProgress& run, int bar);

    // Takes one report. True when the line under the bar changed.
    bool update(const RunProgress& run);

    QString text() const;
    std::optional<double> seconds_left() const { return m_left; }

private:
    quint64 m_run = 0;
    QString m_file;
    int m_index = 0;
    int m_count = 0;
    // The first report of this run: where measuring begins.
    qint64 m_first_ms = 0;
    double m_first_done = 0.0;
    qint64 m_shown_ms = 0;
    std::optional<double> m_left;
};

} // namespace kvs
