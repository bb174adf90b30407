#pragma once
// One pk3 held in memory and kept open with libzip for the life of its mount. Not thread-safe:
// the Vfs serialises every call under its archive lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

struct zip;

namespace kr::filesystem {

// A member the reader can deliver: not a folder, not encrypted, a known compression method.
struct ZipMember {
    std::string name;  // as stored (libzip's UTF-8 view of it)
    std::uint64_t index = 0;
    std::uint64_t size = 0;  // recorded uncompressed size
};

class ZipReader {
public:
    // A member's buffer never starts larger than this, whatever the archive records.
    static constexpr std::uint64_t kMaxInitialReserve = 64ull << 20;

    // `display_path` names the archive in the Archive error "{path}: {reader text}".
    static Result<std::unique_ptr<ZipReader>> open(std::vector<std::uint8_t> bytes,
                                                   std::string_view display_path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Readable members in central-directory order; folders, empty names, encrypted members and
    // unsupported methods are left out. Only the first `max_entries` entries are looked at.
    std::vector<ZipMember> members(std::uint64_t max_entries = UINT64_MAX) const;

    // The whole inflated member, its CRC checked. Archive "{path}/{member}: {text}" when it
    // cannot be opened; Io with the reader's text when inflating fails, and Io when it yields
    // more than `recorded_size` bytes.
    Result<std::vector<std::uint8_t>> read_member(std::uint64_t index, std::uint64_t recorded_size,
                                                  std::string_view display_path,
                                                  std::string_view member_name) const;

    // At most the first `max_bytes` bytes of a member, inflating no further; no CRC check.
    // Errors as read_member's.
    Result<std::vector<std::uint8_t>> read_head(std::uint64_t index, std::size_t max_bytes,
                                                std::string_view display_path,
                                                std::string_view member_name) const;

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    ZipReader(std::vector<std::uint8_t> bytes, ::zip* archive);

    std::vector<std::uint8_t> bytes_;  // libzip reads straight from these
    ::zip* archive_;
};

}  // namespace kr::filesystem
