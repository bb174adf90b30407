#pragma once
// Writes small PNG, JPEG and TGA files in memory for image tests and benchmarks. PNG comes from
// stb_image_write, JPEG from libjpeg-turbo (so tests can ask for progressive, grey or CMYK
// files); TGA is written here so tests can choose every image type, depth, RLE packing, origin
// and truncation.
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
enum class JpegColours : std::uint8_t { Rgb, Grey, Cmyk };

struct JpegOptions {
    bool progressive = false;
    JpegColours colours = JpegColours::Rgb;  // Grey keeps the red channel; Cmyk stores 255 - RGB, K 0
};

// JPEG of the RGB channels (alpha dropped) at the given quality 1..100.
std::vector<std::uint8_t> write_jpeg(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba, int quality = 95,
                                     JpegOptions options = {});

enum class TgaKind : std::uint8_t { ColourMapped = 1, TrueColour = 2, Grey = 3 };

struct TgaOptions {
    bool rle = false;        // image type + 8 (run-length packets)
    bool bottom_up = false;  // rows stored bottom row first (origin bit clear)
    int bits = 32;           // true colour 15, 16, 24 or 32; grey 8 or 16 (with alpha);
                             // colour-mapped 8 or 16 (index)
    TgaKind kind = TgaKind::TrueColour;
    bool right_to_left = false;  // each row stored from its right end
    int map_bits = 24;           // colour-mapped: 15, 16, 24 or 32 bits per map entry
    int alpha_bits = -1;         // descriptor alpha bits; -1: 8 for 32-bit colours and 16-bit
                                 // grey, 1 for 16-bit colours, else 0 (of the map's entries
                                 // when colour-mapped)
};

// A TGA with an 18-byte header and no ID. 15/16-bit colours keep the top 5 bits of each channel
// and alpha >= 128 as the alpha bit; grey takes the red channel; a colour map holds the
// picture's distinct colours in order of first use.
std::vector<std::uint8_t> write_tga(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba, TgaOptions options = {});

// Just the 18-byte header of an uncompressed true-colour TGA, as a forged file would have it.
std::vector<std::uint8_t> tga_header(std::uint16_t width, std::uint16_t height, int bits = 32);

}  // namespace kr::testsupport
