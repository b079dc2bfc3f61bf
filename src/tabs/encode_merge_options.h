#pragma once

// What an Encode Merge job is given, and what its page keeps in the "encode_merge" section
// (the values of the "Custom" wiggle preset in its object "custom_wiggle").

#include "core/config.h"
#include "core/option_fields.h"

#include <QString>

#include <cstdint>

namespace kvs::encode_merge {

struct Options
{
    QString source_folder = {};
    QString audio_path = {};
    std::int64_t width = 1536;
    std::int64_t height = 1536;
    std::int64_t fps = 24;
    std::int64_t cross_x = 10;   // crossfade frames
    std::int64_t truncate = 0;   // frames cut from each clip's start
    std::int64_t cam_motion = 0; // wiggle strength, percent of the frame
    std::int64_t s_wiggle = 0;   // seconds before the motion changes
    QString wiggle_mode = QStringLiteral("Flow");
    QString wiggle_preset = QStringLiteral("Custom");
    std::int64_t custom_cam_motion = 0;
    std::int64_t custom_s_wiggle = 0;
    QString custom_wiggle_mode = QStringLiteral("Flow");
    QString brand = QStringLiteral("None");
    QString brand_intro_mode = QStringLiteral("Overlay on first");
    QString title = {};
};

inline const QString SECTION = QStringLiteral("encode_merge");

const OptionFields<Options>& option_fields();

// Anything unreadable is the default.
inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;
inline constexpr auto& write_options = FieldOptions<Options, option_fields>::write;
inline constexpr auto& default_options_section = FieldOptions<Options, option_fields>::defaults;

} // namespace kvs::encode_merge
