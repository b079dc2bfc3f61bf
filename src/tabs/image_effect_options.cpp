#include "tabs/image_effect_options.h"

namespace kvs::image_effect {

namespace {

OptionField<Options> _effect(const char* key, double Options::*member, const char* help)
{
    return {.key = QString::fromLatin1(key),
            .name = QString::fromLatin1(key),
            .kind = OptionKind::Number,
            .member = member,
            .help = QString::fromLatin1(help)};
}

} // namespace

const OptionFields<Options>& option_fields()
{
    // The folder, then the effects left to right as on screen; the engine applies them in its
    // own fixed order.
    static const OptionFields<Options> fields{
        {.key = QStringLiteral("folder_path"),
         .name = QStringLiteral("folder"),
         .kind = OptionKind::Path,
         .member = &Options::folder_path,
         .help = QStringLiteral("Folder containing images to preview and process.")},
        {.key = QStringLiteral("current_image_name"),
         .name = QStringLiteral("current-image-name"),
         .kind = OptionKind::Text,
         .member = &Options::current_image_name,
         .help = QStringLiteral("File name of the image shown last."),
         .use = OptionUse::Page},
        _effect("saturation", &Options::saturation, "Adjust color intensity for the preview or batch output."),
        _effect("noise", &Options::noise, "Add or remove visual noise in the processed image."),
        _effect("contrast", &Options::contrast, "Adjust the difference between dark and bright areas."),
        _effect("brightness", &Options::brightness, "Adjust overall image brightness."),
        _effect("bloom", &Options::bloom, "Add a soft glow around bright areas."),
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
