#pragma once

// What a Duplicate Speed Up job is given, and what its page keeps in the "duplicate_speed_up"
// section (the crop margins in its object "crop").

#include "core/config.h"
#include "core/option_fields.h"

#include <QString>

#include <cstdint>

namespace kvs::duplicate_speed_up {

struct Options
{
    QString folder_path = {};
    std::int64_t duplicates = 3;   // duplicate rounds
    std::int64_t speed_up = 12;    // percent added per round
    std::int64_t final_clips = 2;  // clips that get the final speed
    std::int64_t final_speed = 70; // percent
    std::int64_t crop_top = 24;    // percent of the picture
    std::int64_t crop_bottom = 0;
    std::int64_t crop_left = 12;
    std::int64_t crop_right = 12;
};

inline const QString SECTION = QStringLiteral("duplicate_speed_up");

const OptionFields<Options>& option_fields();

// Anything unreadable is the default.
inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;
inline constexpr auto& write_options = FieldOptions<Options, option_fields>::write;
inline constexpr auto& default_options_section = FieldOptions<Options, option_fields>::defaults;

} // namespace kvs::duplicate_speed_up
