#pragma once
// Texture images: TGA, JPEG and PNG files decoded to RGBA8, top row first, and the shared
// texture cache over the virtual file system (image_cache.hpp).
//
//   KR_TRY(auto image, decode_image(bytes, ImageFormat::Png));
//   ImageCache cache(vfs);
//   KR_TRY(auto wall, cache.load("textures/base/wall"));   // tries .tga, .jpg, .png
//
// The decoder is chosen by the caller's format hint (the file name's extension), never by
// sniffing the content. Sizes are checked from the header before any pixel memory is taken.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kr::image {

// A decoded texture: width x height pixels, 4 bytes each (R, G, B, A), rows from the top down.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const DecodedImage&) const = default;
};

enum class ImageFormat : std::uint8_t { Tga, Jpeg, Png };

// Larger images are refused before decoding: a forged header must not claim gigabytes.
inline constexpr std::uint32_t kMaxImageSide = 8192;
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{256} << 20;

// "tga", "jpg", "jpeg" or "png" in any ASCII letter case; anything else has no format.
std::optional<ImageFormat> image_format_from_extension(std::string_view extension);

// Decodes with the one decoder of `format` (libjpeg-turbo, libspng, our own TGA reader) straight
// into the result's pixels. Parse "image decode failed: {reason}" when the bytes are not a
// valid image of that format, are too large, or (uncompressed TGA) are shorter than the header
// says. Run-length TGA data that ends early leaves the missing pixels opaque black, and a JPEG
// that the library only warns about (cut short, extra bytes) keeps what it decoded.
Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format);

}  // namespace kr::image
