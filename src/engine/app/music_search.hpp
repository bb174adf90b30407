#pragma once
// The music search: candidate tracks for the menu's music player and `music list`, from fixed
// folders, the user's folders and the folders named in s_musicpath.
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/app/paths.hpp"

namespace kr::engine {

inline constexpr std::size_t kMusicScanDepth = 4;

// Files with a track extension (flac, wav, ogg, oga, mp3) up to four folders below each root;
// sorted by path elements and without duplicates.
std::vector<std::filesystem::path> find_music_tracks(const std::vector<std::filesystem::path>& extra,
                                                     const EnvGetter& env = process_env);

// One step of the search: appends the tracks of `dir` and its sub-folders to `out`.
void scan_music_dir(const std::filesystem::path& dir, std::size_t depth, std::vector<std::filesystem::path>& out);

// s_musicpath's pieces: split at ';', trimmed, empty pieces dropped.
std::vector<std::filesystem::path> music_path_folders(std::string_view setting);

}  // namespace kr::engine
