#pragma once
// The map downloader's catalogue and job state: one download at a time on a thread of its own,
// reported through one state behind a mutex that the frame polls.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kr::engine {

struct MapEntry {
    std::optional<std::uint64_t> expected_size;
    std::string id;
    std::string title;
    std::string url;
    std::optional<std::string> sha256;
    std::optional<std::string> author;
    std::optional<std::string> description;
};

// The built-in catalogue.
std::vector<MapEntry> default_catalog();

namespace map_dl {
struct Idle {};
struct Downloading {
    std::string id;
    std::uint64_t received = 0;
    std::uint64_t total = 0;  // 0 when no size is known
};
struct Verifying {
    std::string id;
};
struct Extracting {
    std::string id;
};
struct Done {
    std::string id;
    std::filesystem::path path;
};
struct Error {
    std::string id;
    std::string message;
};
}  // namespace map_dl
using MapDlState = std::variant<map_dl::Idle, map_dl::Downloading, map_dl::Verifying, map_dl::Extracting,
                                map_dl::Done, map_dl::Error>;

struct MapDlShared {
    std::mutex mutex;
    MapDlState state;
};

struct MapDownloader {
    std::filesystem::path dest_dir = "basekr";
    std::vector<MapEntry> entries;
    std::shared_ptr<MapDlShared> state = std::make_shared<MapDlShared>();

    MapDlState status() const {
        std::lock_guard lock(state->mutex);
        return state->state;
    }
};

}  // namespace kr::engine
