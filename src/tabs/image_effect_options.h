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
Options read_options(const SettingsSection& section);
void write_options(const Options& options, SettingsSection& section);
SettingsSection default_options_section();

} // namespace kvs::image_effect
