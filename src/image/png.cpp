// PNG through libspng, decoded straight to RGBA8 (palette, grey, 16-bit and tRNS converted by
// the library), top row first.
#include <spng.h>

#include "image/internal/decoders.hpp"

namespace kr::image::internal {

namespace {

// Ancillary chunks (text, ICC profiles, EXIF) are kept in memory while decoding; a texture
// needs none of them, so a file cannot make them grow past this.
constexpr std::size_t kMaxChunkBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxChunkCacheBytes = std::size_t{32} << 20;

class Context {
public:
    // Each chunk's CRC, which stays checked, already covers the compressed bytes; the zlib
    // stream's own Adler-32 would only check them again, at a sixth of the decode time.
    Context() : ctx_(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32)) {}
    ~Context() {
        if (ctx_ != nullptr) spng_ctx_free(ctx_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    spng_ctx* get() const { return ctx_; }

private:
    spng_ctx* ctx_;
};

std::uint64_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint64_t{bytes[at]} << 24) | (std::uint64_t{bytes[at + 1]} << 16) |
           (std::uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

}  // namespace

Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes) {
    Context png;
    if (png.get() == nullptr) return decode_failed(spng_strerror(SPNG_EMEM));
    spng_set_image_limits(png.get(), kMaxImageSide, kMaxImageSide);
    spng_set_chunk_limits(png.get(), kMaxChunkBytes, kMaxChunkCacheBytes);
    int status = spng_set_png_buffer(png.get(), bytes.data(), bytes.size());
    spng_ihdr header{};
    if (status == 0) status = spng_get_ihdr(png.get(), &header);
    if (status == SPNG_EUSER_WIDTH || status == SPNG_EUSER_HEIGHT) {
        // The library has read a well-formed IHDR, the first chunk: say the size in our words.
        return *refuse_size(be32(bytes, 16), be32(bytes, 20));
    }
    if (status != 0) return decode_failed(spng_strerror(status));
    if (auto refused = refuse_size(header.width, header.height)) return *refused;

    std::size_t size = 0;
    status = spng_decoded_image_size(png.get(), SPNG_FMT_RGBA8, &size);
    if (status != 0) return decode_failed(spng_strerror(status));
    auto image = sized_image(header.width, header.height);
    if (size != image.pixels.size()) return decode_failed("unexpected decoded size");
    status = spng_decode_image(png.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (status != 0) return decode_failed(spng_strerror(status));
    return image;
}

}  // namespace kr::image::internal
