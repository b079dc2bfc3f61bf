#pragma once

// What the Cropper works with, kept in the "cropper" section: the folder, the output name's
// ending, what to do with an existing output, and the crop rectangle.

#include "core/config.h"
#include "core/option_fields.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

namespace kvs::cropper {

inline const QString MODE_ASK = QStringLiteral("Ask");
inline const QString MODE_OVERWRITE = QStringLiteral("Overwrite");
inline const QString MODE_EXTRA_COPY = QStringLiteral("Extra copy");

struct Options
{
    QString folder_path = {};
    QString suffix = QStringLiteral("_cropped");
    bool keep_proportions = true;
    QString overwrite_mode = MODE_ASK;
    QString current_image_name = {}; // the picture shown last
    std::int64_t current_image_index = 0;
    std::optional<QRect> crop_rect = {};
};

inline const QString SECTION = QStringLiteral("cropper");

const OptionFields<Options>& option_fields();

// Anything unreadable is the default; a crop rectangle that is not four integers is none, and
// each of its numbers is held within a billion, so no edge overflows.
inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;
inline constexpr auto& write_options = FieldOptions<Options, option_fields>::write;
inline constexpr auto& default_options_section = FieldOptions<Options, option_fields>::defaults;

} // namespace kvs::cropper
