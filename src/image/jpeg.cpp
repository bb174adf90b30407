// JPEG through libjpeg-turbo's TurboJPEG API, decoded straight to RGBA8, top row first.
#include <turbojpeg.h>

#include "common/log.hpp"
#include "image/internal/decoders.hpp"

namespace kr::image::internal {

namespace {

constexpr const char* kLog = "kr_image";

class Decompressor {
public:
    Decompressor() : handle_(tjInitDecompress()) {}
    ~Decompressor() {
        if (handle_ != nullptr) tjDestroy(handle_);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    tjhandle get() const { return handle_; }
    std::string_view reason() const { return tjGetErrorStr2(handle_); }
    // A warning (premature end of data, extraneous bytes) still leaves a whole image behind: the
    // library pads what is missing, as players expect of a slightly damaged texture.
    bool failed(int status) const { return status != 0 && tjGetErrorCode(handle_) != TJERR_WARNING; }

private:
    tjhandle handle_;
};

}  // namespace

Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
    Decompressor jpeg;
    if (jpeg.get() == nullptr) return decode_failed(jpeg.reason());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colour_space = 0;
    int status = tjDecompressHeader3(jpeg.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                                     &colour_space);
    if (jpeg.failed(status)) return decode_failed(jpeg.reason());
    if (width < 0 || height < 0) return decode_failed(fmt::format("bad size {}x{}", width, height));
    if (auto refused = refuse_size(std::uint64_t(width), std::uint64_t(height))) return *refused;

    auto image = sized_image(std::uint32_t(width), std::uint32_t(height));
    // A progressive file with thousands of tiny scans would take minutes to decode.
    status = tjDecompress2(jpeg.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0, height,
                           TJPF_RGBA, TJFLAG_LIMITSCANS);
    if (jpeg.failed(status)) return decode_failed(jpeg.reason());
    if (status != 0) KR_DEBUG(kLog, "image: JPEG abîmé, gardé tel que décodé ({})", jpeg.reason());
    return image;
}

}  // namespace kr::image::internal
