#include "core/job_types.h"

#include "core/errors.h"

namespace kvs {

LogFn or_nothing(const LogFn& log)
{
    return log ? log : LogFn([](const QString&) {});
}

ProgressFn or_nothing(const ProgressFn& progress)
{
    return progress ? progress : ProgressFn([](int, const QString&) {});
}

void throw_if_cancelled(const CancelFlag& cancel)
{
    if (cancel.load()) {
        throw CancelledError();
    }
}

} // namespace kvs
