#include "support/image_writer.hpp"

#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace kr::testsupport {

namespace {

void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

void check_size(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    if (rgba.size() != std::size_t{width} * height * 4) throw std::invalid_argument("pixel count mismatch");
}

}  // namespace

std::vector<std::uint8_t> test_pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 37 + y * 11);
            p[1] = static_cast<std::uint8_t>(y * 53 + 7);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 29);
            p[3] = static_cast<std::uint8_t>(255 - x * 3 - y);
        }
    }
    return pixels;
}

std::vector<std::uint8_t> write_png(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba) {
    check_size(width, height, rgba);
    std::vector<std::uint8_t> out;
    stbi_write_png_to_func(append_bytes, &out, static_cast<int>(width), static_cast<int>(height), 4,
                           rgba.data(), static_cast<int>(width * 4));
    return out;
}

std::vector<std::uint8_t> write_jpeg(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba, int quality) {
    check_size(width, height, rgba);
    std::vector<std::uint8_t> out;
    stbi_write_jpg_to_func(append_bytes, &out, static_cast<int>(width), static_cast<int>(height), 4,
                           rgba.data(), quality);
    return out;
}

std::vector<std::uint8_t> tga_header(std::uint16_t width, std::uint16_t height, int bits) {
    std::vector<std::uint8_t> header(18, 0);
    header[2] = 2;  // uncompressed true colour
    header[12] = static_cast<std::uint8_t>(width & 0xFF);
    header[13] = static_cast<std::uint8_t>(width >> 8);
    header[14] = static_cast<std::uint8_t>(height & 0xFF);
    header[15] = static_cast<std::uint8_t>(height >> 8);
    header[16] = static_cast<std::uint8_t>(bits);
    header[17] = 0x20 | (bits == 32 ? 8 : 0);  // top-left origin, alpha bits
    return header;
}

std::vector<std::uint8_t> write_tga(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba, TgaOptions options) {
    check_size(width, height, rgba);
    if (options.bits != 24 && options.bits != 32) throw std::invalid_argument("TGA bits must be 24 or 32");
    std::vector<std::uint8_t> out =
        tga_header(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), options.bits);
    if (options.rle) out[2] = 10;
    if (options.bottom_up) out[17] &= static_cast<std::uint8_t>(~0x20);
    const std::size_t channels = options.bits / 8;

    // Pixels in file order, BGR(A).
    std::vector<std::uint8_t> stored;
    stored.reserve(std::size_t{width} * height * channels);
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint32_t y = options.bottom_up ? height - 1 - row : row;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
            stored.push_back(p[2]);
            stored.push_back(p[1]);
            stored.push_back(p[0]);
            if (channels == 4) stored.push_back(p[3]);
        }
    }
    if (!options.rle) {
        out.insert(out.end(), stored.begin(), stored.end());
        return out;
    }

    // Run-length packets: runs of equal pixels become repeat packets, the rest raw packets,
    // each at most 128 pixels.
    const std::size_t count = stored.size() / channels;
    auto same = [&](std::size_t a, std::size_t b) {
        for (std::size_t c = 0; c < channels; ++c) {
            if (stored[a * channels + c] != stored[b * channels + c]) return false;
        }
        return true;
    };
    std::size_t i = 0;
    while (i < count) {
        std::size_t run = 1;
        while (i + run < count && run < 128 && same(i, i + run)) ++run;
        if (run >= 2) {
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), stored.begin() + i * channels, stored.begin() + (i + 1) * channels);
            i += run;
            continue;
        }
        std::size_t raw = 1;
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) ++raw;
        out.push_back(static_cast<std::uint8_t>(raw - 1));
        out.insert(out.end(), stored.begin() + i * channels, stored.begin() + (i + raw) * channels);
        i += raw;
    }
    return out;
}

}  // namespace kr::testsupport
