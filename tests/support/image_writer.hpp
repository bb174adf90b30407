#pragma once
// Writes small PNG, JPEG and TGA files in memory for image tests and benchmarks. PNG and JPEG
// come from stb_image_write; TGA is written here so tests can choose RLE packing, bottom-up row
// order and truncation.
//
//   auto pixels = test_pattern(8, 4);                 // RGBA8, top row first
//   auto png = write_png(8, 4, pixels);
//   auto tga = write_tga(8, 4, pixels, {.rle = true, .bottom_up = true});
#include <cstdint>
#include <span>
#include <vector>

namespace kr::testsupport {

// A deterministic RGBA8 picture (every pixel differs from its neighbours), top row first.
std::vector<std::uint8_t> test_pattern(std::uint32_t width, std::uint32_t height);

std::vector<std::uint8_t> write_png(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba);
// Baseline JPEG of the RGB channels (alpha dropped) at the given quality 1..100.
std::vector<std::uint8_t> write_jpeg(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba, int quality = 95);

struct TgaOptions {
    bool rle = false;        // image type 10 (run-length packets) instead of 2
    bool bottom_up = false;  // rows stored bottom row first (origin bit clear)
    int bits = 32;           // 32 (BGRA) or 24 (BGR)
};

// A true-colour TGA with an 18-byte header and no ID or colour map.
std::vector<std::uint8_t> write_tga(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba, TgaOptions options = {});

// Just the 18-byte header of an uncompressed true-colour TGA, as a forged file would have it.
std::vector<std::uint8_t> tga_header(std::uint16_t width, std::uint16_t height, int bits = 32);

}  // namespace kr::testsupport
