#pragma once
// Opening outside files for reading. Only regular files are taken: a FIFO or a device could
// block the caller or never end, so they are refused before any read.
//
//   KR_TRY(auto file, open_regular_file(path));
//   ::read(file.fd.get(), buffer, file.size);
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.hpp"

namespace kr::common {

// An owned file descriptor, closed with the object.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;  // when opened
};

// Opens `path` read-only without blocking and checks what it is. Errors are the system's
// ("No such file or directory (os error 2)"), "Is a directory (os error 21)" for a folder and
// "not a regular file" for anything else that is not a plain file.
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// The whole of a regular file, opened as above; bytes appended while it is read are kept.
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path);

// The same into `out`, whose storage is reused: a loader reading many files in a row keeps one
// buffer instead of touching fresh memory for each. On failure `out` holds no file's bytes.
Result<void> read_regular_file_into(const std::filesystem::path& path, std::vector<std::uint8_t>& out);

// The rest of an opened file. Past `max_bytes` it stops after one byte more, so the caller can
// tell that a file grew beyond its limit while it was read.
Result<std::vector<std::uint8_t>> read_to_end(const RegularFile& file, std::uint64_t max_bytes = UINT64_MAX);

}  // namespace kr::common
