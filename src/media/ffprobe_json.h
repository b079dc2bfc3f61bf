#pragma once

// ffprobe's JSON answer for one file; kept apart so that nlohmann stays out of the pages.

#include "core/job_types.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace kvs {

// Raises MediaError "ffprobe did not answer within 15 s for {path}." when it hangs.
nlohmann::json ffprobe_json(const QString& path, const QString& entries, const CancelFlag* cancel = nullptr);

} // namespace kvs
