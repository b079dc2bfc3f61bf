/*
 * Builds the one table that describes what the Image Effect page stores and what its batch takes:
 * each entry ties a settings key and an option name to a member of Options, with a kind and a help
 * text. The header hands option_fields to FieldOptions, whose read, write and defaults work from
 * this table, so a new stored value needs an entry here as well as a member there. The two entries
 * marked OptionUse::Page are page state, and run_batch reads neither.
 */
#include "tabs/image_effect_options.h"

namespace kvs::image_effect {

// The table is a function-local static: it is built on the first call, once even if several
// threads call together, and callers share one object.
const OptionFields<Options>& option_fields()
{
    // The folder, then the effects left to right as on screen; the engine applies them in its
    // own fixed order.
    static const OptionFields<Options> fields{
        option_field(OptionKind::Path, "folder_path", "folder", &Options::folder_path,
                     "Folder containing images to preview and process."),
        {.key = QStringLiteral("current_image_name"),
         .name = QStringLiteral("current-image-name"),
         .kind = OptionKind::Text,
         .member = &Options::current_image_name,
         .help = QStringLiteral("File name of the image shown last."),
         .use = OptionUse::Page},
        option_field<Options, double>(OptionKind::Number, "saturation", "saturation", &Options::saturation,
                                      "Adjust color intensity for the preview or batch output."),
        option_field<Options, double>(OptionKind::Number, "noise", "noise", &Options::noise,
                                      "Add or remove visual noise in the processed image."),
        option_field<Options, double>(OptionKind::Number, "contrast", "contrast", &Options::contrast,
                                      "Adjust the difference between dark and bright areas."),
        option_field<Options, double>(OptionKind::Number, "brightness", "brightness", &Options::brightness,
                                      "Adjust overall image brightness."),
        option_field<Options, double>(OptionKind::Number, "bloom", "bloom", &Options::bloom,
                                      "Add a soft glow around bright areas."),
        {.key = QStringLiteral("show_original"),
         .name = QStringLiteral("show-original"),
         .kind = OptionKind::Boolean,
         .member = &Options::show_original,
         .help = QStringLiteral("Kept in the settings file; nothing reads it."),
         .use = OptionUse::Page},
    };
    return fields;
}

} // namespace kvs::image_effect
