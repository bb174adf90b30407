/*
 * Turns an RGBA8 picture held in memory into the bytes of an image file, and can generate such a
 * picture. Each writer first checks that the buffer matches the given size, because the code after
 * it indexes or hands on the pixels by width and height alone. PNG and JPEG encoding is left to
 * stb_image_write and TurboJPEG, whose output ends up in a vector. TGA is assembled by hand: a
 * header is made and patched, pixels are gathered in file order, a colour map is added if asked
 * for, and the pixels follow raw or as run-length packets.
 */
#include "support/image_writer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#include <turbojpeg.h>

namespace kr::testsupport {

namespace {

// Callback for stb_image_write, with the output vector passed through as the context pointer. It
// appends rather than assigns, so the result is right however many pieces the encoder delivers.
void append_bytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

void check_size(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    // Widening the width first makes the product a size_t. In 32-bit arithmetic 65536 x 65536
    // would wrap to 0 and an empty buffer would pass.
    if (rgba.size() != std::size_t{width} * height * 4) throw std::invalid_argument("pixel count mismatch");
}

}  // namespace

std::vector<std::uint8_t> test_pattern(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The casts keep each channel modulo 256; pixel (1, 0) is 37, 7, 29, 252. Red moves by
            // 37 from one column to the next, so write_tga finds no run inside a row of this
            // picture. Use a flatter picture to get repeat packets.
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
    // The 4 is the channel count and the last argument the row stride in bytes, so rows must be
    // packed without padding.
    stbi_write_png_to_func(append_bytes, &out, static_cast<int>(width), static_cast<int>(height), 4,
                           rgba.data(), static_cast<int>(width * 4));
    return out;
}

std::vector<std::uint8_t> write_jpeg(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba, int quality, JpegOptions options) {
    check_size(width, height, rgba);
    const std::size_t count = std::size_t{width} * height;
    std::vector<std::uint8_t> source;
    int format = TJPF_RGBA;
    // From quality 90 up, chroma keeps full resolution; below that it is halved in both
    // directions. This choice stands only for Rgb, as the grey and CMYK cases replace it.
    int subsampling = quality >= 90 ? TJSAMP_444 : TJSAMP_420;
    switch (options.colours) {
        case JpegColours::Rgb:
            source.assign(rgba.begin(), rgba.end());
            break;
        case JpegColours::Grey:
            for (std::size_t i = 0; i < count; ++i) source.push_back(rgba[i * 4]);
            format = TJPF_GRAY;
            subsampling = TJSAMP_GRAY;
            break;
        case JpegColours::Cmyk:
            for (std::size_t i = 0; i < count; ++i) {
                // Pure red (255, 0, 0) becomes C 0, M 255, Y 255, followed by K 0. All four bytes
                // are needed because TJPF_CMYK reads four per pixel.
                for (int c = 0; c < 3; ++c)
                    source.push_back(static_cast<std::uint8_t>(255 - rgba[i * 4 + c]));
                source.push_back(0);
            }
            format = TJPF_CMYK;
            subsampling = TJSAMP_444;
            break;
    }
    tjhandle compressor = tjInitCompress();
    if (compressor == nullptr) throw std::runtime_error("tjInitCompress failed");
    // A null pointer makes TurboJPEG allocate the output buffer itself, so it has to be released
    // with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The 0 after the width is the pitch and means tightly packed rows, which fits one, three or
    // four bytes per pixel without a separate calculation.
    const int status =
        tjCompress2(compressor, source.data(), static_cast<int>(width), 0, static_cast<int>(height), format,
                    &jpeg, &size, subsampling, quality, options.progressive ? TJFLAG_PROGRESSIVE : 0);
    // The bytes are copied out before tjFree releases them, and the status is thrown on only after
    // both the buffer and the compressor are released, so a failed compression leaks neither.
    std::vector<std::uint8_t> out;
    if (status == 0) out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    if (status != 0) throw std::runtime_error("tjCompress2 failed");
    return out;
}

std::vector<std::uint8_t> tga_header(std::uint16_t width, std::uint16_t height, int bits) {
    // Bytes left at zero mean no ID field, no colour map and an origin of 0, 0. Sizes are stored
    // low byte first: a width of 300 gives 0x2C, 0x01.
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

namespace {

// One RGBA pixel as a TGA colour of 15, 16, 24 or 32 bits, little-endian BGR(A).
void append_tga_colour(std::vector<std::uint8_t>& out, const std::uint8_t* p, int bits) {
    if (bits == 15 || bits == 16) {
        // Red lands in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. Opaque (255, 128, 0)
        // gives 0x7E00 at 15 bits and 0xFE00 at 16, where the top bit carries alpha; the latter is
        // stored as 00 FE.
        std::uint32_t v = ((p[0] >> 3u) << 10) | ((p[1] >> 3u) << 5) | (p[2] >> 3u);
        if (bits == 16 && p[3] >= 128) v |= 0x8000;
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        return;
    }
    out.push_back(p[2]);
    out.push_back(p[1]);
    out.push_back(p[0]);
    if (bits == 32) out.push_back(p[3]);
}

}  // namespace

std::vector<std::uint8_t> write_tga(std::uint32_t width, std::uint32_t height,
                                    std::span<const std::uint8_t> rgba, TgaOptions options) {
    check_size(width, height, rgba);
    const bool mapped = options.kind == TgaKind::ColourMapped;
    // The depth of 32 is a placeholder: bytes 2, 16 and 17 are all overwritten below from the
    // options.
    std::vector<std::uint8_t> out =
        tga_header(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 32);
    out[2] = static_cast<std::uint8_t>(static_cast<int>(options.kind) + (options.rle ? 8 : 0));
    out[16] = static_cast<std::uint8_t>(options.bits);
    const int colour_bits = mapped ? options.map_bits : options.bits;
    // A request of 0 or more wins over the defaults. The Grey test on the 16-bit line matters
    // because grey with alpha is also 16 bits deep, yet carries 8 alpha bits, not 1.
    const int alpha_bits = options.alpha_bits >= 0                               ? options.alpha_bits
                           : colour_bits == 32                                   ? 8
                           : colour_bits == 16 && options.kind != TgaKind::Grey  ? 1
                           : options.kind == TgaKind::Grey && options.bits == 16 ? 8
                                                                                 : 0;
    out[17] = static_cast<std::uint8_t>((options.bottom_up ? 0 : 0x20) | (options.right_to_left ? 0x10 : 0) |
                                        (alpha_bits & 0x0F));
    // Bytes per stored pixel, rounded up so that 15 bits take 2. For a colour-mapped file this is
    // the size of an index, not of a map entry.
    const std::size_t channels = (options.bits + 7) / 8;

    // Pixels in file order; a colour map of the distinct colours when mapped.
    std::vector<std::uint32_t> palette;
    std::vector<std::uint8_t> stored;
    stored.reserve(std::size_t{width} * height * channels);
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint32_t y = options.bottom_up ? height - 1 - row : row;
        for (std::uint32_t column = 0; column < width; ++column) {
            const std::uint32_t x = options.right_to_left ? width - 1 - column : column;
            const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
            if (options.kind == TgaKind::Grey) {
                stored.push_back(p[0]);
                if (options.bits == 16) stored.push_back(p[3]);
            } else if (mapped) {
                std::uint32_t colour = 0;
                // The colour is compared as four raw bytes, alpha included, so pixels differing
                // only in alpha get separate entries even if the map depth cannot show it. Copying
                // back with memcpy later keeps the channel order on any machine.
                std::memcpy(&colour, p, 4);
                auto at = std::find(palette.begin(), palette.end(), colour);
                if (at == palette.end()) at = palette.insert(palette.end(), colour);
                const auto index = static_cast<std::uint32_t>(at - palette.begin());
                stored.push_back(static_cast<std::uint8_t>(index & 0xFF));
                if (options.bits == 16) stored.push_back(static_cast<std::uint8_t>(index >> 8));
            } else {
                append_tga_colour(stored, p, options.bits);
            }
        }
    }
    if (mapped) {
        // Checked once the whole picture is read. Indices past the limit were already cut to fit,
        // but the exception discards them.
        if (palette.size() > (options.bits == 8 ? 256u : 65536u))
            throw std::invalid_argument("too many colours");
        // Marks a map as present, then gives its length and entry depth. Its entries go straight
        // into the output, between header and pixels, and are not run-length packed.
        out[1] = 1;
        out[5] = static_cast<std::uint8_t>(palette.size() & 0xFF);
        out[6] = static_cast<std::uint8_t>(palette.size() >> 8);
        out[7] = static_cast<std::uint8_t>(options.map_bits);
        for (std::uint32_t colour : palette) {
            std::uint8_t p[4];
            std::memcpy(p, &colour, 4);
            append_tga_colour(out, p, options.map_bits);
        }
    }
    if (!options.rle) {
        out.insert(out.end(), stored.begin(), stored.end());
        return out;
    }

    // Run-length packets: runs of equal pixels become repeat packets, the rest raw packets,
    // each at most 128 pixels.
    const std::size_t count = stored.size() / channels;
    // Pixels are equal only if all their stored bytes match, so the comparison is made at the
    // file's depth, not on the original RGBA.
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
            // The high bit marks a repeat packet and the low seven bits hold the length minus one:
            // a run of 5 is 0x84 followed by one pixel. Runs may continue from one row into the
            // next.
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), stored.begin() + i * channels, stored.begin() + (i + 1) * channels);
            i += run;
            continue;
        }
        // Pixel i is known not to start a run, so it is taken unchecked. The packet then stops
        // before a pixel that equals its successor, leaving that run to the next round: A B C C C
        // becomes 0x01 A B, then 0x82 C.
        std::size_t raw = 1;
        while (i + raw < count && raw < 128 && !(i + raw + 1 < count && same(i + raw, i + raw + 1))) ++raw;
        out.push_back(static_cast<std::uint8_t>(raw - 1));
        out.insert(out.end(), stored.begin() + i * channels, stored.begin() + (i + raw) * channels);
        i += raw;
    }
    return out;
}

}  // namespace kr::testsupport
