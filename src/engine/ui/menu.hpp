#pragma once
// The menu's behaviour: the Menu record (app/menu.hpp) answers keys, the pointer and the wheel
// (ui/menu.cpp) and draws itself into the 2-D layer (ui/menu_draw.cpp). It reads and writes
// cvars and its own fields only; windows, levels, music and downloads are the App's, reached
// through the MenuAction it returns.
//
//   MenuAction a = menu.handle_key(menu_key_for(key.code), cvars);   // a fresh press
//   menu.hover(x, y, width, height);                                  // a pointer move
//   menu.draw(layer, cvars, width, height);                           // once a frame, last
//
// Geometry: rows are max(W/2, 320) wide, centred, 36 high, from H/4 + 88 down; the map list
// shows 14 maps below its BACK row, the music page 12 tracks, the download page 12 entries.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/app/menu.hpp"

namespace kr::engine {

// The menu key of a physical key code ("KeyS", "ArrowUp", "NumpadEnter", ...); Other for the rest.
MenuKey menu_key_for(std::string_view code);

// Wheel lines as whole rows: rounded half away from zero, saturating; not a number gives 0.
std::int64_t wheel_rows(float lines);
// The map list's scroll after `rows` of wheel (positive scrolls up): never below 0, nor past
// the last 14 of `maps` (0 with fewer).
std::size_t scroll_map_list(std::size_t scroll, std::int64_t rows, std::size_t maps);

// A value row's cvar as a float; `fallback` when it is missing or not finite.
float menu_cvar_value(const common::CvarRegistry& cvars, std::string_view name, float fallback);

// A map path as its row shows it: "maps/X.bsp" as X, another "….bsp" without ".bsp", anything
// else whole (case-sensitive).
std::string_view map_label(std::string_view path);
// `text` when it is at most `limit` bytes, else its first `keep` bytes (moved back to a character
// boundary) and "...".
std::string cut_label(std::string_view text, std::size_t limit, std::size_t keep);
// A track's row name: its file name, "?" without one or when it is not UTF-8, cut past 40 bytes.
std::string track_label(const std::filesystem::path& track);

}  // namespace kr::engine
