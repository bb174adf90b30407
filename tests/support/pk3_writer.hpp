#pragma once
// Builds pk3 (ZIP) archives in memory with libzip, for tests and benchmarks: stored and
// deflated members, folder entries, AES-encrypted members, and a helper that damages one
// member's data so its CRC check fails.
//
//   auto pk3 = Pk3Writer()
//                  .add("maps/a.bsp", "IBSP...")
//                  .add("scripts/x.shader", text, Pk3Compression::Stored)
//                  .add_folder("textures/")
//                  .bytes();
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kr::testsupport {

enum class Pk3Compression { Stored, Deflated };

class Pk3Writer {
public:
    // Members are written in the order they are added (the central-directory order).
    Pk3Writer& add(std::string name, std::string_view data,
                   Pk3Compression compression = Pk3Compression::Deflated);
    Pk3Writer& add(std::string name, std::span<const std::uint8_t> data,
                   Pk3Compression compression = Pk3Compression::Deflated);
    // A folder entry; a trailing "/" is added when missing.
    Pk3Writer& add_folder(std::string name);
    // An AES-256 encrypted member (password "secret").
    Pk3Writer& add_encrypted(std::string name, std::string_view data);

    // The whole archive. An archive with no members is the 22-byte end record alone.
    std::vector<std::uint8_t> bytes() const;
    // Writes bytes() to `path`, creating parent folders.
    void write(const std::filesystem::path& path) const;

private:
    struct Member {
        std::string name;
        std::vector<std::uint8_t> data;
        Pk3Compression compression = Pk3Compression::Deflated;
        bool folder = false;
        bool encrypted = false;
    };
    std::vector<Member> members_;
};

// Where a member's data sits inside an archive, read from its central directory and local header.
struct Pk3MemberLocation {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint64_t data_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
};

// Every member of a well-formed archive without ZIP64 records, in central-directory order.
std::vector<Pk3MemberLocation> pk3_member_locations(std::span<const std::uint8_t> archive);
std::optional<Pk3MemberLocation> find_pk3_member(std::span<const std::uint8_t> archive,
                                                 std::string_view name);

// Flips the bits of the member's first data byte (stored members then fail only their CRC).
// False when the member is absent or empty.
bool corrupt_member_data(std::vector<std::uint8_t>& archive, std::string_view name);

}  // namespace kr::testsupport
