#pragma once
// The lists the menu starts with: the maps it offers and the map-download rows.
#include <string>
#include <utility>
#include <vector>

#include "engine/app/map_dl.hpp"
#include "filesystem/vfs.hpp"

namespace kr::engine {

// The built-in battle-royale level, offered whatever the file system holds.
inline constexpr const char* kBuiltinBrMap = "maps/br_reunion.bsp";

// Every .bsp under maps/ except the krdm12, krdm19 and krdm0 maps, plus the built-in level,
// sorted by bytes.
std::vector<std::string> menu_map_list(const filesystem::Vfs& vfs);

// (id, "title — credit") per catalogue entry, "?" for a missing credit.
std::vector<std::pair<std::string, std::string>> download_rows(const std::vector<MapEntry>& catalogue);

}  // namespace kr::engine
