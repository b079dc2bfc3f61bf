/*
 * Describes the Cropper's saved options as one table, tying each member of Options to its settings
 * key, option name, kind and help text. The header's read, write and defaults functions are built
 * over option_fields(), so a new member needs an entry here to take part in them. The key and the
 * option name can differ, as crop_rect and rect do.
 */
#include "tabs/cropper_options.h"

namespace kvs::cropper {

namespace {

// Saved values far outside any picture would overflow QRect's edge arithmetic.
constexpr double SAVED_RECT_LIMIT = 1'000'000'000;

} // namespace

const OptionFields<Options>& option_fields()
{
    // Built once, on the first call, and kept until the program ends, so references to its entries
    // stay valid. The entries marked OptionUse::Page hold state of the page, and crop_picture
    // takes none of them. With x and width both at the limit, the right edge is 1,000,000,000 +
    // 1,000,000,000 - 1 = 1,999,999,999, still below the largest 32-bit int, 2,147,483,647.
    static const OptionFields<Options> fields{
        option_field(OptionKind::Path, "folder_path", "folder", &Options::folder_path,
                     "Folder containing the images to crop."),
        {.key = QStringLiteral("suffix"),
         .name = QStringLiteral("suffix"),
         .kind = OptionKind::Text,
         .member = &Options::suffix,
         .help = QStringLiteral("Suffix added to cropped image filenames.")},
        {.key = QStringLiteral("keep_proportions"),
         .name = QStringLiteral("keep-proportions"),
         .kind = OptionKind::Boolean,
         .member = &Options::keep_proportions,
         .help = QStringLiteral("Keep the crop rectangle proportions while adjusting the crop."),
         .use = OptionUse::Page},
        {.key = QStringLiteral("overwrite_mode"),
         .name = QStringLiteral("overwrite-mode"),
         .kind = OptionKind::Choice,
         .member = &Options::overwrite_mode,
         .help = QStringLiteral("Choose how to handle cropped output when a file already exists."),
         .choices = {MODE_ASK, MODE_OVERWRITE, MODE_EXTRA_COPY}},
        {.key = QStringLiteral("current_image_name"),
         .name = QStringLiteral("current-image-name"),
         .kind = OptionKind::Text,
         .member = &Options::current_image_name,
         .help = QStringLiteral("File name of the image shown last."),
         .use = OptionUse::Page},
        {.key = QStringLiteral("current_image_index"),
         .name = QStringLiteral("current-image-index"),
         .kind = OptionKind::Integer,
         .member = &Options::current_image_index,
         .help = QStringLiteral("Position of the image shown last in the folder listing."),
         .use = OptionUse::Page},
        {.key = QStringLiteral("crop_rect"),
         .name = QStringLiteral("rect"),
         .kind = OptionKind::Rect,
         .member = &Options::crop_rect,
         .help = QStringLiteral("Crop rectangle: x, y, width and height in pixels of the picture."),
         .minimum = -SAVED_RECT_LIMIT,
         .maximum = SAVED_RECT_LIMIT},
    };
    return fields;
}

} // namespace kvs::cropper
