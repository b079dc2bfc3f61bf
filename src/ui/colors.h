#pragma once

// The colours of the one dark look, read by the theme, the splash, the picture areas and the
// art generator.

namespace kvs {

inline constexpr const char* BLACK = "#05070d";
inline constexpr const char* DARK_BLUE = "#071d3d";
inline constexpr const char* DARK_BLUE_2 = "#0b2a58";
inline constexpr const char* FLASH_GREEN = "#39ff88";
inline constexpr const char* MEDIUM_PURPLE = "#7a4dff";
inline constexpr const char* PALE_GRAY = "#d8dce6";

// Background of the tab bar and of the custom-painted picture areas (splash, previews).
inline constexpr const char* CANVAS_BACKGROUND = "#03050a";
// Empty-state text of the custom-painted picture areas.
inline constexpr const char* CANVAS_TEXT = "#d8dce6";

} // namespace kvs
