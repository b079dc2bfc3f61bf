#include "tabs/duplicate_speed_up_options.h"

namespace kvs::duplicate_speed_up {

namespace {

OptionField<Options> _integer(const char* key, const char* name, std::int64_t Options::*member, const char* help,
                              const char* group = "")
{
    return {.key = QString::fromLatin1(key),
            .name = QString::fromLatin1(name),
            .kind = OptionKind::Integer,
            .member = member,
            .help = QString::fromLatin1(help),
            .group = QString::fromLatin1(group)};
}

} // namespace

const OptionFields<Options>& option_fields()
{
    static const OptionFields<Options> fields{
        {.key = QStringLiteral("folder_path"),
         .name = QStringLiteral("folder"),
         .kind = OptionKind::Path,
         .member = &Options::folder_path,
         .help = QStringLiteral("Folder containing the mp4 videos to duplicate and speed up.")},
        _integer("duplicates", "duplicates", &Options::duplicates, "How many duplicate rounds to create."),
        _integer("speed_up", "speed-up", &Options::speed_up,
                 "Percentage speed increase applied progressively to duplicates."),
        _integer("final", "final", &Options::final_clips, "How many final clips receive the final speed treatment."),
        _integer("final_speed", "final-speed", &Options::final_speed,
                 "Final speed percentage for the selected final clips."),
        _integer("top", "crop-top", &Options::crop_top, "Top crop percentage used for generated crop clips.", "crop"),
        _integer("bottom", "crop-bottom", &Options::crop_bottom,
                 "Bottom crop percentage used for generated crop clips.", "crop"),
        _integer("left", "crop-left", &Options::crop_left, "Left crop percentage used for generated crop clips.",
                 "crop"),
        _integer("right", "crop-right", &Options::crop_right, "Right crop percentage used for generated crop clips.",
                 "crop"),
    };
    return fields;
}

} // namespace kvs::duplicate_speed_up
