#pragma once

// What an Image Effect batch is given, and what its page keeps in the "image_effect" section:
// the folder and the five effect values (the options are the engine's values and more).

#include "core/config.h"
#include "core/option_fields.h"
#include "imaging/image_effects.h"

#include <QString>

namespace kvs::image_effect {

struct Options : EffectValues
{
    QString folder_path = {};
    QString current_image_name = {}; // the picture the page showed last
    bool show_original = false;      // kept as read; nothing uses it
};

inline const QString SECTION = QStringLiteral("image_effect");

const OptionFields<Options>& option_fields();

// Anything unreadable is the default (0 for an effect: left out).
inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;
inline constexpr auto& write_options = FieldOptions<Options, option_fields>::write;
inline constexpr auto& default_options_section = FieldOptions<Options, option_fields>::defaults;

} // namespace kvs::image_effect
