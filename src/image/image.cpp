/*
 * Maps a file extension to an image format and hands the bytes to the decoder for that format. The
 * internal helpers build the common error value, refuse sizes out of range and allocate the RGBA8
 * result.
 */
#include "image/image.hpp"

#include <string>

#include <fmt/format.h>

#include "image/internal/decoders.hpp"

namespace kr::image {

namespace internal {

common::EngineError decode_failed(std::string_view reason) {
    return common::EngineError::parse(fmt::format("image decode failed: {}", reason));
}

std::optional<common::EngineError> refuse_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return decode_failed(fmt::format("bad size {}x{}", width, height));
    // The sides are tested first, so the product cannot overflow. An image of 8192x8192 takes
    // exactly 256 MiB and is still accepted.
    if (width > kMaxImageSide || height > kMaxImageSide || width * height * 4 > kMaxImageBytes) {
        return decode_failed(fmt::format("image too large: {}x{} (at most {} per side and {} MiB)", width,
                                         height, kMaxImageSide, kMaxImageBytes >> 20));
    }
    return std::nullopt;
}

DecodedImage sized_image(std::uint32_t width, std::uint32_t height) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    // Widening the width first keeps the product out of 32-bit arithmetic. The pixels start at
    // zero, and no limit is checked here, so refuse_size has to come before.
    image.pixels.resize(std::size_t{width} * height * 4);
    return image;
}

}  // namespace internal

std::optional<ImageFormat> image_format_from_extension(std::string_view extension) {
    std::string lower(extension);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "tga") return ImageFormat::Tga;
    if (lower == "jpg" || lower == "jpeg") return ImageFormat::Jpeg;
    if (lower == "png") return ImageFormat::Png;
    return std::nullopt;
}

Result<DecodedImage> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format) {
    switch (format) {
        case ImageFormat::Tga:
            return internal::decode_tga(bytes);
        case ImageFormat::Jpeg:
            return internal::decode_jpeg(bytes);
        case ImageFormat::Png:
            return internal::decode_png(bytes);
    }
    // Reached only by a value outside the three enumerators.
    return internal::decode_failed("unknown format");
}

}  // namespace kr::image
