#include "image/image.hpp"

#include <climits>
#include <cstring>
#include <string>

#include <fmt/format.h>

// The one stb_image implementation of the program. Only the three texture formats are built,
// and our own code calls each format's loader directly, so the hint picks the decoder.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_MAX_DIMENSIONS 8192
#include <stb_image.h>

namespace kr::image {

static_assert(STBI_MAX_DIMENSIONS == kMaxImageSide);

namespace {

common::EngineError decode_failed(std::string_view reason) {
    return common::EngineError::parse(fmt::format("image decode failed: {}", reason));
}

// stb's own reason for the last failure on this thread, or `fallback`.
std::string stb_reason(std::string_view fallback) {
    const char* reason = stbi_failure_reason();
    return reason != nullptr && reason[0] != '\0' ? std::string(reason) : std::string(fallback);
}

std::string_view format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Tga:
            return "TGA";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Png:
            return "PNG";
    }
    return "?";
}

int read_info(stbi__context* context, ImageFormat format, int* width, int* height, int* channels) {
    switch (format) {
        case ImageFormat::Tga:
            return stbi__tga_info(context, width, height, channels);
        case ImageFormat::Jpeg:
            return stbi__jpeg_info(context, width, height, channels);
        case ImageFormat::Png:
            return stbi__png_info(context, width, height, channels);
    }
    return 0;
}

void* read_pixels(stbi__context* context, ImageFormat format, int* width, int* height,
                  stbi__result_info* info) {
    int channels = 0;
    switch (format) {
        case ImageFormat::Tga:
            return stbi__tga_load(context, width, height, &channels, 4, info);
        case ImageFormat::Jpeg:
            return stbi__jpeg_load(context, width, height, &channels, 4, info);
        case ImageFormat::Png:
            return stbi__png_load(context, width, height, &channels, 4, info);
    }
    return nullptr;
}

std::uint32_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8);
}

// stb fills missing pixel bytes of an uncompressed TGA with zeros instead of failing, so the
// length the header implies is checked first. (RLE data has no length to check up front.)
std::optional<std::string> tga_truncation(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kHeader = 18;
    if (bytes.size() < kHeader) return fmt::format("truncated TGA header ({} bytes)", bytes.size());
    const std::uint32_t id_length = bytes[0];
    const std::uint32_t colormap_type = bytes[1];
    const std::uint32_t image_type = bytes[2];
    if (image_type != 1 && image_type != 2 && image_type != 3) return std::nullopt;
    const std::uint32_t colormap_length = le16(bytes, 5);
    const std::uint32_t colormap_bits = bytes[7];
    const std::uint64_t width = le16(bytes, 12);
    const std::uint64_t height = le16(bytes, 14);
    const std::uint32_t pixel_bits = bytes[16];
    std::uint64_t needed = kHeader + id_length;
    if (colormap_type != 0) needed += std::uint64_t{colormap_length} * ((colormap_bits + 7) / 8);
    needed += width * height * ((pixel_bits + 7) / 8);
    if (needed <= bytes.size()) return std::nullopt;
    return fmt::format("truncated TGA: {} bytes for {}x{} at {} bits, header needs {}", bytes.size(), width,
                       height, pixel_bits, needed);
}

}  // namespace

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
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return decode_failed(fmt::format("file of {} bytes is too large", bytes.size()));
    }
    const int length = static_cast<int>(bytes.size());
    stbi__g_failure_reason = nullptr;

    // Header first: nothing is allocated for an image we would refuse.
    stbi__context context;
    stbi__start_mem(&context, bytes.data(), length);
    int width = 0;
    int height = 0;
    int channels = 0;
    if (read_info(&context, format, &width, &height, &channels) == 0) {
        return decode_failed(stb_reason(fmt::format("not a {} image", format_name(format))));
    }
    if (width <= 0 || height <= 0) return decode_failed(fmt::format("bad size {}x{}", width, height));
    const std::uint64_t pixel_bytes = std::uint64_t(width) * std::uint64_t(height) * 4;
    if (std::uint64_t(width) > kMaxImageSide || std::uint64_t(height) > kMaxImageSide ||
        pixel_bytes > kMaxImageBytes) {
        return decode_failed(fmt::format("image too large: {}x{} (at most {} per side and {} MiB)", width,
                                         height, kMaxImageSide, kMaxImageBytes >> 20));
    }
    if (format == ImageFormat::Tga) {
        if (auto truncated = tga_truncation(bytes)) return decode_failed(*truncated);
    }

    stbi__start_mem(&context, bytes.data(), length);
    stbi__result_info info;
    std::memset(&info, 0, sizeof info);
    info.bits_per_channel = 8;
    info.channel_order = STBI_ORDER_RGB;
    void* pixels = read_pixels(&context, format, &width, &height, &info);
    if (pixels == nullptr) return decode_failed(stb_reason("decoder failed"));
    if (info.bits_per_channel == 16) {
        pixels = stbi__convert_16_to_8(static_cast<stbi__uint16*>(pixels), width, height, 4);
        if (pixels == nullptr) return decode_failed(stb_reason("outofmem"));
    }

    DecodedImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    const auto* first = static_cast<const std::uint8_t*>(pixels);
    image.pixels.assign(first, first + std::uint64_t(width) * std::uint64_t(height) * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace kr::image
