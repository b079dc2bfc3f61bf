#pragma once

// ffprobe's JSON answer for one file; kept apart so that nlohmann stays out of the pages.

#include <QString>

#include <nlohmann/json.hpp>

namespace kvs {

nlohmann::json ffprobe_json(const QString& path, const QString& entries);

} // namespace kvs
