/*
 * Turns raw bytes and text into numbers, checked UTF-8 and case-mapped strings. sequence_at alone
 * decides what a valid UTF-8 sequence is; validation, lossy decoding and utf8_next all go through
 * it and therefore agree, and trimming and control escaping build on utf8_next. utf8_length and
 * utf8_prefix look only at continuation bits, so their results are meaningful for valid text. The
 * functions keep no state between calls and report bad input through their return value: nullopt,
 * false, an error, an empty string or U+FFFD.
 */
#include "common/text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kr::common {
namespace {

// Independent of the locale and defined for negative char values, which std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `a` is folded, so `b` must already be lower case, as the literals passed by parse_f32 are.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid sequence at `pos`, or 0 with `bad_len` set (0 = input ends inside it).
std::size_t sequence_at(std::span<const std::uint8_t> s, std::size_t pos, std::uint8_t& bad_len) {
    // Reads without a check: callers must ensure pos < s.size().
    const std::uint8_t first = s[pos];
    if (first < 0x80) return 1;
    std::size_t width = 0;
    // Range allowed for the second byte. Four lead bytes narrow it: E0 and F0 to exclude overlong
    // forms, ED to exclude the surrogates D800 to DFFF, and F4 to exclude values above 10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (first >= 0xC2 && first <= 0xDF) {
        width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        width = 3;
        if (first == 0xE0) lo = 0xA0;
        if (first == 0xED) hi = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        width = 4;
        if (first == 0xF0) lo = 0x90;
        if (first == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte or a byte that can never lead a sequence is bad on its own, so
        // exactly one byte is skipped.
        bad_len = 1;
        return 0;
    }
    for (std::size_t k = 1; k < width; ++k) {
        // Tested byte by byte, so a wrong byte found before the end still counts as an error and
        // not as a cut-off: E2 82 at the end gives 0, while E2 41 gives 1.
        if (pos + k >= s.size()) {
            bad_len = 0;
            return 0;
        }
        const std::uint8_t b = s[pos + k];
        const bool ok = k == 1 ? (b >= lo && b <= hi) : is_continuation(b);
        if (!ok) {
            // Counts the k good bytes before the offending one. That byte is excluded because it
            // may start the next character.
            bad_len = static_cast<std::uint8_t>(k);
            return 0;
        }
    }
    return width;
}

}  // namespace

// Takes off the sign, matches the special words, checks the decimal grammar and leaves the
// rounding to from_chars. "5." and ".5" are accepted; empty text, surrounding spaces and "+-5" are
// not. A number too large or too small for a float is no failure: it becomes infinity or zero.
std::optional<float> parse_f32(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ascii_ci(body, "inf") || equals_ascii_ci(body, "infinity")) {
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (equals_ascii_ci(body, "nan")) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return negative ? -nan : nan;
    }

    // Validate the decimal form ourselves: from_chars accepts less and more than we do.
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    std::int64_t first_nonzero = -1;  // position of the first non-zero digit, point excluded
    std::int64_t digit_pos = 0;
    std::int64_t point_pos = -1;
    while (i < body.size() && is_digit(body[i])) {
        if (first_nonzero < 0 && body[i] != '0') first_nonzero = digit_pos;
        ++i, ++int_digits, ++digit_pos;
    }
    if (i < body.size() && body[i] == '.') {
        point_pos = digit_pos;
        ++i;
        while (i < body.size() && is_digit(body[i])) {
            if (first_nonzero < 0 && body[i] != '0') first_nonzero = digit_pos;
            ++i, ++frac_digits, ++digit_pos;
        }
    }
    // Rejects "", "." and "e5", which have no digit before the exponent.
    if (int_digits + frac_digits == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) {
            // The cap stops the value at ten digits at most, far inside int64, while the remaining
            // digits are still consumed and checked.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Leftover characters reject the whole text.
    if (i != body.size()) return std::nullopt;

    float value = 0.0f;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // The decimal exponent of the leading digit tells overflow from underflow.
        if (point_pos < 0) point_pos = digit_pos;
        // from_chars reports the same error for both directions, so the size is worked out here.
        // "1e39" has its point at 1 and first digit at 0, giving 39 + 1 = 40 and infinity;
        // "0.001e-50" gives -50 + (1 - 3) = -52 and zero.
        const std::int64_t magnitude = exponent + (point_pos - first_nonzero);
        value = magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    // Applying the sign last also gives "-0" and negative underflow a negative zero, and negative
    // overflow a negative infinity.
    return negative ? -value : value;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
    // from_chars takes a '-' but not a '+'; "+-5" must still fail.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int32_t out = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    // Unlike parse_f32, out-of-range input fails: "2147483648" gives nullopt. The pointer test
    // rejects trailing characters such as the space in "12 ".
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return out;
}

