// Our own TGA reader: colour-mapped, true-colour and grey images (types 1, 2, 3) and their
// run-length forms (9, 10, 11), at 8, 15, 16, 24 or 32 bits per pixel, colour maps of 15, 16,
// 24 or 32 bits. Every read is bounded by what is left of the input.
#include <bit>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "image/internal/decoders.hpp"

namespace kr::image::internal {

namespace {

constexpr std::size_t kHeaderBytes = 18;

struct TgaHeader {
    std::uint32_t id_length = 0;
    std::uint32_t colour_map_type = 0;
    std::uint32_t image_type = 0;
    std::uint32_t map_first = 0;
    std::uint32_t map_length = 0;
    std::uint32_t map_bits = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixel_bits = 0;
    std::uint32_t descriptor = 0;

    bool run_length() const { return image_type >= 9; }
    std::uint32_t kind() const { return image_type & 7; }  // 1 mapped, 2 true colour, 3 grey
    bool has_alpha() const { return (descriptor & 0x0F) != 0; }
    bool top_first() const { return (descriptor & 0x20) != 0; }
    bool right_to_left() const { return (descriptor & 0x10) != 0; }
    std::uint64_t pixel_bytes() const { return (pixel_bits + 7) / 8; }
    std::uint64_t map_bytes() const { return std::uint64_t{map_length} * ((map_bits + 7) / 8); }
};

std::uint32_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8);
}

TgaHeader read_header(std::span<const std::uint8_t> bytes) {
    TgaHeader h;
    h.id_length = bytes[0];
    h.colour_map_type = bytes[1];
    h.image_type = bytes[2];
    h.map_first = le16(bytes, 3);
    h.map_length = le16(bytes, 5);
    h.map_bits = bytes[7];
    h.width = le16(bytes, 12);
    h.height = le16(bytes, 14);
    h.pixel_bits = bytes[16];
    h.descriptor = bytes[17];
    return h;
}

bool true_colour_bits(std::uint32_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// Why the header cannot be decoded, if it cannot.
std::optional<std::string> unsupported(const TgaHeader& h) {
    const std::uint32_t type = h.image_type;
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) {
        return fmt::format("unsupported TGA image type {}", type);
    }
    if (h.colour_map_type > 1) return fmt::format("bad TGA colour map type {}", h.colour_map_type);
    const bool depth_ok = h.kind() == 1   ? h.pixel_bits == 8 || h.pixel_bits == 16
                          : h.kind() == 2 ? true_colour_bits(h.pixel_bits)
                                          : h.pixel_bits == 8 || h.pixel_bits == 16;
    if (!depth_ok) return fmt::format("unsupported TGA depth: {} bits for type {}", h.pixel_bits, type);
    if (h.kind() == 1) {
        if (h.colour_map_type != 1 || h.map_length == 0)
            return std::string("colour-mapped TGA without a colour map");
        if (!true_colour_bits(h.map_bits))
            return fmt::format("unsupported TGA colour map depth: {} bits", h.map_bits);
    }
    return std::nullopt;
}

// Pixel readers: one file pixel at `in` to RGBA at `out`. Alpha comes from the pixel only when
// the descriptor says the pixels carry alpha bits; otherwise the image is opaque.
struct Grey8 {
    static constexpr std::size_t kBytes = 1;
    bool operator()(const std::uint8_t* in, std::uint8_t* out) const {
        out[0] = out[1] = out[2] = in[0];
        out[3] = 255;
        return true;
    }
};

struct GreyAlpha16 {
    static constexpr std::size_t kBytes = 2;
    bool alpha;
    bool operator()(const std::uint8_t* in, std::uint8_t* out) const {
        out[0] = out[1] = out[2] = in[0];
        out[3] = alpha ? in[1] : 255;
        return true;
    }
};

// 5 bits per channel, stored as A RRRRR GGGGG BBBBB in a little-endian word; 15-bit pixels
// have no alpha bit.
struct Rgb16 {
    static constexpr std::size_t kBytes = 2;
    bool alpha;
    bool operator()(const std::uint8_t* in, std::uint8_t* out) const {
        const std::uint32_t v = std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8);
        const auto widen = [](std::uint32_t c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
        out[0] = widen((v >> 10) & 31);
        out[1] = widen((v >> 5) & 31);
        out[2] = widen(v & 31);
        out[3] = alpha && (v & 0x8000) == 0 ? 0 : 255;
        return true;
    }
};

struct Bgr24 {
    static constexpr std::size_t kBytes = 3;
    bool operator()(const std::uint8_t* in, std::uint8_t* out) const {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
        return true;
    }
};

struct Bgra32 {
    static constexpr std::size_t kBytes = 4;
    bool alpha;
    bool operator()(const std::uint8_t* in, std::uint8_t* out) const {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = alpha ? in[3] : 255;
        return true;
    }
};

