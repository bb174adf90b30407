#pragma once
// Demo files (.krrdm): "KRRD", version 1, then records of (elapsed_ms u32, payload_len u32,
// payload) up to the end of the file; each payload is one received snapshot message.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace kr::net {

// Demo files are shared, so they are outside input: loading is bounded in every dimension.
inline constexpr std::uint64_t kMaxDemoBytes = std::uint64_t{512} << 20;
inline constexpr std::size_t kMaxDemoRecord = 16384;                  // the largest channel message
inline constexpr std::size_t kMaxDemoRecords = std::size_t{1} << 20;  // about 14 h at 20 Hz

struct DemoRecord {
    std::uint32_t elapsed_ms = 0;
    std::span<const std::uint8_t> payload;  // inside the demo's bytes
};

// A demo held in memory: the file's bytes once, and the records as views into them, so
// loading copies nothing and copies of a demo share the bytes.
struct LoadedDemo {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    std::vector<DemoRecord> records;
};

// The records of a demo. A truncated record, one longer than kMaxDemoRecord, or the records
// past kMaxDemoRecords end loading with a warning and keep what came before; trailing bytes
// shorter than a record header are ignored. Errors are the fallback reason.
Result<LoadedDemo, std::string> parse_demo(const std::string& path, std::vector<std::uint8_t> bytes);
// Reads a regular file only, opened without blocking, at most kMaxDemoBytes.
Result<LoadedDemo, std::string> read_demo_file(const std::filesystem::path& path);

// Writes a demo while a client receives snapshots. Bytes are buffered (8 KiB); finish()
// writes out the rest and reports a failed final write instead of losing it. A record that
// would take the file past kMaxDemoBytes is refused like a write error, so every recording
// stays playable.
class DemoRecorder {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // Creates (or replaces) the file and buffers the header. `max_bytes` bounds the file.
    static Result<std::unique_ptr<DemoRecorder>, std::string> create(const std::filesystem::path& path,
                                                                     std::uint64_t max_bytes = kMaxDemoBytes);
    ~DemoRecorder();
    DemoRecorder(const DemoRecorder&) = delete;
    DemoRecorder& operator=(const DemoRecorder&) = delete;

    // Appends one record stamped with the time since recording started. On a write error the
    // error text comes back, the file is closed, and the recorder must be dropped.
    Result<void, std::string> write_record(std::span<const std::uint8_t> message);
    Result<void, std::string> write_record(std::span<const std::uint8_t> message, std::uint32_t elapsed_ms);
    // Flushes the buffer and closes the file.
    Result<void, std::string> finish();

    std::uint32_t elapsed_ms() const;
    const std::filesystem::path& path() const { return path_; }

private:
    DemoRecorder(std::filesystem::path path, std::FILE* file, std::uint64_t max_bytes);
    Result<void, std::string> flush_buffer();

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t size_ = 0;  // bytes of the file, written and buffered
    std::uint64_t max_bytes_ = kMaxDemoBytes;
    std::chrono::steady_clock::time_point started_;
};

// "\name\Player\rate\25000" (or the spectator form) plus "\team\red" / "\team\blue".
std::string userinfo(bool spectate, const std::optional<std::string>& team);

}  // namespace kr::net
