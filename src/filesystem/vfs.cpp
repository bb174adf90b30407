/*
 * Builds one index of lower-cased logical paths and answers lookups, reads and listings from it.
 * Mounting walks a root's loose tree first, then its top-level pk3 files in name order, and
 * settles precedence as it writes, so a lookup finds just the winning copy. Lookups normalise
 * their path the same way as indexing does, which is what makes the two meet on one key. Loose
 * bytes come from disk at each read, packed ones from the shared readers under one mutex. Packed
 * entries point to archives by position, so archives_ must only be appended to.
 */
#include "filesystem/vfs.hpp"

#include <algorithm>
#include <system_error>

#include "common/file.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "filesystem/zip_reader.hpp"

namespace kr::filesystem {

namespace fs = std::filesystem;
using common::EngineError;

namespace {

constexpr const char* kLogTarget = "kr_filesystem";

// Lower-cases text from outside; bytes that are not UTF-8 become U+FFFD first.
std::string lower_text(std::string_view text) {
    if (common::is_valid_utf8(text)) return common::unicode_lower(text);
    return common::unicode_lower(
        common::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// "x.pk3" in any letter case, with at least one character before the dot.
bool has_pk3_extension(std::string_view name) {
    // Five is one character plus the four of ".pk3". The check also keeps size() - 4 from wrapping
    // around on shorter names.
    if (name.size() < 5) return false;
    return common::ascii_lower(name.substr(name.size() - 4)) == ".pk3";
}

// The index is an unordered map, so without this sort the order of a listing would be unspecified.
std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

std::string normalize_vfs_path(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    // Runs after the backslashes are replaced, so a mixed start such as "\\/maps" is stripped
    // whole. A path of slashes alone gives the empty key.
    const std::size_t start = text.find_first_not_of('/');
    return lower_text(start == std::string::npos ? std::string_view{} : std::string_view(text).substr(start));
}

VfsArchive::VfsArchive(fs::path path, std::unique_ptr<ZipReader> reader)
    : path(std::move(path)), reader(std::move(reader)) {}
// Defaulted here, where ZipReader is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
VfsArchive::VfsArchive(VfsArchive&&) noexcept = default;
VfsArchive& VfsArchive::operator=(VfsArchive&&) noexcept = default;
VfsArchive::~VfsArchive() = default;

// A std::mutex cannot be moved, so it is held by pointer to keep Vfs movable. A moved-from Vfs has
// no lock and must be assigned to before it reads again.
Vfs::Vfs() : archive_lock_(std::make_unique<std::mutex>()) {}
Vfs::Vfs(Vfs&&) noexcept = default;
Vfs& Vfs::operator=(Vfs&&) noexcept = default;
Vfs::~Vfs() = default;

Result<void> Vfs::mount(const fs::path& root) {
    KR_INFO(kLogTarget, "vfs: scanning {}", root.string());
    std::unordered_set<std::string> visited;
    std::unordered_set<std::string> root_loose;
    // The loose scan must finish first: root_loose has to be complete before archive members are
    // checked against it.
    KR_TRYV(scan_loose(root, root, 0, visited, root_loose));

    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return EngineError::io_os(ec.value());
    std::vector<fs::path> pk3_paths;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Only the name is tested here. A folder or FIFO called "x.pk3" gets through and is turned
        // away by read_regular_file below.
        if (has_pk3_extension(it->path().filename().native())) pk3_paths.push_back(it->path());
    }
    // An entry that failed to list ends the listing; it is ignored like any unreadable entry.
    std::sort(pk3_paths.begin(), pk3_paths.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });

    for (const fs::path& pk3_path : pk3_paths) {
        const std::string display = pk3_path.string();
        auto bytes = common::read_regular_file(pk3_path);
        if (!bytes) {
            KR_WARN(kLogTarget, "vfs: cannot read {}: {}", display, bytes.error());
            continue;
        }
        // An unreadable file was only skipped, but one that is not an archive ends the mount.
        // Opening it before any entry is added means no entry can point to an archive that failed.
        KR_TRY(auto reader, ZipReader::open(std::move(bytes).value(), display));
        // The position this archive will take when it is appended below. Skipped files use up no
        // index.
        const std::size_t archive_index = archives_.size();
        const std::vector<ZipMember> members = reader->members();
        for (const ZipMember& member : members) {
            std::string key = normalize_vfs_path(member.name);
            // The root's own loose files stay over its archives.
            if (root_loose.contains(key)) continue;
            VfsPacked packed{member.name, archive_index, member.size, member.index};
            // try_emplace is given a copy of packed, so the original is still whole for the
            // replacement below.
            const auto [at, added] = entries_.try_emplace(std::move(key), packed);
            if (added) continue;
            // Within one archive the first member of a name stays; a later archive of this root,
            // and any archive of a later root, replaces what came before.
            const auto* earlier = std::get_if<VfsPacked>(&at->second);
            // With pak0 at index 0 and pak1 at index 1, a shared name from pak1 sees 0 and
            // replaces it; a second copy inside pak1 sees 1 and is dropped. A loose file here
            // belongs to an earlier root, so it is replaced.
            if (!(earlier && earlier->archive_index == archive_index)) at->second = std::move(packed);
        }
        KR_DEBUG(kLogTarget, "vfs: loaded {} ({} entries)", display, members.size());
        archives_.emplace_back(pk3_path, std::move(reader));
    }
    return kr::ok();
}

Result<void> Vfs::scan_loose(const fs::path& root, const fs::path& folder, int depth,
                             std::unordered_set<std::string>& visited,
                             std::unordered_set<std::string>& keys) {
    // The root is depth 0, so files in a folder at depth 16 are still indexed and one at depth 17
    // is not opened.
    if (depth > kMaxScanDepth) {
        KR_WARN(kLogTarget, "vfs: scan profondeur >16 à {} — skip (cycle suspecté)", folder.string());
        return kr::ok();
    }
    std::error_code ec;
    // If the canonical path cannot be found, the given one is used; a folder that really cannot be
    // opened then fails at the listing below.
    fs::path canonical = fs::canonical(folder, ec);
    if (ec) canonical = folder;
    if (!visited.insert(canonical.native()).second) return kr::ok();

    fs::directory_iterator it(folder, ec);
    if (ec) return EngineError::io_os(ec.value());
    struct Listed {
        std::string name;
        fs::directory_entry entry;
    };
    std::vector<Listed> listing;
    for (; it != fs::directory_iterator(); it.increment(ec)) listing.push_back({it->path().filename(), *it});
    // A failed increment turns the iterator into the end iterator and the loop just stops, so the
    // error has to be checked afterwards.
    if (ec) return EngineError::io_os(ec.value());
    // Byte order of names, so names differing only in case resolve the same way everywhere.
    std::sort(listing.begin(), listing.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });

