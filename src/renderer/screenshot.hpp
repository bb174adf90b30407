#pragma once
// Screenshot files: the window image of one frame as an uncompressed 32-bit TGA (blue, green,
// red, alpha; rows from the top; 0x28 descriptor). The capture itself runs inside
// Renderer::render; these are its pure and file-writing halves.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "gpu/gpu.hpp"

namespace kr::renderer {

// 4·width rounded up to a multiple of 256 (the copy-row rule of portable GPU back ends).
std::uint32_t screenshot_bytes_per_row(std::uint32_t width);

// The whole file from the staging buffer's rows. Rgba8 formats are swapped to B, G, R, A;
// every other format is copied as is. Fails when the image does not fit the TGA header or the
// staging data is too short.
Result<std::vector<std::uint8_t>> screenshot_tga(std::span<const std::uint8_t> staging, std::uint32_t width,
                                                 std::uint32_t height, std::uint32_t bytes_per_row,
                                                 gpu::TextureFormat format);

// Creates the folder chain, then writes the file (created or truncated). Errors are of the
// Renderer kind: "screenshot mkdir {}: {}" and "screenshot write {}: {}".
Result<void> write_screenshot_file(const std::filesystem::path& path, std::span<const std::uint8_t> file);

}  // namespace kr::renderer
