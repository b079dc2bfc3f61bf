/*
 * Carries progress, log text and cancellation between a running job and its listeners. A job
 * reports through a ProgressFn, whose run and written listeners may be absent, and polls its
 * cancel flag with throw_if_cancelled, which ends it by exception.
 */
#include "core/job_types.h"

#include "core/errors.h"
#include "core/numbers.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

namespace kvs {

double RunProgress::fraction() const
{
    // Written as a negation so that a NaN total also gives 0.
    if (!(total > 0.0)) {
        return 0.0;
    }
    return std::clamp(done / total, 0.0, 1.0);
}

quint64 new_run_number()
{
    // Starts at 1, so the 0 of a default RunProgress is not handed out; the atomic keeps numbers
    // distinct across threads.
    static std::atomic<quint64> next{1};
    return next.fetch_add(1);
}

ProgressFn::ProgressFn(StepFn step, RunFn run, WrittenFn written)
    : StepFn(std::move(step))
    , m_run(std::move(run))
    , m_written(std::move(written))
{
}

void ProgressFn::report_written(const QString& path) const
{
    if (m_written) {
        m_written(path);
    }
}

void ProgressFn::report_run(const RunProgress& run) const
{
    if (m_run) {
        m_run(run);
    }
}

std::function<void(double fraction)> ProgressFn::run_meter(RunProgress where) const
{
    where.run = new_run_number();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // The sink is copied, so the meter may outlive this ProgressFn. With a total of 120, a
    // fraction of 0.25 reports 30 done.
    return [sink = m_run, where, clock](double fraction) mutable {
        if (!sink) {
            return;
        }
        where.done = std::clamp(fraction, 0.0, 1.0) * where.total;
        where.elapsed_ms = clock->elapsed();
        sink(where);
    };
}

LogFn or_nothing(const LogFn& log)
{
    return log ? log : LogFn([](const QString&) {});
}

ProgressFn or_nothing(const ProgressFn& progress)
{
    if (progress) {
        return progress;
    }
    // Starting from a copy keeps the run and written listeners; only the step function is
    // replaced.
    ProgressFn quiet = progress;
    static_cast<ProgressFn::StepFn&>(quiet) = [](int, const QString&) {};
    return quiet;
}

QString batch_summary(int written, const QStringList& failed)
{
    QString text =
        QStringLiteral("%1 written, %2 failed").arg(numbers::integer(written), numbers::integer(failed.size()));
    for (const QString& file : failed) {
        text += QStringLiteral("\n  ") + file;
    }
    return text;
}

void throw_if_cancelled(const CancelFlag& cancel)
{
    if (cancel.load()) {
        throw CancelledError();
    }
}

} // namespace kvs
