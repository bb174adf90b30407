/*
 * Turns the staging rows of a captured frame into the bytes of a TGA file and puts them on disk.
 * The caller sizes its rows with screenshot_bytes_per_row, gives the same stride to screenshot_tga
 * and passes the result to write_screenshot_file. No state is kept between calls, and failures
 * come back as Renderer errors in the Result.
 */
#include "renderer/screenshot.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kr::renderer {

namespace {

std::string os_error_text(int code) { return common::to_string(common::EngineError::io_os(code)); }

}  // namespace

// Counts 64-pixel blocks of 256 bytes, rounded up: width 70 gives (70 + 63) / 64 = 2 blocks, so
// 512 bytes. The 64-bit sum keeps width + 63 from wrapping.
std::uint32_t screenshot_bytes_per_row(std::uint32_t width) {
    return static_cast<std::uint32_t>((std::uint64_t{width} + 63) / 64 * 256);
}

Result<std::vector<std::uint8_t>> screenshot_tga(std::span<const std::uint8_t> staging, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t bytes_per_row,
                                                 gpu::TextureFormat format) {
    // The header holds 16-bit sizes: a larger image would give a file that lies about itself.
    if (width > 0xFFFF || height > 0xFFFF)
        return common::EngineError::renderer(
            fmt::format("screenshot {}×{}: trop grand pour un TGA", width, height));
    const std::uint64_t row = std::uint64_t{width} * 4;
    // The last row may lack its padding: 4×2 pixels at stride 256 need 256 + 16 = 272 bytes.
    // Height 0 must skip this test, since height - 1 would wrap; it yields a bare header.
    if (height > 0 &&
        (bytes_per_row < row || staging.size() < std::uint64_t{bytes_per_row} * (height - 1) + row))
        return common::EngineError::renderer(
            fmt::format("screenshot: données de capture trop courtes ({} octets)", staging.size()));

    std::vector<std::uint8_t> file(18, 0);
    file[2] = 2;  // uncompressed true colour
    // Sizes go low byte first: 1366 is stored as 86, 5.
    file[12] = static_cast<std::uint8_t>(width & 0xFF);
    file[13] = static_cast<std::uint8_t>(width >> 8);
    file[14] = static_cast<std::uint8_t>(height & 0xFF);
    file[15] = static_cast<std::uint8_t>(height >> 8);
    file[16] = 32;
    file[17] = 0x28;  // 8 alpha bits, origin at the top left
    file.reserve(18 + row * height);
    const bool swap =
        format == gpu::TextureFormat::Rgba8Unorm || format == gpu::TextureFormat::Rgba8UnormSrgb;
    for (std::uint32_t y = 0; y < height; ++y) {
        // The source advances by the stride but only row bytes are copied, which drops the
        // padding.
        const std::uint8_t* src = staging.data() + std::size_t{y} * bytes_per_row;
        if (!swap) {
            file.insert(file.end(), src, src + row);
            continue;
        }
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = src + std::size_t{x} * 4;
            file.insert(file.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    return file;
}

Result<void> write_screenshot_file(const std::filesystem::path& path, std::span<const std::uint8_t> file) {
    const std::filesystem::path parent = path.parent_path();
    // A bare file name has an empty parent and needs no folder.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return common::EngineError::renderer(
                fmt::format("screenshot mkdir {}: {}", parent.string(), os_error_text(ec.value())));
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return common::EngineError::renderer(
            fmt::format("screenshot write {}: {}", path.string(), os_error_text(errno)));
    const std::size_t written = std::fwrite(file.data(), 1, file.size(), out);
    // Saved now because fclose may change errno.
    const int write_errno = errno;
    // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
    const bool closed = std::fclose(out) == 0;
    if (written != file.size() || !closed)
        return common::EngineError::renderer(
            fmt::format("screenshot write {}: {}", path.string(),
                        os_error_text(written != file.size() ? write_errno : errno)));
    return kr::ok();
}

}  // namespace kr::renderer