    const std::size_t root_length = root.native().size();
    for (const auto& [name, entry] : listing) {
        // symlink_status does not follow links, so a link to a folder is seen as a link and
        // skipped, which keeps the scan out of link cycles.
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) return EngineError::io_os(ec.value());
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            KR_TRYV(scan_loose(root, entry.path(), depth + 1, visited, keys));
            continue;
        }
        // FIFOs, sockets and devices are not data: a read of one would block forever.
        if (!fs::is_regular_file(status)) continue;
        const std::string& full = entry.path().native();
        // Top-level archives are left to mount; deeper ones are not indexed at all.
        if (has_pk3_extension(name)) continue;
        // The leading "/" left by the cut is dropped by the normalisation.
        std::string key = normalize_vfs_path(std::string_view(full).substr(root_length));
        // Replaces whatever an earlier root put under this key, and an earlier name of this root
        // that folds to the same key. The key is copied here because the next line moves it away.
        entries_.insert_or_assign(key, VfsLoose{entry.path()});
        keys.insert(std::move(key));
    }
    return kr::ok();
}

Result<std::vector<std::uint8_t>> Vfs::read(std::string_view path) const {
    const auto found = entries_.find(normalize_vfs_path(path));
    // The message quotes the path as the caller wrote it, not the normalised key.
    if (found == entries_.end()) return EngineError::filesystem(fmt::format("file not found: {}", path));
    if (const auto* loose = std::get_if<VfsLoose>(&found->second))
        return common::read_regular_file(loose->full_path);
    return read_packed(path, std::get<VfsPacked>(found->second));
}

Result<std::vector<std::uint8_t>> Vfs::read_packed(std::string_view, const VfsPacked& packed) const {
    // Held for the whole member read, so packed reads run one at a time while loose reads never
    // wait.
    std::lock_guard lock(*archive_lock_);
    const VfsArchive& archive = archives_.at(packed.archive_index);
    return archive.reader->read_member(packed.member_index, packed.size, archive.path.string(),
                                       packed.member_name);
}

// The pointer leads into the index: a later mount may change the entry behind it, and it dies with
// the Vfs.
const VfsEntry* Vfs::find(std::string_view path) const {
    const auto found = entries_.find(normalize_vfs_path(path));
    return found == entries_.end() ? nullptr : &found->second;
}

std::vector<std::string> Vfs::list_with_prefix(std::string_view prefix) const {
    const std::string wanted = normalize_vfs_path(prefix);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : entries_) {
        // A plain text match, not a folder match: "maps" also finds "maps2/x". An empty prefix
        // matches every key.
        if (key.starts_with(wanted)) keys.push_back(key);
    }
    return sorted(std::move(keys));
}

std::vector<std::string> Vfs::list_with_suffix(std::string_view suffix) const {
    // A leading "/" is kept, so "/a.wav" matches whole file names only and not "extra.wav".
    const std::string wanted = lower_text(suffix);
    std::vector<std::string> keys;
    for (const auto& [key, entry] : entries_) {
        if (key.ends_with(wanted)) keys.push_back(key);
    }
    return sorted(std::move(keys));
}

}  // namespace kr::filesystem
