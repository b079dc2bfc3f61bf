#pragma once

// What a kit import is given, and what the Settings page keeps in the "settings" section: the
// typed brand name, the two PNG pictures, and the kit shown in the preview.

#include "core/config.h"
#include "core/option_fields.h"
#include "tabs/brand_kits.h"

#include <QString>

namespace kvs::brand_kits {

struct Options
{
    QString brand_name = {};
    QString logo_path = {};
    QString watermark_path = {};
    QString selected_brand = QString::fromLatin1(DEFAULT_BRAND); // the kit the preview shows
};

inline const QString SECTION = QStringLiteral("settings");

const OptionFields<Options>& option_fields();

// Anything unreadable is the default.
inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;
inline constexpr auto& write_options = FieldOptions<Options, option_fields>::write;
inline constexpr auto& default_options_section = FieldOptions<Options, option_fields>::defaults;

} // namespace kvs::brand_kits
