#include "common/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kr::common {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
    // The system would read a path with a NUL byte as a shorter one: some other file.
    if (path.native().find('\0') != std::string::npos) return EngineError::io_os(EINVAL);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return EngineError::io_os(errno);
    RegularFile file{UniqueFd{fd}};
    struct stat st;
    if (::fstat(fd, &st) != 0) return EngineError::io_os(errno);
    if (S_ISDIR(st.st_mode)) return EngineError::io_os(EISDIR);
    if (!S_ISREG(st.st_mode)) return EngineError::io_message("not a regular file");
    file.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return file;
}

namespace {

// The rest of `file` into `out` (its storage reused), at most `max_bytes` + 1 bytes.
Result<void> read_into(const RegularFile& file, std::vector<std::uint8_t>& out, std::uint64_t max_bytes) {
    const int fd = file.fd.get();
    const std::uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
    // Only bytes past the buffer's current size are cleared before the read overwrites them.
    out.resize(static_cast<std::size_t>(std::min(file.size, limit)));
    std::size_t filled = 0;
    while (filled < limit) {
        // Past the size found at opening (a file growing meanwhile), append in small slices.
        std::uint8_t slice[1 << 14];
        const bool inside = filled < out.size();
        std::uint8_t* into = inside ? out.data() + filled : slice;
        const std::size_t want =
            inside ? out.size() - filled
                   : static_cast<std::size_t>(std::min<std::uint64_t>(sizeof slice, limit - filled));
        const ssize_t got = ::read(fd, into, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return EngineError::io_os(errno);
        }
        if (got == 0) break;
        if (!inside) out.insert(out.end(), slice, slice + got);
        filled += static_cast<std::size_t>(got);
    }
    out.resize(filled);
    return kr::ok();
}

}  // namespace

Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path) {
    std::vector<std::uint8_t> out;
    KR_TRYV(read_regular_file_into(path, out));
    return out;
}

Result<void> read_regular_file_into(const std::filesystem::path& path, std::vector<std::uint8_t>& out) {
    auto opened = open_regular_file(path);
    if (!opened) {
        out.clear();
        return opened.error();
    }
    return read_into(opened.value(), out, UINT64_MAX);
}

Result<std::vector<std::uint8_t>> read_to_end(const RegularFile& file, std::uint64_t max_bytes) {
    std::vector<std::uint8_t> out;
    KR_TRYV(read_into(file, out, max_bytes));
    return out;
}

}  // namespace kr::common
