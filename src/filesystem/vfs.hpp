#pragma once
// The virtual file system: one read-only index from a logical path to a loose file on disk or
// a member of a pk3 (ZIP) archive. Roots are mounted in order at start-up; afterwards any
// thread may read and list.
//
//   Vfs vfs;
//   if (auto mounted = vfs.mount(base / "basekr"); !mounted) { ... }
//   KR_TRY(auto bytes, vfs.read("maps/arena1.bsp"));
//   for (const auto& path : vfs.list_with_suffix(".bsp")) { ... }
//
// Logical paths: backslashes become "/", leading "/" are dropped, the text is lower-cased.
// Precedence, highest first: a later root over everything of earlier roots; within a root, its
// loose files over its pk3 members; among a root's pk3 files, the one whose name sorts later
// in byte order (pak1.pk3 over pak0.pk3, so a patch archive replaces the base copies). Archives
// are read once at mount, in byte order of their names, and kept in memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace kr::filesystem {

// The logical path of `path`: "\" becomes "/", leading "/" are removed, then full Unicode
// lower-casing. Bytes that are not valid UTF-8 become U+FFFD first. Nothing else is cleaned.
std::string normalize_vfs_path(std::string_view path);

// A file on disk, read at each request.
struct VfsLoose {
    std::filesystem::path full_path;

    bool operator==(const VfsLoose&) const = default;
};

// A member of a mounted archive.
struct VfsPacked {
    std::string member_name;         // as stored: original case and separators
    std::size_t archive_index = 0;   // position in the mount order of archives
    std::uint64_t size = 0;          // uncompressed size recorded by the archive
    std::uint64_t member_index = 0;  // position in the archive's central directory

    bool operator==(const VfsPacked&) const = default;
};

using VfsEntry = std::variant<VfsLoose, VfsPacked>;

class ZipReader;

// One mounted archive: its path on disk and its whole contents, open for reading.
struct VfsArchive {
    std::filesystem::path path;
    std::unique_ptr<ZipReader> reader;  // owns the bytes

    VfsArchive(std::filesystem::path path, std::unique_ptr<ZipReader> reader);
    VfsArchive(VfsArchive&&) noexcept;
    VfsArchive& operator=(VfsArchive&&) noexcept;
    ~VfsArchive();
};

class Vfs {
public:
    // Folders nested deeper than this below a root are skipped with a warning.
    static constexpr int kMaxScanDepth = 16;

    Vfs();  // empty: no entries, no archives
    Vfs(Vfs&&) noexcept;
    Vfs& operator=(Vfs&&) noexcept;
    ~Vfs();

    // Adds one root: its loose tree, then its top-level pk3 files. An unreadable folder or a
    // top-level pk3 that is not a ZIP archive fails with Io or Archive; what was added before
    // the failure stays, so the caller should drop this Vfs. Not thread-safe: mount before
    // sharing.
    Result<void> mount(const std::filesystem::path& root);

    // A new copy of the file's bytes. Filesystem "file not found: {path}" when no root has
    // it; Archive or Io when the archive member cannot be read.
    Result<std::vector<std::uint8_t>> read(std::string_view path) const;

    // Logical paths starting with normalize_vfs_path(prefix), sorted by bytes.
    std::vector<std::string> list_with_prefix(std::string_view prefix) const;
    // Logical paths ending with the lower-cased suffix, sorted by bytes.
    std::vector<std::string> list_with_suffix(std::string_view suffix) const;

    // Where a path lives, or null.
    const VfsEntry* find(std::string_view path) const;
    std::size_t entry_count() const { return entries_.size(); }
    std::size_t archive_count() const { return archives_.size(); }
    const std::vector<VfsArchive>& archives() const { return archives_; }

private:
    // Adds the loose files below `folder`; `keys` collects the logical paths this root's loose
    // files provide.
    Result<void> scan_loose(const std::filesystem::path& root, const std::filesystem::path& folder, int depth,
                            std::unordered_set<std::string>& visited, std::unordered_set<std::string>& keys);
    Result<std::vector<std::uint8_t>> read_packed(std::string_view path, const VfsPacked& packed) const;

    std::unordered_map<std::string, VfsEntry> entries_;
    std::vector<VfsArchive> archives_;
    // Serialises every archive read: the ZIP readers are not thread-safe.
    std::unique_ptr<std::mutex> archive_lock_;
};

}  // namespace kr::filesystem
