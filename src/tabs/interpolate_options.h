#pragma once

// What an Interpolate job is given, and what its page keeps in the "interpolate" section.

#include "core/config.h"
#include "core/option_fields.h"

#include <QString>

#include <cstdint>

namespace kvs::interpolate {

struct Options
{
    QString mode = QStringLiteral("File"); // "File" or "Folder"
    QString path = {};
    double speed_percent = 100;
    QString duration = {}; // as typed on the page
    double fps = 30;
    std::int64_t width = 0; // 0: the first video's
    std::int64_t height = 0;
    double resize_percent = 100;
    bool lock_aspect = true;
    QString suffix = QStringLiteral("_100_30fps");
};

inline const QString SECTION = QStringLiteral("interpolate");

const OptionFields<Options>& option_fields();

// As the page reads its section: anything unreadable is the default.
inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;
// As a job reads it: a stored number that is not one raises numbers::NumberFormatError.
inline constexpr auto& read_job_options = FieldOptions<Options, option_fields>::read_strict;
inline constexpr auto& write_options = FieldOptions<Options, option_fields>::write;
inline constexpr auto& default_options_section = FieldOptions<Options, option_fields>::defaults;

} // namespace kvs::interpolate
