/*
 * Holds the table that ties each field of the kit options to its stored key, short name, kind and
 * help text, which the header's read, write and default functions are built on.
 */
#include "tabs/brand_kits_options.h"

namespace kvs::brand_kits {

const OptionFields<Options>& option_fields()
{
    // A function-local static is built on the first call and kept until the program ends, so the
    // returned reference stays valid. Code that runs during static initialisation can call this
    // too, whatever the order of the files.
    static const OptionFields<Options> fields{
        {.key = QStringLiteral("brand_name"),
         .name = QStringLiteral("name"),
         .kind = OptionKind::Text,
         .member = &Options::brand_name,
         .help =
             QStringLiteral("Brand name used to save files as BrandName_overlogo.png and BrandName_watermark.png.")},
        {.key = QStringLiteral("logo_path"),
         .name = QStringLiteral("logo"),
         .kind = OptionKind::Path,
         .member = &Options::logo_path,
         .help = QStringLiteral("Choose a transparent PNG logo for the centered first-video overlay.")},
        {.key = QStringLiteral("watermark_path"),
         .name = QStringLiteral("watermark"),
         .kind = OptionKind::Path,
         .member = &Options::watermark_path,
         .help = QStringLiteral("Choose a transparent PNG watermark for the bottom-right overlay.")},
        {.key = QStringLiteral("selected_brand"),
         .name = QStringLiteral("selected-brand"),
         .kind = OptionKind::Text,
         .member = &Options::selected_brand,
         .help = QStringLiteral("Select an existing brand kit to preview its logo and watermark."),
         .use = OptionUse::Page},
    };
    return fields;
}

} // namespace kvs::brand_kits
