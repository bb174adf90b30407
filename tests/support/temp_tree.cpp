/*
 * Creates throwaway folder trees and switches the process's working folder, with each change
 * undone by a destructor. The constructor gets a unique root from mkdtemp, and the making methods
 * resolve their names against it through path(). Most failures while building throw, whereas
 * clean-up takes error codes because a destructor must not let an exception out.
 */
#include "support/temp_tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kr::testsupport {

namespace fs = std::filesystem;

namespace {

void make_parent(const fs::path& path) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
}

// Gives back access to folders a test locked, so the tree can be removed.
void unlock_folders(const fs::path& folder) {
    std::error_code ec;
    // Comes before the listing, since a folder without read and search permission cannot be
    // walked.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Links to folders are not followed, which keeps permissions outside the tree unchanged.
        if (it->is_directory(ec) && !it->is_symlink(ec)) unlock_folders(it->path());
    }
}

}  // namespace

TempTree::TempTree() {
    std::string pattern = (fs::temp_directory_path() / "krforge-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("temp tree: mkdtemp failed");
    root_ = pattern;
}

TempTree::~TempTree() {
    unlock_folders(root_);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// `relative` must not start with "/": joining an absolute path discards the root.
fs::path TempTree::path(std::string_view relative) const { return root_ / fs::path(relative); }

fs::path TempTree::write(std::string_view relative, std::string_view contents) const {
    return write(relative,
                 std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
}

fs::path TempTree::write(std::string_view relative, std::span<const std::uint8_t> bytes) const {
    const fs::path full = path(relative);
    make_parent(full);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so it is reported here too.
    if (!out) throw std::runtime_error("temp tree: cannot write " + full.string());
    return full;
}

fs::path TempTree::make_dir(std::string_view relative) const {
    const fs::path full = path(relative);
    fs::create_directories(full);
    return full;
}

fs::path TempTree::make_symlink(std::string_view target, std::string_view relative) const {
    const fs::path full = path(relative);
    make_parent(full);
    fs::create_symlink(fs::path(target), full);
    return full;
}

bool TempTree::make_fifo(std::string_view relative) const {
    const fs::path full = path(relative);
    make_parent(full);
    return ::mkfifo(full.c_str(), 0600) == 0;
}

// The old folder is saved before the switch. Nested objects must end in reverse order for the
// first one to be restored last.
WorkingFolder::WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

}  // namespace kr::testsupport
