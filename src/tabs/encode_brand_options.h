#pragma once

// What an Encode Brand job is given, and what its page keeps in the "encode_brand" section.

#include "core/config.h"
#include "core/option_fields.h"
#include "tabs/brand_kits.h"

#include <QString>

namespace kvs::encode_brand {

struct Options
{
    QString video_path = {};
    QString brand = QString::fromLatin1(brand_kits::DEFAULT_BRAND); // a kit's name
    bool include_logo = true;
    bool include_watermark = true;
    bool is_3d = false; // side-by-side 3D
};

inline const QString SECTION = QStringLiteral("encode_brand");

const OptionFields<Options>& option_fields();

// Anything unreadable is the default.
inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;
inline constexpr auto& write_options = FieldOptions<Options, option_fields>::write;
inline constexpr auto& default_options_section = FieldOptions<Options, option_fields>::defaults;

} // namespace kvs::encode_brand