// An index into the colour map, whose entries are already RGBA. The map holds the indices
// map_first .. map_first + entries - 1; any other index fails the decode.
template <std::size_t IndexBytes>
struct Mapped {
    static constexpr std::size_t kBytes = IndexBytes;
    const std::uint8_t* map;
    std::uint32_t first;
    std::uint32_t entries;
    std::uint32_t* bad_index;
    bool operator()(const std::uint8_t* in, std::uint8_t* out) const {
        std::uint32_t index = in[0];
        if constexpr (IndexBytes == 2) index |= std::uint32_t{in[1]} << 8;
        const std::uint32_t slot = index - first;  // wraps past `entries` for an index below the map
        if (slot >= entries) {
            *bad_index = index;
            return false;
        }
        std::memcpy(out, map + std::size_t{slot} * 4, 4);
        return true;
    }
};

// The output pixels in file order: rows from the origin's edge, each from the origin's side.
class PixelCursor {
public:
    PixelCursor(DecodedImage& image, const TgaHeader& h)
        : base_(image.pixels.data()),
          width_(image.width),
          height_(image.height),
          top_first_(h.top_first()),
          right_to_left_(h.right_to_left()) {}

    // Start of the next file row's pixels and the step between them (4 or -4 bytes).
    std::uint8_t* next_row() {
        const std::size_t y = top_first_ ? row_ : height_ - 1 - row_;
        ++row_;
        left_in_row_ = width_;
        at_ = base_ + (y * width_ + (right_to_left_ ? width_ - 1 : 0)) * 4;
        return at_;
    }
    std::ptrdiff_t step() const { return right_to_left_ ? -4 : 4; }

    std::uint8_t* next_pixel() {
        if (left_in_row_ == 0) next_row();
        --left_in_row_;
        std::uint8_t* pixel = at_;
        at_ += step();
        return pixel;
    }

private:
    std::uint8_t* base_;
    std::size_t width_;
    std::size_t height_;
    bool top_first_;
    bool right_to_left_;
    std::size_t row_ = 0;
    std::size_t left_in_row_ = 0;
    std::uint8_t* at_ = nullptr;
};

// The common 32-bit texture in either row order: its rows copied as they are, then red and blue
// swapped in place, at about copying speed.
bool read_bgra32_rows(const Bgra32& reader, const std::uint8_t* in, DecodedImage& image, const TgaHeader& h) {
    const std::size_t row_bytes = std::size_t{image.width} * 4;
    if (h.top_first()) {
        image.pixels.assign(in, in + row_bytes * image.height);
    } else {
        image.pixels.reserve(row_bytes * image.height);
        for (std::size_t y = image.height; y-- > 0;) {
            image.pixels.insert(image.pixels.end(), in + y * row_bytes, in + (y + 1) * row_bytes);
        }
    }
    // Red and blue swapped within each little-endian word, four pixels at a time so the compiler
    // can use one vector register for them.
    const std::uint32_t alpha = reader.alpha ? 0 : 0xFF000000u;
    const auto swap = [alpha](std::uint32_t v) {
        return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | alpha;
    };
    std::uint8_t* at = image.pixels.data();
    std::uint8_t* const end = at + image.pixels.size();
    for (; end - at >= 16; at += 16) {
        std::uint32_t v[4];
        std::memcpy(v, at, 16);
        for (std::uint32_t& word : v) word = swap(word);
        std::memcpy(at, v, 16);
    }
    for (; at < end; at += 4) {
        std::uint32_t v;
        std::memcpy(&v, at, 4);
        v = swap(v);
        std::memcpy(at, &v, 4);
    }
    return true;
}

template <class Reader>
bool read_uncompressed(const Reader& read, const std::uint8_t* in, DecodedImage& image, const TgaHeader& h) {
    if constexpr (std::is_same_v<Reader, Bgra32> && std::endian::native == std::endian::little) {
        if (!h.right_to_left()) return read_bgra32_rows(read, in, image, h);
    }
    // Locals, since the pixel stores could otherwise alias the reader and the image size.
    const Reader reader = read;
    const std::size_t width = image.width;
    const std::ptrdiff_t step = h.right_to_left() ? -4 : 4;
    image.pixels.resize(width * image.height * 4);
    PixelCursor cursor(image, h);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        std::uint8_t* out = cursor.next_row();
        for (std::size_t x = 0; x < width; ++x, in += Reader::kBytes, out += step) {
            if (!reader(in, out)) return false;
        }
    }
    return true;
}

