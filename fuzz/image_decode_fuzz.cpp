// Any bytes given to each of the three texture decoders must fail cleanly or decode within the
// size limits, never crash, hang or allocate without bound. Inputs whose header claims a big
// picture are skipped for that format: decoding 8192x8192 of padding takes most of a second
// and teaches the fuzzer nothing (the size limits have unit tests).
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/image.hpp"

namespace {

using kr::image::ImageFormat;

constexpr std::uint64_t kMaxFuzzPixels = 512 * 512;

std::uint64_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (b[at] << 8) | b[at + 1]; }
std::uint64_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}

// The pixel count the format's header claims, as far as a quick look can tell.
std::uint64_t claimed_pixels(std::span<const std::uint8_t> b, ImageFormat format) {
    switch (format) {
        case ImageFormat::Tga:
            if (b.size() < 18) return 0;
            return std::uint64_t(b[12] | (b[13] << 8)) * std::uint64_t(b[14] | (b[15] << 8));
        case ImageFormat::Png:
            if (b.size() < 24) return 0;
            return be32(b, 16) * be32(b, 20);
        case ImageFormat::Jpeg: {
            std::uint64_t largest = 0;
            for (std::size_t i = 0; i + 9 <= b.size(); ++i) {
                if (b[i] == 0xFF && b[i + 1] >= 0xC0 && b[i + 1] <= 0xC2) {
                    const std::uint64_t pixels = be16(b, i + 5) * be16(b, i + 7);
                    if (pixels > largest) largest = pixels;
                }
            }
            return largest;
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (auto format : {ImageFormat::Tga, ImageFormat::Jpeg, ImageFormat::Png}) {
        if (claimed_pixels(bytes, format) > kMaxFuzzPixels) continue;
        auto image = kr::image::decode_image(bytes, format);
        if (image &&
            image.value().pixels.size() != std::size_t{image.value().width} * image.value().height * 4) {
            __builtin_trap();
        }
    }
    return 0;
}
