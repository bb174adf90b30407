#pragma once
// A fresh folder under the system temp folder, removed with everything in it when the
// TempTree goes away. Paths given to it are relative to its root, "/"-separated; parent
// folders are created as needed.
//
//   TempTree tree;
//   tree.write("basekr/maps/a.bsp", "IBSP");
//   tree.make_dir("basekr/empty");
//   vfs.mount(tree.path("basekr"));
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace kr::testsupport {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view relative) const;

    // Each returns the full path of what it made.
    std::filesystem::path write(std::string_view relative, std::string_view contents) const;
    std::filesystem::path write(std::string_view relative, std::span<const std::uint8_t> bytes) const;
    std::filesystem::path make_dir(std::string_view relative) const;
    // A symbolic link at `relative` whose target text is `target` (relative targets resolve
    // from the link's folder).
    std::filesystem::path make_symlink(std::string_view target, std::string_view relative) const;
    // A named pipe; false where the system refuses one (then skip the test).
    bool make_fifo(std::string_view relative) const;

private:
    std::filesystem::path root_;
};

// Makes `folder` the process's working folder until it goes, then puts the previous one back.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace kr::testsupport
