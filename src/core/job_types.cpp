#include "core/job_types.h"

#include "core/errors.h"

namespace kvs {

void throw_if_cancelled(const CancelFlag& cancel)
{
    if (cancel.load()) {
        throw CancelledError();
    }
}

} // namespace kvs
