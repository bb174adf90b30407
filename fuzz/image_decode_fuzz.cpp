// Any bytes given to each of the three texture decoders must fail cleanly or decode within the
// size limits, never crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (auto format :
         {kr::image::ImageFormat::Tga, kr::image::ImageFormat::Jpeg, kr::image::ImageFormat::Png}) {
        auto image = kr::image::decode_image(bytes, format);
        if (image &&
            image.value().pixels.size() != std::size_t{image.value().width} * image.value().height * 4) {
            __builtin_trap();
        }
    }
    return 0;
}
