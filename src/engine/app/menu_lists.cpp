/*
 * Builds the menu's map and download lists as fresh copies, keeping no state between calls.
 */
#include "engine/app/menu_lists.hpp"

#include <algorithm>
#include <string_view>

#include "common/text.hpp"

namespace kr::engine {

std::vector<std::string> menu_map_list(const filesystem::Vfs& vfs) {
    std::vector<std::string> maps;
    for (const auto& path : vfs.list_with_suffix(".bsp")) {
        if (!path.starts_with("maps/")) continue;
        const std::string lower = common::ascii_lower(path);
        // The first two names match anywhere in the path, so krdm19b goes too. The last must be
        // the whole file name, so krdm01 stays. Lowercasing makes these tests ignore case; the
        // listed path keeps its own.
        if (lower.find("krdm12") != std::string::npos || lower.find("krdm19") != std::string::npos ||
            lower.ends_with("/krdm0.bsp")) {
            continue;
        }
        maps.push_back(path);
    }
    // Added only when absent, so a mounted copy is not listed twice.
    if (std::find(maps.begin(), maps.end(), kBuiltinBrMap) == maps.end()) maps.emplace_back(kBuiltinBrMap);
    std::sort(maps.begin(), maps.end());
    return maps;
}

std::vector<std::pair<std::string, std::string>> download_rows(const std::vector<MapEntry>& catalogue) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(catalogue.size());
    for (const auto& entry : catalogue) {
        rows.emplace_back(entry.id, entry.title + " — " + entry.author.value_or("?"));
    }
    return rows;
}

}  // namespace kr::engine
