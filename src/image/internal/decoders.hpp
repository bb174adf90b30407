#pragma once
// The three texture decoders behind decode_image, and what they share: the size limits and
// the failure text. Each decoder reads the header, checks the size, then decodes straight into
// the output pixels.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "image/image.hpp"

namespace kr::image::internal {

// Parse "image decode failed: {reason}".
common::EngineError decode_failed(std::string_view reason);

// The failure for a header size that is empty or past the limits, if it is.
std::optional<common::EngineError> refuse_size(std::uint64_t width, std::uint64_t height);

// An image of that size with its pixel bytes allocated (contents unspecified); call only after
// refuse_size accepted the size.
DecodedImage sized_image(std::uint32_t width, std::uint32_t height);

Result<DecodedImage> decode_tga(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_jpeg(std::span<const std::uint8_t> bytes);
Result<DecodedImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace kr::image::internal
