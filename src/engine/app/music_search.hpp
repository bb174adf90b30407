#pragma once
// The music search: candidate tracks for the menu's music player and `music list`, from fixed
// folders, the user's folders and the folders named in s_musicpath. Links are followed, so the
// depth limit and an entry budget bound a walk that loops back into itself.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "engine/app/paths.hpp"

namespace kr::engine {

inline constexpr std::size_t kMusicScanDepth = 4;
// Folder entries one search reads at most.
inline constexpr std::size_t kMusicScanMaxEntries = 100000;

// One search's walk: entries read so far, and why it stopped early, if it did.
struct MusicScan {
    std::size_t max_entries = kMusicScanMaxEntries;
    const std::atomic<bool>* cancel = nullptr;  // set: the walk ends at its next entry
    std::size_t entries = 0;
    bool exhausted = false;  // max_entries were read and more were there
    bool cancelled = false;
};

// The roots in search order: "assets/music", "music", the user's folders from USERPROFILE and
// HOME, the "music" folder beside the config file, then `extra`. Reads the environment only.
std::vector<std::filesystem::path> music_search_roots(const std::vector<std::filesystem::path>& extra,
                                                      const EnvGetter& env = process_env);

// Files with a track extension (flac, wav, ogg, oga, mp3) up to four folders below each root;
// sorted by path elements and without duplicates. A walk that runs out of entries keeps what
// it found and logs INFO "music: recherche arrêtée après {} entrées".
std::vector<std::filesystem::path> walk_music_roots(const std::vector<std::filesystem::path>& roots,
                                                    MusicScan& scan);
std::vector<std::filesystem::path> find_music_tracks(const std::vector<std::filesystem::path>& extra,
                                                     const EnvGetter& env = process_env);

// One step of the search: appends the tracks of `dir` and its sub-folders to `out`.
void scan_music_dir(const std::filesystem::path& dir, std::size_t depth,
                    std::vector<std::filesystem::path>& out, MusicScan& scan);

// s_musicpath's pieces: split at ';', trimmed, empty pieces dropped.
std::vector<std::filesystem::path> music_path_folders(std::string_view setting);

}  // namespace kr::engine
