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

struct DemoRecord {
    std::uint32_t elapsed_ms = 0;
    std::vector<std::uint8_t> payload;

    bool operator==(const DemoRecord&) const = default;
};

// The records of a demo held in memory. A truncated last record is dropped with a warning;
// trailing bytes shorter than a record header are ignored. Errors are the fallback reason.
Result<std::vector<DemoRecord>, std::string> parse_demo(const std::string& path, std::span<const std::uint8_t> bytes);
Result<std::vector<DemoRecord>, std::string> read_demo_file(const std::filesystem::path& path);

// Writes a demo while a client receives snapshots. Bytes are buffered (8 KiB); finish()
// writes out the rest and reports a failed final write instead of losing it.
class DemoRecorder {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // Creates (or replaces) the file and buffers the header.
    static Result<std::unique_ptr<DemoRecorder>, std::string> create(const std::filesystem::path& path);
    ~DemoRecorder();
    DemoRecorder(const DemoRecorder&) = delete;
    DemoRecorder& operator=(const DemoRecorder&) = delete;

    // Appends one record stamped with the time since recording started. On a write error the
    // error text comes back and the recorder must be dropped.
    Result<void, std::string> write_record(std::span<const std::uint8_t> message);
    Result<void, std::string> write_record(std::span<const std::uint8_t> message, std::uint32_t elapsed_ms);
    // Flushes the buffer and closes the file.
    Result<void, std::string> finish();

    std::uint32_t elapsed_ms() const;
    const std::filesystem::path& path() const { return path_; }

private:
    DemoRecorder(std::filesystem::path path, std::FILE* file);
    Result<void, std::string> flush_buffer();

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::chrono::steady_clock::time_point started_;
};

// "\name\Player\rate\25000" (or the spectator form) plus "\team\red" / "\team\blue".
std::string userinfo(bool spectate, const std::optional<std::string>& team);

}  // namespace kr::net
