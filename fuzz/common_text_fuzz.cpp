// UTF-8 checking, lossy decoding, trimming and the shared number syntax on arbitrary bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/numeric.hpp"
#include "common/text.hpp"

// Input that passes validation must come through lossy decoding unchanged, and stepping through it
// must count as many characters as the length function reports. For invalid input the reported
// valid prefix must fit within the input. In both cases the lossy result must itself validate.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto error = kr::common::validate_utf8(bytes);
    const std::string lossy = kr::common::utf8_lossy(bytes);
    if (kr::common::validate_utf8(lossy)) std::abort();
    if (!error) {
        if (lossy != text) std::abort();
        (void)kr::common::trim_unicode(text);
        (void)kr::common::unicode_lower(text);
        std::size_t pos = 0, count = 0;
        while (pos < text.size()) {
            (void)kr::common::utf8_next(text, pos);
            ++count;
        }
        if (count != kr::common::utf8_length(text)) std::abort();
    } else if (error->valid_up_to > size) {
        std::abort();
    }
    // NaN is held back from the cast, while numbers outside the int32 range still reach it.
    if (auto value = kr::common::parse_f32(text); value && !std::isnan(*value)) {
        (void)kr::common::saturating_cast<std::int32_t>(*value);
    }
    return 0;
}