// Stops at the first fault. Its position is where the bad sequence starts, so everything before it
// is valid UTF-8.
std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Plain ASCII skips the call to sequence_at.
        if (bytes[pos] < 0x80) {
            ++pos;
            continue;
        }
        std::uint8_t bad_len = 0;
        const std::size_t width = sequence_at(bytes, pos, bad_len);
        if (width == 0) {
            Utf8Error error{pos, std::nullopt};
            // error_len stays empty when the input ends inside a sequence, which lets a caller
            // tell a cut-off from a wrong byte.
            if (bad_len != 0) error.error_len = bad_len;
            return error;
        }
        pos += width;
    }
    return std::nullopt;
}

std::optional<Utf8Error> validate_utf8(std::string_view text) {
    return validate_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<std::string> utf8_from_bytes(std::span<const std::uint8_t> bytes) {
    if (auto error = validate_utf8(bytes)) {
        // The error is given its own copy of the bytes, since the span only borrows them.
        return EngineError::from_utf8(*error, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Only a starting size: one bad byte is replaced by three, so the result can be longer than
    // the input.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::uint8_t bad_len = 0;
        const std::size_t width = sequence_at(bytes, pos, bad_len);
        if (width == 0) {
            out += "\xEF\xBF\xBD";
            // Skips the faulty part but not the byte that broke it: 41 E2 82 42 becomes "A", one
            // U+FFFD, "B". A sequence cut off by the end uses up all that is left.
            pos += bad_len == 0 ? bytes.size() - pos : bad_len;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes.data() + pos), width);
        pos += width;
    }
    return out;
}

char32_t utf8_next(std::string_view text, std::size_t& pos) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // pos does not move here, so a loop must test it against the size itself or it would never
    // end.
    if (pos >= bytes.size()) return U'\uFFFD';
    std::uint8_t bad_len = 0;
    const std::size_t width = sequence_at(bytes, pos, bad_len);
    if (width == 0) {
        // Steps a single byte whatever bad_len says; escape_controls recognises invalid input by
        // this step.
        ++pos;
        return U'\uFFFD';
    }
    // The masks strip the length bits from the lead byte, then each continuation byte adds six
    // bits: E2 82 AC gives 2, then 82, then 20AC in hexadecimal.
    char32_t c = bytes[pos];
    if (width == 2) c &= 0x1F;
    if (width == 3) c &= 0x0F;
    if (width == 4) c &= 0x07;
    for (std::size_t k = 1; k < width; ++k) c = (c << 6) | (bytes[pos + k] & 0x3F);
    pos += width;
    return c;
}

bool utf8_append(std::string& out, char32_t c) {
    // Surrogates and values above 10FFFF have no UTF-8 form; `out` is left unchanged for them.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // The lead byte takes the top bits and each following byte six more: U+00E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        // Each character has exactly one byte that is not a continuation, so for valid text this
        // counts code points, not bytes.
        if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] exists because the text is longer than max_bytes. If it is a continuation byte,
    // the cut would split a character, so end moves back to the lead byte and the whole character
    // is dropped: C3 A9 E2 82 AC with a limit of 4 is cut to C3 A9.
    std::size_t end = max_bytes;
    // At most three continuation bytes follow a lead byte.
    for (int back = 0; back < 3 && end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80; ++back)
        --end;
    return text.substr(0, end);
}

bool is_unicode_whitespace(char32_t c) {
    // The range ends at 200A, so the zero-width space U+200B does not count and trim_unicode keeps
    // it.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The result is a view into `text` and lives no longer than its storage.
std::string_view trim_unicode(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        // Decoding advances the copy `next`, so start moves only once the character proves to be
        // whitespace. Invalid bytes decode to U+FFFD and end the trimming.
        if (!is_unicode_whitespace(utf8_next(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // UTF-8 is decoded forwards, so the last character is found by walking back over
        // continuation bytes to its lead byte, never past start.
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<std::uint8_t>(text[begin]) & 0xC0) == 0x80) --begin;
        std::size_t probe = begin;
        if (!is_unicode_whitespace(utf8_next(text, probe))) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        // A real U+FFFD takes three bytes; a one-byte step means the byte was not UTF-8.
        const bool invalid = c == U'\uFFFD' && pos - start == 1;
        if (invalid) {
            // Prints the raw byte, since no character was decoded. A stray byte 85 and the valid
            // pair C2 85 (U+0085) therefore both show as \x85.
            out += fmt::format("\\x{:02X}", static_cast<std::uint8_t>(text[start]));
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte characters are all 80 or above and never fall in this range, so
        // UTF-8 text stays intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<std::uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    // ASCII text gives the same result without the conversion to UTF-16 and back that ICU needs.
    if (is_ascii(text)) return ascii_lower(text);
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the system language; under Turkish rules "I"
    // would become a dotless i.
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string unicode_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Full case mapping can change the length: a sharp s becomes "SS".
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Reads a fixed-size field up to its first zero byte, or in full when it has none. Whatever
// follows the zero is ignored, even if it is not UTF-8.
std::string fixed_name_text(std::span<const std::uint8_t> field) {
    std::size_t len = 0;
    while (len < field.size() && field[len] != 0) ++len;
    const auto name = field.first(len);
    // validate_utf8 returns a value on failure, so this branch is the invalid case. The caller
    // gets an empty string, the same as for an empty name.
    if (validate_utf8(name)) return {};
    return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

}  // namespace kr::common
