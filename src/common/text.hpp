#pragma once
// Text and number helpers shared by the parsers: the one number syntax of entity values,
// shader scripts and cvars; UTF-8 checking and decoding; Unicode white space and casing;
// names from fixed-size binary fields.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kr::common {

// Optional sign, digits with an optional point and fraction (at least one digit in all), an
// optional exponent; or inf, infinity, nan in any case. The whole text must match. Values
// beyond the f32 range give ±inf, values below it ±0 or the nearest subnormal.
std::optional<float> parse_f32(std::string_view text);

// An optional sign and decimal digits that fit 32 bits, the whole text; none otherwise.
std::optional<std::int32_t> parse_i32(std::string_view text);

// None when `bytes` is valid UTF-8; else where and how it fails (maximal-subpart rule).
std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes);
std::optional<Utf8Error> validate_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !validate_utf8(text).has_value(); }

// The bytes as text, or a FromUtf8 error that keeps them.
Result<std::string> utf8_from_bytes(std::span<const std::uint8_t> bytes);

// Invalid sequences become U+FFFD, one per maximal subpart.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// Decodes the scalar value at `pos` of valid UTF-8 text; `pos` moves past it. At the end or on
// a bad sequence it returns U+FFFD and moves one byte.
char32_t utf8_next(std::string_view text, std::size_t& pos);
// Appends a scalar value; surrogates and values beyond U+10FFFF are refused (false).
bool utf8_append(std::string& out, char32_t c);
// The number of scalar values in valid UTF-8 text.
std::size_t utf8_length(std::string_view text);
// The longest start of `text` of at most `max_bytes` bytes that ends on a character boundary:
// a cut that would fall inside a multi-byte character moves back before it.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Text fit for a log line: C0 controls, DEL and C1 controls (U+0080..U+009F) become \xNN, as
// does every byte that is not part of valid UTF-8. Everything else is kept as it is.
std::string escape_controls(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
// Removes Unicode white space from both ends.
std::string_view trim_unicode(std::string_view text);

// Full Unicode case mapping (ICU), with an ASCII fast path. Input must be valid UTF-8.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
// ASCII letters only; other bytes stay.
std::string ascii_lower(std::string_view text);

// Text of a fixed-size name field: up to the first NUL (the whole field when there is none);
// empty when those bytes are not valid UTF-8.
std::string fixed_name_text(std::span<const std::uint8_t> field);
inline std::string fixed_name_text(const char* field, std::size_t size) {
    return fixed_name_text(std::span(reinterpret_cast<const std::uint8_t*>(field), size));
}

}  // namespace kr::common
