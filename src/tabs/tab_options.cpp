/*
 * Collects each tab's default settings section and hands them all to the configuration code,
 * ordered by settings place.
 */
#include "tabs/tab_options.h"

#include <algorithm>
#include <utility>

namespace kvs {

void register_default_sections()
{
    std::vector<std::pair<int, DefaultSection>> placed;
    for_each_tab([&](const TabRow& row, auto) {
        placed.push_back({row.settings_place, DefaultSection{QString::fromLatin1(row.tab_id), row.defaults}});
    });
    // Ascending by place instead of button order: cropper with 1 leads, encode_merge with 8 ends.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DefaultSection> ordered;
    ordered.reserve(placed.size());
    for (const auto& [place, section] : placed) {
        ordered.push_back(section);
    }
    set_default_sections(ordered);
}

} // namespace kvs
