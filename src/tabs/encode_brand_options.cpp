/*
 * Ties each member of Options to its settings key, its name, its kind and its help text in one
 * table. Reading, writing and the defaults section are all instantiated over it, and the page
 * takes its tooltips from it.
 */
#include "tabs/encode_brand_options.h"

namespace kvs::encode_brand {

// Built once, on the first call, and alive until the program ends, so callers may keep the
// reference. A new Options member needs an entry here to be stored. Changing a key orphans the
// value saved under the old one.
const OptionFields<Options>& option_fields()
{
    static const OptionFields<Options> fields{
        option_field(OptionKind::Path, "video_path", "video", &Options::video_path,
                     "Video file to brand with the selected logo and/or watermark."),
        {.key = QStringLiteral("brand"),
         .name = QStringLiteral("kit"),
         .kind = OptionKind::Text,
         .member = &Options::brand,
         .help = QStringLiteral("Brand kit to use. Add more brand kits from the Settings tab.")},
        {.key = QStringLiteral("include_logo"),
         .name = QStringLiteral("include-logo"),
         .kind = OptionKind::Boolean,
         .member = &Options::include_logo,
         .help = QStringLiteral("Add the selected brand logo to the intro segment at the start of the video.")},
        {.key = QStringLiteral("include_watermark"),
         .name = QStringLiteral("include-watermark"),
         .kind = OptionKind::Boolean,
         .member = &Options::include_watermark,
         .help = QStringLiteral("Add the selected brand watermark to the bottom-right of the output video.")},
        {.key = QStringLiteral("is_3d"),
         .name = QStringLiteral("is-3d"),
         .kind = OptionKind::Boolean,
         .member = &Options::is_3d,
         .help = QStringLiteral("Apply logo and watermark placement for side-by-side 3D video.")},
    };
    return fields;
}

} // namespace kvs::encode_brand
