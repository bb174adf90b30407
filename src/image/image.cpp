#include "image/image.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

// stb grows a PNG's inflate buffer without bound, so a small file could ask for gigabytes.
// Every allocation of a decode is capped at what its header's size can need.
namespace {
thread_local std::size_t t_stb_allocation_cap = static_cast<std::size_t>(-1);
void* capped_malloc(std::size_t size) { return size > t_stb_allocation_cap ? nullptr : std::malloc(size); }
void* capped_realloc(void* p, std::size_t size) {
    return size > t_stb_allocation_cap ? nullptr : std::realloc(p, size);
}
}  // namespace
#define STBI_MALLOC(size) capped_malloc(size)
#define STBI_REALLOC(p, size) capped_realloc(p, size)
#define STBI_FREE(p) std::free(p)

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

// stb_image 2.27 writes a Huffman table's code lengths and symbols into fixed arrays of 257
// and 256 entries without checking that the 16 counts of a DHT table add up to at most 256, so
// a forged table corrupts the decoder's memory. This walks the markers exactly as stb reads
// them (same fill-byte and junk skipping, same segment lengths, same end of each scan) and
// finds any such table before stb sees the file. Files stb would reject anyway may stop the
// walk early; they fail in stb.
class JpegMarkerWalk {
public:
    explicit JpegMarkerWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The reason the file must not reach stb, if any.
    std::optional<std::string> oversized_huffman_table() {
        if (marker() != 0xD8) return std::nullopt;
        int m = marker();
        while (!(m == 0xC0 || m == 0xC1 || m == 0xC2)) {
            if (auto step = segment(m); step != Step::Continue) return verdict(step);
            m = marker();
            while (m == kNone) {
                if (at_end()) return std::nullopt;
                m = marker();
            }
        }
        skip(get16() - 2);  // frame header
        m = marker();
        while (m != 0xD9) {
            if (m == 0xDA) {
                skip(get16() - 2);
                if (!end_of_scan()) return std::nullopt;
            } else if (m == 0xDC) {
                get16();  // length, which stb requires to be 4
                get16();
            } else if (auto step = segment(m); step != Step::Continue) {
                return verdict(step);
            }
            m = marker();
        }
        return std::nullopt;
    }

private:
    enum class Step { Continue, Stop, Unsafe };
    static constexpr int kNone = 0xFF;

    std::optional<std::string> verdict(Step step) const {
        if (step == Step::Unsafe) return std::string("bad DHT header (more than 256 codes)");
        return std::nullopt;
    }

    bool at_end() const { return at_ >= bytes_.size(); }
    // stb reads zeros past the end.
    int get8() { return at_end() ? 0 : bytes_[at_++]; }
    int get16() {
        const int high = get8();
        return (high << 8) | get8();
    }
    void skip(int count) {
        if (count < 0) {
            at_ = bytes_.size();
            return;
        }
        at_ = std::min(bytes_.size(), at_ + std::size_t(count));
    }

    int marker() {
        if (pending_ != kNone) return std::exchange(pending_, kNone);
        int x = get8();
        if (x != 0xFF) return kNone;
        while (x == 0xFF && !at_end()) x = get8();
        return x == 0xFF ? 0 : x;
    }

    // After a scan's header: the marker that ends its entropy-coded data, the first 0xFF
    // followed by a byte that is not 0x00 (stuffing), 0xFF (fill) or a restart marker.
    bool end_of_scan() {
        while (at_ + 1 < bytes_.size()) {
            if (bytes_[at_] == 0xFF) {
                const int next = bytes_[at_ + 1];
                if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) {
                    at_ += 2;
                    pending_ = next;
                    return true;
                }
            }
            ++at_;
        }
        return false;
    }

    Step segment(int m) {
        if (m == 0xC4) {
            int length = get16() - 2;
            while (length > 0) {
                const int q = get8();
                if ((q >> 4) > 1 || (q & 15) > 3) return Step::Stop;
                int codes = 0;
                for (int i = 0; i < 16; ++i) codes += get8();
                if (codes > 256) return Step::Unsafe;
                skip(codes);
                length -= 17 + codes;
            }
            return length == 0 ? Step::Continue : Step::Stop;
        }
        if (m == 0xDB) {
            int length = get16() - 2;
            while (length > 0) {
                const int q = get8();
                if ((q >> 4) > 1 || (q & 15) > 3) return Step::Stop;
                const bool sixteen = (q >> 4) != 0;
                skip(sixteen ? 128 : 64);
                length -= sixteen ? 129 : 65;
            }
            return length == 0 ? Step::Continue : Step::Stop;
        }
        if (m == 0xDD) {
            if (get16() != 4) return Step::Stop;
            get16();
            return Step::Continue;
        }
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            const int length = get16();
            if (length < 2) return Step::Stop;
            skip(length - 2);
            return Step::Continue;
        }
        return Step::Stop;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    int pending_ = kNone;
};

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
    if (format == ImageFormat::Jpeg) {
        if (auto unsafe = JpegMarkerWalk(bytes).oversized_huffman_table()) return decode_failed(*unsafe);
    }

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

    // The largest single buffer a decode needs: 16-bit RGBA pixels, or the inflated PNG rows.
    struct CapGuard {
        explicit CapGuard(std::size_t cap) { t_stb_allocation_cap = cap; }
        ~CapGuard() { t_stb_allocation_cap = static_cast<std::size_t>(-1); }
    } cap_guard(static_cast<std::size_t>(pixel_bytes * 2 + std::uint64_t(height) + (1u << 20)));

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
