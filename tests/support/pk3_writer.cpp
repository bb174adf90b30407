/*
 * Collects archive members in memory, turns them into ZIP bytes through libzip, and reads such
 * bytes back by hand to find where each member's data lies. The add functions only append to a
 * list; bytes() builds a fresh archive from it on each call, and write() saves that result. The
 * reading half walks from the end record to the central directory and then to each local header.
 * corrupt_member_data() relies on that walk to damage data without touching the headers.
 */
#include "support/pk3_writer.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kr::testsupport {

namespace {

// Turns a failed libzip call into an exception that carries the archive's own error text, so the
// archive must still be open here.
void check(bool ok, zip_t* archive, const char* what) {
    if (!ok) throw std::runtime_error(std::string("pk3 writer: ") + what + ": " + zip_strerror(archive));
}

// Little-endian, as ZIP stores its numbers: bytes 50 4B read as 0x4B50. Nothing is checked here,
// so the caller must make sure that both bytes exist.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(read_u16(bytes, at)) |
           (static_cast<std::uint32_t>(read_u16(bytes, at + 2)) << 16);
}

}  // namespace

Pk3Writer& Pk3Writer::add(std::string name, std::string_view data, Pk3Compression compression) {
    return add(std::move(name), std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
               compression);
}

Pk3Writer& Pk3Writer::add(std::string name, std::span<const std::uint8_t> data, Pk3Compression compression) {
    // The data is copied, so the caller's buffer may go away before bytes() is called.
    members_.push_back({std::move(name), {data.begin(), data.end()}, compression, false, false});
    return *this;
}

Pk3Writer& Pk3Writer::add_folder(std::string name) {
    if (name.empty() || name.back() != '/') name += '/';
    members_.push_back({std::move(name), {}, Pk3Compression::Stored, true, false});
    return *this;
}

Pk3Writer& Pk3Writer::add_encrypted(std::string name, std::string_view data) {
    members_.push_back({std::move(name), {data.begin(), data.end()}, Pk3Compression::Deflated, false, true});
    return *this;
}

std::vector<std::uint8_t> Pk3Writer::bytes() const {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target == nullptr) throw std::runtime_error("pk3 writer: cannot create a buffer");
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it.
        zip_source_free(target);
        throw std::runtime_error("pk3 writer: cannot open a buffer");
    }
    zip_source_keep(target);  // read back after zip_close
    for (const Member& member : members_) {
        zip_int64_t index;
        if (member.folder) {
            index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
            check(index >= 0, archive, "zip_dir_add");
            continue;
        }
        // libzip copies nothing here: the data must live until zip_close, which it does.
        zip_source_t* data = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
        check(data != nullptr, archive, "zip_source_buffer");
        index = zip_file_add(archive, member.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        // zip_file_add takes over the source only on success, so it has to be freed before check()
        // throws.
        if (index < 0) zip_source_free(data);
        check(index >= 0, archive, "zip_file_add");
        const auto uindex = static_cast<zip_uint64_t>(index);
        const zip_int32_t method =
            member.compression == Pk3Compression::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        check(zip_set_file_compression(archive, uindex, method, 0) == 0, archive, "compression");
        if (member.encrypted) {
            check(zip_file_set_encryption(archive, uindex, ZIP_EM_AES_256, "secret") == 0, archive,
                  "encryption");
        }
    }
    // Compression and encryption happen here, when libzip reads the member buffers; success also
    // frees the archive handle.
    check(zip_close(archive) == 0, archive, "zip_close");

    std::vector<std::uint8_t> out;
    zip_stat_t stat;
    if (zip_source_stat(target, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0 &&
        zip_source_open(target) == 0) {
        out.resize(stat.size);
        const zip_int64_t got = zip_source_read(target, out.data(), out.size());
        zip_source_close(target);
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    // Gives back the reference taken by zip_source_keep.
    zip_source_free(target);
    if (out.empty()) {
        // libzip writes nothing for an archive without members: give the bare end record.
        out.assign(22, 0);
        // The end record's signature. The zeros after it state no entries, a directory of size 0
        // and no trailing comment.
        out[0] = 'P', out[1] = 'K', out[2] = 5, out[3] = 6;
    }
    return out;
}

void Pk3Writer::write(const std::filesystem::path& path) const {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    // The archive is built before the file is opened, so a libzip error does not truncate an
    // existing file.
    const std::vector<std::uint8_t> data = bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("pk3 writer: cannot write " + path.string());
}

std::vector<Pk3MemberLocation> pk3_member_locations(std::span<const std::uint8_t> archive) {
    std::vector<Pk3MemberLocation> out;
    if (archive.size() < 22) return out;
    // The end record takes 22 bytes plus an optional comment, so the search starts at the last
    // place it fits and steps back. In a 100-byte archive it starts at 78; reaching 0 without a
    // match gives an empty list.
    std::size_t end = archive.size() - 22;
    while (read_u32(archive, end) != 0x06054b50) {
        if (end == 0) return out;
        --end;
    }
    // Offset 10 holds the total number of entries and offset 16 the start of the central
    // directory.
    const std::uint16_t count = read_u16(archive, end + 10);
    std::size_t at = read_u32(archive, end + 16);
    // Each directory entry has 46 fixed bytes; a wrong signature or a truncated entry ends the
    // walk with the members found so far.
    for (std::uint16_t i = 0; i < count && at + 46 <= archive.size(); ++i) {
        if (read_u32(archive, at) != 0x02014b50) break;
        Pk3MemberLocation location;
        location.method = read_u16(archive, at + 10);
        location.compressed_size = read_u32(archive, at + 20);
        location.size = read_u32(archive, at + 24);
        const std::uint16_t name_length = read_u16(archive, at + 28);
        // Name, extra field and comment follow the fixed part. A 10-byte name with neither of the
        // others puts the next entry 56 bytes further on.
        const std::size_t header_length =
            name_length + read_u16(archive, at + 30) + read_u16(archive, at + 32);
        const std::size_t local = read_u32(archive, at + 42);
        location.name.assign(reinterpret_cast<const char*>(archive.data() + at + 46), name_length);
        if (local + 30 <= archive.size()) {
            // The local header has its own name and extra lengths, and its extra field may differ
            // from the central one, so the data offset must come from here. With the header at 0,
            // a 10-byte name and no extra field, data starts at 40.
            location.data_offset = local + 30 + read_u16(archive, local + 26) + read_u16(archive, local + 28);
        }
        out.push_back(std::move(location));
        at += 46 + header_length;
    }
    return out;
}

std::optional<Pk3MemberLocation> find_pk3_member(std::span<const std::uint8_t> archive,
                                                 std::string_view name) {
    for (auto& location : pk3_member_locations(archive)) {
        // With duplicate names the first in directory order wins.
        if (location.name == name) return location;
    }
    return std::nullopt;
}

bool corrupt_member_data(std::vector<std::uint8_t>& archive, std::string_view name) {
    const auto location = find_pk3_member(archive, name);
    if (!location || location->compressed_size == 0 || location->data_offset >= archive.size()) return false;
    // XOR with 0xFF is sure to change the byte, and a second call on the same member restores it.
    archive[location->data_offset] ^= 0xFF;
    return true;
}

}  // namespace kr::testsupport
