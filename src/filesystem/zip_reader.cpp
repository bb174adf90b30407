/*
 * Lists and inflates the members of a zip archive held in memory. ZipReader::open gives libzip a
 * view of the byte buffer, and the finished reader owns both buffer and archive handle. members
 * walks the directory and hands out entry indices with recorded sizes; read_head and read_member
 * take such an index back, open that entry and inflate it. Failing to open the archive or an entry
 * gives an archive error and failing to inflate gives an I/O error. The read methods are const,
 * yet they all work through the one shared libzip handle.
 */
#include "filesystem/zip_reader.hpp"

#include <zip.h>

#include <algorithm>

#include <fmt/format.h>

namespace kr::filesystem {

namespace {

using common::EngineError;

// Shorter than an end-of-central-directory record: libzip would take it for an empty archive.
constexpr std::size_t kMinZipSize = 22;

// The most that read_member adds to its buffer in one step, 1 MiB.
constexpr std::uint64_t kReadSlice = 1ull << 20;

// Turns a bare libzip code into text when there is no archive to ask. The text is copied into a
// string first because libzip's pointer is valid only until zip_error_fini.
std::string zip_code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

Result<ZipFile> open_member(::zip* archive, std::uint64_t index, std::string_view display_path,
                            std::string_view member_name) {
    // A null result needs no special care here, since unique_ptr does not call its deleter on
    // null. The reason for the failure is left in the archive, so it is read from there before any
    // other call can replace it.
    ZipFile file(zip_fopen_index(archive, index, 0));
    if (!file) {
        return EngineError::archive(
            fmt::format("{}/{}: {}", display_path, member_name, zip_strerror(archive)));
    }
    return file;
}

}  // namespace

ZipReader::ZipReader(std::vector<std::uint8_t> bytes, ::zip* archive)
    : bytes_(std::move(bytes)), archive_(archive) {}

// Closes the archive without writing anything back. This body runs before bytes_ is destroyed, so
// the buffer outlives the source that reads from it.
ZipReader::~ZipReader() { zip_discard(archive_); }

Result<std::unique_ptr<ZipReader>> ZipReader::open(std::vector<std::uint8_t> bytes,
                                                   std::string_view display_path) {
    // A buffer of 21 bytes is refused here with libzip's own "not a zip" text; one of 22 bytes
    // goes on to libzip, which makes its own checks.
    if (bytes.size() < kMinZipSize) {
        return EngineError::archive(fmt::format("{}: {}", display_path, zip_code_text(ZIP_ER_NOZIP)));
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the data: the vector stays the owner and must live as long as
    // the archive does.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return EngineError::archive(fmt::format("{}: {}", display_path, text));
    }
    ::zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        // A successful open takes the source over, but a failed one leaves it with the caller, so
        // it is freed on this path only.
        zip_source_free(source);
        return EngineError::archive(fmt::format("{}: {}", display_path, text));
    }
    zip_error_fini(&error);
    // The vector's heap block does not move with the vector, so the source stays valid.
    return std::unique_ptr<ZipReader>(new ZipReader(std::move(bytes), archive));
}

std::vector<ZipMember> ZipReader::members(std::uint64_t max_entries) const {
    std::vector<ZipMember> out;
    const zip_int64_t entries = zip_get_num_entries(archive_, 0);
    // A negative count is raised to 0 before the cast, as -1 would otherwise become a huge
    // unsigned number. With 4 entries and a limit of 2 the loop visits indices 0 and 1.
    const std::uint64_t count =
        std::min(static_cast<std::uint64_t>(std::max<zip_int64_t>(entries, 0)), max_entries);
    for (std::uint64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_, i, 0, &stat) != 0) continue;
        constexpr zip_uint64_t kNeeded =
            ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        // libzip flags which fields it could fill in; an entry lacking one of those used below is
        // skipped.
        if ((stat.valid & kNeeded) != kNeeded || stat.name == nullptr) continue;
        // Checked here rather than by opening each member: zip_fopen_index refuses exactly these.
        if (stat.encryption_method != ZIP_EM_NONE) continue;
        if (!zip_compression_method_supported(stat.comp_method, 0)) continue;
        std::string_view name = stat.name;
        // Folders are told by their trailing separator alone. The empty test comes first because
        // back() on an empty view is undefined.
        if (name.empty() || name.back() == '/' || name.back() == '\\') continue;
        // The index stored is the entry's place in the archive, not in this list, so skipped
        // entries leave gaps in it.
        out.push_back({std::string(name), i, stat.size});
    }
    return out;
}

Result<std::vector<std::uint8_t>> ZipReader::read_head(std::uint64_t index, std::size_t max_bytes,
                                                       std::string_view display_path,
                                                       std::string_view member_name) const {
    KR_TRY(const ZipFile file, open_member(archive_, index, display_path, member_name));
    // The whole of max_bytes is allocated before reading, so the caller's limit is also the memory
    // cost, even for a tiny member.
    std::vector<std::uint8_t> out(max_bytes);
    std::size_t filled = 0;
    // One zip_fread may deliver less than asked, so reading goes on until the buffer is full or a
    // 0 marks the end of the member.
    while (filled < max_bytes) {
        const zip_int64_t got = zip_fread(file.get(), out.data() + filled, max_bytes - filled);
        if (got < 0) return EngineError::io_message(zip_file_strerror(file.get()));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    out.resize(filled);
    return out;
}

Result<std::vector<std::uint8_t>> ZipReader::read_member(std::uint64_t index, std::uint64_t recorded_size,
                                                         std::string_view display_path,
                                                         std::string_view member_name) const {
    KR_TRY(const ZipFile file, open_member(archive_, index, display_path, member_name));
    // The recorded size is only a hint: a forged one must not reserve gigabytes up front, and
    // the buffer is filled a slice at a time so an unused reservation costs no memory.
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(std::min(recorded_size, kMaxInitialReserve)));
    std::size_t filled = 0;
    for (;;) {
        // The buffer grows only once it is full, so a short read just continues into the space
        // left. A member recorded as 2.5 MiB sees sizes of 1, 2 and 2.5 MiB and then the final
        // probe; one recorded as 0 bytes goes straight to the probe.
        if (filled == out.size()) {
            if (filled >= recorded_size) {
                // Everything recorded has arrived; this last read reports the end, or the CRC.
                std::uint8_t probe;
                const zip_int64_t extra = zip_fread(file.get(), &probe, 1);
                if (extra < 0) return EngineError::io_message(zip_file_strerror(file.get()));
                if (extra > 0) {
                    return EngineError::io_message(
                        fmt::format("{}/{}: more data than the recorded size of {} bytes", display_path,
                                    member_name, recorded_size));
                }
                break;
            }
            // Past the reservation, resize grows the vector geometrically.
            out.resize(filled + static_cast<std::size_t>(std::min(recorded_size - filled, kReadSlice)));
        }
        const zip_int64_t got = zip_fread(file.get(), out.data() + filled, out.size() - filled);
        if (got < 0) return EngineError::io_message(zip_file_strerror(file.get()));
        // The data ended before the recorded size; the resize below cuts the unfilled tail, so the
        // result holds just what was inflated.
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    out.resize(filled);
    return out;
}

}  // namespace kr::filesystem
