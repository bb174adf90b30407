#pragma once
// The map downloader's catalogue, job state and the downloader the App holds: one download at a
// time on a thread of its own, reported through one state behind a mutex that the frame polls.
// The transfer itself (the thread, HTTPS, the checks and the install) is net/map_download.hpp's;
// start and the destructor are defined there.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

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

// An id names a file in the destination folder, so it must be [a-z0-9_-]{1,32}.
bool valid_map_id(std::string_view id);

namespace map_dl {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Downloading {
    std::string id;
    std::uint64_t received = 0;
    std::uint64_t total = 0;  // 0 when no size is known
    bool operator==(const Downloading&) const = default;
};
struct Verifying {
    std::string id;
    bool operator==(const Verifying&) const = default;
};
struct Extracting {
    std::string id;
    bool operator==(const Extracting&) const = default;
};
struct Done {
    std::string id;
    std::filesystem::path path;
    bool operator==(const Done&) const = default;
};
struct Error {
    std::string id;
    std::string message;
    bool operator==(const Error&) const = default;
};
}  // namespace map_dl
using MapDlState = std::variant<map_dl::Idle, map_dl::Downloading, map_dl::Verifying, map_dl::Extracting,
                                map_dl::Done, map_dl::Error>;

// Downloading, Verifying or Extracting: a job holds the downloader.
bool map_dl_active(const MapDlState& state);

// The debug form: the variant's name, then its fields in order, texts quoted
// (`Downloading { id: "a", received: 3, total: 0 }`, `Idle`).
std::string to_debug_string(const MapDlState& state);

struct MapDlShared {
    std::mutex mutex;
    MapDlState state;
};

// How a transfer talks to the network. The defaults are the game's; tests shorten the time-outs
// and trust their own certificate authority.
struct MapDlSettings {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds timeout{60'000};
    // Certificate authorities to trust instead of the system's store.
    std::optional<std::filesystem::path> ca_file;
};

class MapDlTransfer;  // net/map_download.hpp: the running thread and its abort flag

class MapDownloader {
public:
    explicit MapDownloader(std::vector<MapEntry> entries = {}, std::filesystem::path dest_dir = "basekr",
                           MapDlSettings settings = {});
    // Aborts a running transfer and waits for its thread.
    ~MapDownloader();
    MapDownloader(const MapDownloader&) = delete;
    MapDownloader& operator=(const MapDownloader&) = delete;

    // Starts the download of the catalogue row `id` on its own thread; false when a job is
    // already running, the id is unknown or the thread cannot start (each logged).
    bool start(const std::string& id);

    MapDlState status() const {
        std::lock_guard lock(state->mutex);
        return state->state;
    }

    std::filesystem::path dest_dir;
    std::vector<MapEntry> entries;
    std::shared_ptr<MapDlShared> state = std::make_shared<MapDlShared>();
    MapDlSettings settings;

private:
    std::unique_ptr<MapDlTransfer> transfer_;
};

}  // namespace kr::engine

template <>
struct fmt::formatter<kr::engine::MapDlState> : fmt::formatter<std::string_view> {
    auto format(const kr::engine::MapDlState& state, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::engine::to_debug_string(state), ctx);
    }
};
