#include "core/run_tracker.h"

#include "core/numbers.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kvs {

namespace {

// How much of a new estimate goes into the one shown: enough to follow a real change of pace
// within a few seconds, little enough that one slow status line does not throw it about.
constexpr double BLEND = 0.3;

} // namespace

QString time_left_text(double seconds)
{
    const double left = std::max(0.0, seconds);
    QString amount;
    if (left < 60.0) {
        // Up to the next 5 s, never "0 s" while work is left.
        const std::int64_t rounded = std::max<std::int64_t>(5, numbers::truncate(std::ceil(left / 5.0)) * 5);
        amount = rounded >= 60 ? QStringLiteral("1 min") : numbers::integer(rounded) + QStringLiteral(" s");
    } else if (left < 600.0) {
        const std::int64_t tens = numbers::round_half_even(left / 10.0);
        const std::int64_t minutes = tens / 6;
        const std::int64_t rest = tens % 6 * 10;
        amount = numbers::integer(minutes) + QStringLiteral(" min");
        if (rest > 0) {
            amount += QLatin1Char(' ') + numbers::integer(rest) + QStringLiteral(" s");
        }
    } else {
        const std::int64_t minutes = numbers::round_half_even(left / 60.0);
        if (minutes < 60) {
            amount = numbers::integer(minutes) + QStringLiteral(" min");
        } else {
            amount = numbers::integer(minutes / 60) + QStringLiteral(" h");
            if (minutes % 60 > 0) {
                amount += QLatin1Char(' ') + numbers::integer(minutes % 60) + QStringLiteral(" min");
            }
        }
    }
    return QStringLiteral("about %1 left").arg(amount);
}

void RunTracker::clear()
{
    *this = RunTracker();
}

std::optional<int> RunTracker::bar_value(const RunProgress& run, int bar)
{
    const int span = run.to_percent - run.from_percent;
    const int value = std::min(100, run.from_percent + int(numbers::truncate(run.fraction() * double(span))));
    if (value <= bar || value <= run.from_percent) {
        return std::nullopt;
    }
    return value;
}

bool RunTracker::update(const RunProgress& run)
{
    const QString before = text();
    if (run.run != m_run) {
        *this = RunTracker();
        m_run = run.run;
        m_first_ms = run.elapsed_ms;
        m_first_done = run.done;
    }
    m_file = run.file;
    m_index = run.index;
    m_count = run.count;

    const qint64 measured = run.elapsed_ms - m_first_ms;
    const double gained = run.done - m_first_done;
    const bool due = !m_left || run.elapsed_ms - m_shown_ms >= UPDATE_MS;
    if (measured >= SETTLE_MS && gained > 0.0 && run.total > 0.0 && due) {
        const double rate = gained / double(measured); // work per millisecond, this run so far
        const double raw = std::max(0.0, run.total - run.done) / rate / 1000.0;
        if (m_left) {
            // What was shown, counted down by the time since, then drawn toward the new estimate.
            const double counted = std::max(0.0, *m_left - double(run.elapsed_ms - m_shown_ms) / 1000.0);
            m_left = counted + BLEND * (raw - counted);
        } else {
            m_left = raw;
        }
        m_shown_ms = run.elapsed_ms;
    }
    return text() != before;
}

QString RunTracker::text() const
{
    QStringList parts;
    if (!m_file.isEmpty()) {
        parts << m_file;
    }
    if (m_count > 1 && m_index > 0) {
        parts << QStringLiteral("%1 of %2").arg(numbers::integer(m_index), numbers::integer(m_count));
    }
    if (m_left) {
        parts << time_left_text(*m_left);
    }
    return parts.join(QStringLiteral(" \u2014 "));
}

} // namespace kvs
