#pragma once

// What a Trim Clip cut is given, and what its page keeps in the "trim_clip" section: the
// video, the frame shown, the two handles and the "Exact cut" choice (written only once the
// user has made one).

#include "core/config.h"
#include "core/option_fields.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace kvs::trim_clip {

struct Options
{
    QString video_path = {};
    std::int64_t current_frame = 0;
    std::int64_t trim_start_frame = 0;  // the first frame of the new clip
    std::int64_t trim_end_frame = 0;    // the new clip ends before this frame
    std::optional<bool> exact_cut = {}; // none: not chosen, a lossless cut
};

inline const QString SECTION = QStringLiteral("trim_clip");

const OptionFields<Options>& option_fields();

// Anything unreadable is the default; a stored "Exact cut" that is no boolean is chosen as off.
inline constexpr auto& read_options = FieldOptions<Options, option_fields>::read;
inline constexpr auto& write_options = FieldOptions<Options, option_fields>::write;
inline constexpr auto& default_options_section = FieldOptions<Options, option_fields>::defaults;

} // namespace kvs::trim_clip
