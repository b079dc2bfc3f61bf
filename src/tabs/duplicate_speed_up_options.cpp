/*
 * Describes the job's folder, counts and crop margins as one table, from which the header's read,
 * write and defaults functions work and the page takes its object names and tooltips.
 */
#include "tabs/duplicate_speed_up_options.h"

namespace kvs::duplicate_speed_up {

const OptionFields<Options>& option_fields()
{
    // The page tells margins from counts by the group, so a new count must leave it empty. No
    // limits are set here; the pipeline bounds the values itself. A speed_up of 12 gives passes at
    // 1.12, 1.24 and 1.36, a final of -1 means all clips but the last, and margins of 12 left and
    // 12 right keep 0.76 of the width, never less than 0.1.
    static const OptionFields<Options> fields{
        option_field(OptionKind::Path, "folder_path", "folder", &Options::folder_path,
                     "Folder containing the mp4 videos to duplicate and speed up."),
        option_field(OptionKind::Integer, "duplicates", "duplicates", &Options::duplicates,
                     "How many duplicate rounds to create."),
        option_field(OptionKind::Integer, "speed_up", "speed-up", &Options::speed_up,
                     "Percentage speed increase applied progressively to duplicates."),
        option_field(OptionKind::Integer, "final", "final", &Options::final_clips,
                     "How many final clips receive the final speed treatment."),
        option_field(OptionKind::Integer, "final_speed", "final-speed", &Options::final_speed,
                     "Final speed percentage for the selected final clips."),
        option_field(OptionKind::Integer, "top", "crop-top", &Options::crop_top,
                     "Top crop percentage used for generated crop clips.", OptionUse::Job, QStringLiteral("crop")),
        option_field(OptionKind::Integer, "bottom", "crop-bottom", &Options::crop_bottom,
                     "Bottom crop percentage used for generated crop clips.", OptionUse::Job, QStringLiteral("crop")),
        option_field(OptionKind::Integer, "left", "crop-left", &Options::crop_left,
                     "Left crop percentage used for generated crop clips.", OptionUse::Job, QStringLiteral("crop")),
        option_field(OptionKind::Integer, "right", "crop-right", &Options::crop_right,
                     "Right crop percentage used for generated crop clips.", OptionUse::Job, QStringLiteral("crop")),
    };
    return fields;
}

} // namespace kvs::duplicate_speed_up
