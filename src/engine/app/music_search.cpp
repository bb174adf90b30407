/*
 * Collects music files by walking a list of root folders depth first. The roots come from fixed
 * names, the environment and the caller; one MusicScan then passes through the whole walk, so its
 * entry budget and stop flags apply across the roots together. The combined result is sorted and
 * stripped of repeats at the end.
 */
#include "engine/app/music_search.hpp"

#include <algorithm>
#include <system_error>

#include "common/log.hpp"
#include "common/text.hpp"

namespace kr::engine {
namespace {

constexpr const char* kTarget = "kr::app";

bool is_track_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot alone starts a hidden name, so ".ogg" has no extension, while ".intro.ogg"
    // does because the last dot counts. The name ".." needs its own test, as its last dot is at
    // index 1.
    if (dot == std::string::npos || dot == 0 || name == "..") return false;
    const std::string ext = name.substr(dot + 1);
    if (!common::is_valid_utf8(ext)) return false;
    const std::string lower = common::ascii_lower(ext);
    return lower == "flac" || lower == "wav" || lower == "ogg" || lower == "oga" || lower == "mp3";
}

}  // namespace

void scan_music_dir(const std::filesystem::path& dir, std::size_t depth,
                    std::vector<std::filesystem::path>& out, MusicScan& scan) {
    // A root has depth 0, so folders at depth 4 are still read and those at depth 5 are not.
    if (depth > kMusicScanDepth || scan.exhausted || scan.cancelled) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec || scan.exhausted || scan.cancelled) return;
        // Relaxed order is enough because the flag only asks the walk to stop and no other data is
        // read on the strength of it.
        if (scan.cancel && scan.cancel->load(std::memory_order_relaxed)) {
            scan.cancelled = true;
            return;
        }
        // Tested before counting, so a walk that ends exactly at the limit is not marked
        // exhausted; one more entry must turn up.
        if (scan.entries == scan.max_entries) {
            scan.exhausted = true;
            return;
        }
        ++scan.entries;
        const std::filesystem::path full = dir / it->path().filename();
        const std::string name = it->path().filename().string();
        std::error_code status_ec;
        const auto status = std::filesystem::status(full, status_ec);  // links followed
        // An entry whose status can't be read, such as a broken link, is skipped but has already
        // used up budget.
        if (status_ec) continue;
        if (std::filesystem::is_directory(status)) {
            // Only folders are skipped for a leading dot; hidden files with a track extension are
            // kept.
            if (common::is_valid_utf8(name) && !name.empty() && name.front() == '.') continue;
            scan_music_dir(full, depth + 1, out, scan);
        } else if (std::filesystem::is_regular_file(status)) {
            if (is_track_extension(name)) out.push_back(full);
        }
    }
}

std::vector<std::filesystem::path> music_search_roots(const std::vector<std::filesystem::path>& extra,
                                                      const EnvGetter& env) {
    std::vector<std::filesystem::path> roots{"assets/music", "music"};
    if (auto profile = env("USERPROFILE"); profile && common::is_valid_utf8(*profile)) {
        const std::filesystem::path u(*profile);
        roots.push_back(u / "Music");
        roots.push_back(u / "Downloads");
        roots.push_back(u / "OneDrive" / "Music");
        roots.push_back(u / "Desktop");
    }
    if (auto home = env("HOME"); home && common::is_valid_utf8(*home)) {
        const std::filesystem::path h(*home);
        roots.push_back(h / "Music");
        roots.push_back(h / "Downloads");
    }
    if (auto config = config_file_path(env); config && config->has_parent_path()) {
        roots.push_back(config->parent_path() / "music");
    }
    roots.insert(roots.end(), extra.begin(), extra.end());
    return roots;
}

std::vector<std::filesystem::path> walk_music_roots(const std::vector<std::filesystem::path>& roots,
                                                    MusicScan& scan) {
    std::vector<std::filesystem::path> tracks;
    // Once the scan is exhausted or cancelled, the calls for the remaining roots return at once.
    for (const auto& root : roots) scan_music_dir(root, 0, tracks, scan);
    if (scan.exhausted) KR_INFO(kTarget, "music: recherche arrêtée après {} entrées", scan.entries);
    // unique drops only neighbouring equals, so the sort must come first. Repeats arise when two
    // roots name the same folder, but a file reached through a link has a different path and
    // stays.
    std::sort(tracks.begin(), tracks.end());
    tracks.erase(std::unique(tracks.begin(), tracks.end()), tracks.end());
    return tracks;
}

std::vector<std::filesystem::path> find_music_tracks(const std::vector<std::filesystem::path>& extra,
                                                     const EnvGetter& env) {
    MusicScan scan;
    return walk_music_roots(music_search_roots(extra, env), scan);
}

std::vector<std::filesystem::path> music_path_folders(std::string_view setting) {
    std::vector<std::filesystem::path> out;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. For "a;b" the pieces begin at 0
    // and 2, then start becomes 4, past the size of 3.
    while (start <= setting.size()) {
        std::size_t end = setting.find(';', start);
        if (end == std::string_view::npos) end = setting.size();
        const std::string_view piece = common::trim_unicode(setting.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(std::string(piece));
        start = end + 1;
    }
    return out;
}

}  // namespace kr::engine
