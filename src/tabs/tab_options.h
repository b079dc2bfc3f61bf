#pragma once

// The tab table: each tab in button order, what the window shows for it and the section it
// keeps in the settings file, whose defaults are its options struct's. No widgets, so that the
// command line builds the same default document: a row only names its page's class, and only a
// reader with widgets makes one. Adding a tab is its own files and one row here.

#include "core/config.h"
#include "tabs/brand_kits_options.h"
#include "tabs/cropper_options.h"
#include "tabs/duplicate_speed_up_options.h"
#include "tabs/encode_brand_options.h"
#include "tabs/encode_merge_options.h"
#include "tabs/image_effect_options.h"
#include "tabs/interpolate_options.h"
#include "tabs/trim_clip_options.h"

#include <type_traits>

namespace kvs {

class CropperTab;
class DuplicateSpeedUpTab;
class EncodeBrandTab;
class EncodeMergeTab;
class ImageEffectTab;
class InterpolateTab;
class SettingsTab;
class TrimClipTab;

struct TabRow
{
    const char* tab_id;
    const char* label;
    const char* icon;
    const char* tooltip;
    SettingsSection (*defaults)(); // its section of the default document, named tab_id
    // Where that section stands among the tabs' sections of the settings file, which keeps
    // the order it has always had.
    int settings_place;
};

// Calls `visit(row, std::type_identity<Page>{})` for each tab in button order.
template <class Visit>
void for_each_tab(Visit&& visit)
{
    visit(TabRow{"encode_merge", "Encode Merge", "merge",
                 "Merge many video clips into one encoded output with transitions, audio, branding, and optional "
                 "wiggle motion.",
                 &encode_merge::default_options_section, 8},
          std::type_identity<EncodeMergeTab>{});
    visit(TabRow{"duplicate_speed_up", "Duplicate Speed Up", "speed",
                 "Duplicate a series of videos while speeding each duplicate by the configured percentage.",
                 &duplicate_speed_up::default_options_section, 2},
          std::type_identity<DuplicateSpeedUpTab>{});
    visit(TabRow{"interpolate", "Interpolate", "speed",
                 "Retiming tool for changing video duration, speed percentage, frame rate, and output size.",
                 &interpolate::default_options_section, 3},
          std::type_identity<InterpolateTab>{});
    visit(TabRow{"trim_clip", "Trim Clip", "trim",
                 "Trim a video from the current frame, trim up to the current frame, or export the selected frame.",
                 &trim_clip::default_options_section, 4},
          std::type_identity<TrimClipTab>{});
    visit(TabRow{"image_effect", "Image Effect", "image_effect",
                 "Preview and batch-apply image effects such as saturation, noise, contrast, brightness, and bloom.",
                 &image_effect::default_options_section, 5},
          std::type_identity<ImageEffectTab>{});
    visit(TabRow{"cropper", "Cropper", "crop",
                 "Crop images from a folder with an interactive crop region and optional output suffix.",
                 &cropper::default_options_section, 1},
          std::type_identity<CropperTab>{});
    visit(TabRow{"encode_brand", "Encode Brand", "brand",
                 "Add a selected brand logo and/or watermark to a video, with optional side-by-side 3D handling.",
                 &encode_brand::default_options_section, 6},
          std::type_identity<EncodeBrandTab>{});
    visit(TabRow{"settings", "Settings", "settings",
                 "Manage shared Korvessa settings and import brand logo/watermark PNG overlays.",
                 &brand_kits::default_options_section, 7},
          std::type_identity<SettingsTab>{});
}

// Hands the tabs' sections, in their places, to the default settings document
// (`set_default_sections`). Every entry point calls it first thing, before a settings read.
void register_default_sections();

} // namespace kvs