// Packets may cross rows. A packet longer than what is left of the image is cut at its end;
// pixels that the file ends before giving are opaque black.
template <class Reader>
bool read_run_length(const Reader& read, std::span<const std::uint8_t> data, DecodedImage& image,
                     const TgaHeader& h) {
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    PixelCursor cursor(image, h);
    std::uint64_t left = std::uint64_t{image.width} * image.height;
    std::size_t at = 0;
    while (left > 0 && at < data.size()) {
        const std::uint8_t packet = data[at++];
        const std::uint64_t count = std::min<std::uint64_t>((packet & 0x7F) + 1, left);
        if ((packet & 0x80) != 0) {
            if (data.size() - at < Reader::kBytes) break;
            std::uint8_t pixel[4];
            if (!read(&data[at], pixel)) return false;
            at += Reader::kBytes;
            for (std::uint64_t i = 0; i < count; ++i) std::memcpy(cursor.next_pixel(), pixel, 4);
            left -= count;
        } else {
            if ((data.size() - at) / Reader::kBytes < count) {
                // The file ends inside this packet: keep the pixels it has.
                const std::uint64_t whole = (data.size() - at) / Reader::kBytes;
                for (std::uint64_t i = 0; i < whole; ++i, at += Reader::kBytes) {
                    if (!read(&data[at], cursor.next_pixel())) return false;
                }
                left -= whole;
                break;
            }
            for (std::uint64_t i = 0; i < count; ++i, at += Reader::kBytes) {
                if (!read(&data[at], cursor.next_pixel())) return false;
            }
            left -= count;
        }
    }
    constexpr std::uint8_t kOpaqueBlack[4] = {0, 0, 0, 255};
    for (; left > 0; --left) std::memcpy(cursor.next_pixel(), kOpaqueBlack, 4);
    return true;
}

template <class Reader>
bool read_pixels(const Reader& read, std::span<const std::uint8_t> data, DecodedImage& image,
                 const TgaHeader& h) {
    if (h.run_length()) return read_run_length(read, data, image, h);
    return read_uncompressed(read, data.data(), image, h);
}

// Calls `use` with the reader of this true-colour or grey depth.
template <class Use>
bool with_direct_reader(std::uint32_t kind, std::uint32_t bits, bool alpha, Use&& use) {
    if (kind == 3) return bits == 8 ? use(Grey8{}) : use(GreyAlpha16{alpha});
    switch (bits) {
        case 15:
            return use(Rgb16{false});
        case 16:
            return use(Rgb16{alpha});
        case 24:
            return use(Bgr24{});
        default:
            return use(Bgra32{alpha});
    }
}

// The colour map converted to RGBA entries.
std::vector<std::uint8_t> read_colour_map(std::span<const std::uint8_t> stored, const TgaHeader& h) {
    std::vector<std::uint8_t> map(std::size_t{h.map_length} * 4);
    const std::size_t entry_bytes = (h.map_bits + 7) / 8;
    with_direct_reader(2, h.map_bits, h.has_alpha(), [&](const auto& read) {
        for (std::size_t i = 0; i < h.map_length; ++i) read(&stored[i * entry_bytes], &map[i * 4]);
        return true;
    });
    return map;
}

}  // namespace

Result<DecodedImage> decode_tga(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes)
        return decode_failed(fmt::format("truncated TGA header ({} bytes)", bytes.size()));
    const TgaHeader h = read_header(bytes);
    if (auto reason = unsupported(h)) return decode_failed(*reason);
    if (auto refused = refuse_size(h.width, h.height)) return *refused;

    const std::uint64_t map_at = kHeaderBytes + h.id_length;
    const std::uint64_t pixels_at = map_at + (h.colour_map_type == 1 ? h.map_bytes() : 0);
    const std::uint64_t needed =
        h.run_length() ? pixels_at : pixels_at + std::uint64_t{h.width} * h.height * h.pixel_bytes();
    if (needed > bytes.size()) {
        return decode_failed(fmt::format("truncated TGA: {} bytes for {}x{} at {} bits, header needs {}",
                                         bytes.size(), h.width, h.height, h.pixel_bits, needed));
    }

    DecodedImage image{h.width, h.height, {}};  // the readers fill the pixels
    const auto data = bytes.subspan(pixels_at);
    if (h.kind() != 1) {
        with_direct_reader(h.kind(), h.pixel_bits, h.has_alpha(),
                           [&](const auto& read) { return read_pixels(read, data, image, h); });
        return image;
    }
    const auto map = read_colour_map(bytes.subspan(map_at, pixels_at - map_at), h);
    std::uint32_t bad_index = 0;
    const bool read =
        h.pixel_bits == 8
            ? read_pixels(Mapped<1>{map.data(), h.map_first, h.map_length, &bad_index}, data, image, h)
            : read_pixels(Mapped<2>{map.data(), h.map_first, h.map_length, &bad_index}, data, image, h);
    if (!read) {
        return decode_failed(fmt::format("TGA colour index {} outside its colour map ({} entries from {})",
                                         bad_index, h.map_length, h.map_first));
    }
    return image;
}

}  // namespace kr::image::internal
