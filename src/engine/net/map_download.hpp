#pragma once
// The map downloader's work (its records are app/map_dl.hpp's). MapDownloader::start hands a
// copy of the catalogue row to a thread of its own, which runs run_map_download:
//   - an HTTPS GET with libcurl, HTTPS only (redirects too, at most 5), certificates checked
//     against the system's store; the announced size and the body are capped at 100 MiB;
//   - every check in memory: the row's SHA-256 when it has one, the ZIP magic, the archive
//     itself and an IBSP map among its entries;
//   - only then the install: <id>.pk3.part in the destination folder, synced, renamed over
//     <id>.pk3. A failed job leaves nothing behind, since a truncated or map-less pk3 in
//     basekr would spoil the file system at the next start.
// Progress and the outcome go to the shared MapDlState only. The transfer stops when the
// downloader goes, which waits for the thread. main calls curl_global_init before any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "engine/app/map_dl.hpp"
#include "filesystem/zip_reader.hpp"

namespace kr::engine {

// Cap on the announced size and on the body.
inline constexpr std::uint64_t kMapDlCap = 104857600;
// A false Content-Length cannot reserve more than this up front.
inline constexpr std::size_t kMapDlMaxReserve = 16777216;
// The map search looks at no more archive entries than this.
inline constexpr std::uint64_t kMapDlMaxEntries = 65536;

// The running job's thread and the flag that aborts its transfer.
class MapDlTransfer {
public:
    MapDlTransfer() = default;
    // Sets the flag and joins the thread.
    ~MapDlTransfer();
    MapDlTransfer(const MapDlTransfer&) = delete;
    MapDlTransfer& operator=(const MapDlTransfer&) = delete;

    std::atomic<bool> abort{false};
    std::thread thread;
};

// What the thread gets: copies, so it never reads the downloader.
struct MapDlJob {
    MapEntry entry;
    std::filesystem::path dest_dir;
    std::shared_ptr<MapDlShared> state;
    MapDlSettings settings;
    const std::atomic<bool>* abort = nullptr;  // the transfer's, which outlives the thread
};

std::filesystem::path pk3_path(const std::filesystem::path& folder, std::string_view name);

// "mapdl-{id}" cut to the 15 bytes a thread name may hold.
std::string map_dl_thread_name(std::string_view id);

// The whole job, on the download thread: fetch, check, install; ends in Done or Error.
void run_map_download(const MapDlJob& job);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The checks before the archive is opened: the SHA-256 when `sha256` is given (ASCII case
// ignored), then the ZIP magic. The failure text otherwise.
Result<void, std::string> verify_body(std::span<const std::uint8_t> body,
                                      const std::optional<std::string>& sha256);

// Opens the body as a ZIP archive (its bytes move in; bytes() gives them back) and requires an
// entry named *.bsp (any case) that starts with "IBSP" among the first kMapDlMaxEntries.
// `display_name` names the archive in a parse error.
Result<std::unique_ptr<filesystem::ZipReader>, std::string> open_map_archive(std::vector<std::uint8_t> body,
                                                                             std::string_view display_name);

}  // namespace kr::engine
