/*
 * Pins the text and number helpers to their edge cases: malformed and overflowing numbers, broken
 * UTF-8, cuts inside a character, control bytes, NaN and saturation. The table tests run each row
 * through EXPECT_EQ, so one wrong row is reported and the rest still run. Results that equality
 * cannot judge, such as NaN or the sign of zero, get direct checks. The tests share no state.
 */
#include "common/text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/numeric.hpp"

namespace kr::common {
namespace {

// Views the string's own storage without copying, so the result must not outlive the text behind
// it. A bare literal passed here ends at its first NUL, because the view's length is taken that
// way.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ParseF32, AcceptsTheSharedNumberSyntax) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string_view text;
        std::optional<float> want;
    };
    // 3.4028236e38 is just past the point where rounding still gives the largest float (about
    // 3.4028235e38), so it pins the step to infinity. The huge exponent 999999999999 must also end
    // as infinity, not as a refusal.
    const Case cases[] = {
        {"1.5", 1.5f}, {"+2", 2.0f}, {"-1e3", -1000.0f}, {"INF", inf}, {"-Infinity", -inf},
        {"0.5", 0.5f}, {".5", 0.5f}, {"5.", 5.0f}, {"1E+2", 100.0f}, {"007", 7.0f},
        {"1e50", inf}, {"-1e50", -inf}, {"3.4028236e38", inf}, {"1e-50", 0.0f},
        {"0.000000000000000000000000000000000000000000000000001", 0.0f}, {"1e999999999999", inf},
        {"1e", std::nullopt}, {"nan(1)", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {".", std::nullopt}, {"0x10", std::nullopt},
        {"++1", std::nullopt}, {"infinit", std::nullopt}, {"1e+", std::nullopt}, {"1,5", std::nullopt},
    };
    // Whole optionals are compared, so a refused text must give none, not 0. NaN never equals
    // itself and -0 equals 0, so neither can be judged by this comparison.
    for (const auto& c : cases) EXPECT_EQ(parse_f32(c.text), c.want) << c.text;
}

TEST(ParseF32, NanUnderflowSignsAndSubnormals) {
    auto nan = parse_f32("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    // The value underflows to zero but must keep its minus sign; an equality check would accept +0
    // as well.
    EXPECT_TRUE(std::signbit(*parse_f32("-1e-50")));
    const auto sub = parse_f32("1e-40");
    ASSERT_TRUE(sub);
    EXPECT_EQ(std::fpclassify(*sub), FP_SUBNORMAL);
    // Neighbouring subnormals are about 1.4e-45 apart, so the tolerance allows a few steps of
    // rounding and no more.
    EXPECT_NEAR(*sub, 1e-40f, 1e-44f);
}

TEST(Utf8, ErrorsFollowTheMaximalSubpartRule) {
    struct Case {
        std::string_view bytes;
        std::optional<Utf8Error> want;
    };
    // The first number counts the valid bytes before the fault, the second the bytes of the bad
    // sequence; none there means the text ended inside a character. F0 90 80 41 gives 3, since
    // three bytes were a good start before 41 broke it. ED A0 gives 1, because A0 after ED would
    // encode a surrogate, so ED fails alone. F4 90 likewise would pass U+10FFFF.
    const Case cases[] = {
        {"plain", std::nullopt},
        {"\xE2\x82\xAC", std::nullopt},
        {"\xE2\x82", Utf8Error{0, std::nullopt}},
        {"ab\xC3\x28", Utf8Error{2, 1}},
        {"\xF0\x90\x80\x41", Utf8Error{0, 3}},
        {"\xED\xA0\x80", Utf8Error{0, 1}},
        {"\xC0\x80", Utf8Error{0, 1}},
        {"\xF4\x90\x80\x80", Utf8Error{0, 1}},
        {"x\xFF", Utf8Error{1, 1}},
        {"\xF0\x9F\x98", Utf8Error{0, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_utf8(bytes_of(c.bytes)), c.want) << c.bytes;
}

TEST(Utf8, LossyDecodingAndAppending) {
    // The literals are split because a hex escape takes every hex digit that follows, and b is
    // one. The cut-off pair E2 82 is a single maximal subpart, so it yields one U+FFFD, not two.
    EXPECT_EQ(utf8_lossy(bytes_of("a\xFF" "b\xE2\x82")), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    std::string out;
    EXPECT_TRUE(utf8_append(out, U'\u00E9'));
    EXPECT_TRUE(utf8_append(out, U'\U0001F600'));
    // Cast from a number because a character literal cannot name a surrogate or a value beyond
    // U+10FFFF.
    EXPECT_FALSE(utf8_append(out, static_cast<char32_t>(0xD800)));
    EXPECT_FALSE(utf8_append(out, static_cast<char32_t>(0x110000)));
    // Two bytes for the first character and four for the second; the refused values must have
    // added nothing.
    EXPECT_EQ(out, "\xC3\xA9\xF0\x9F\x98\x80");
    std::size_t pos = 0;
    EXPECT_EQ(utf8_next(out, pos), U'\u00E9');
    EXPECT_EQ(utf8_next(out, pos), U'\U0001F600');
    EXPECT_EQ(pos, out.size());
    EXPECT_EQ(utf8_length(out), 2u);
    const auto from = utf8_from_bytes(bytes_of("\xC3"));
    ASSERT_FALSE(from);
    EXPECT_EQ(from.error().bytes(), std::vector<std::uint8_t>{0xC3});
}

TEST(Utf8, PrefixesEndOnACharacterBoundary) {
    struct Case {
        std::string_view text;
        std::size_t max;
        std::string_view want;
    };
    // The limit counts bytes, not characters. In the four-byte case with a leading x, a cut at 4
    // lands on the last continuation byte and steps back three to 1, leaving x. The stray bytes
    // also go from 4 to 1, where the search stops although that is still a continuation byte.
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"a\xC3\xA9z", 2, "a"},          // inside é
        {"a\xC3\xA9z", 3, "a\xC3\xA9"},  // just after it
        {"\xF0\x9F\x98\x80!", 3, ""},    // inside a four-byte character
        {"x\xF0\x9F\x98\x80!", 4, "x"},
        {"\x80\x80\x80\x80\x80", 4, "\x80"},  // stray continuation bytes: at most three back
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max), c.want) << c.text << " " << c.max;
}

TEST(UnicodeText, WhiteSpaceTrimAndCase) {
    EXPECT_TRUE(is_unicode_whitespace(U'\v'));
    EXPECT_TRUE(is_unicode_whitespace(U'\u3000'));
    // The zero-width space lacks the White_Space property despite its name, so trimming must leave
    // it.
    EXPECT_FALSE(is_unicode_whitespace(U'\u200B'));
    EXPECT_EQ(trim_unicode("\xC2\xA0 a b\t\xE2\x80\xA8"), "a b");
    EXPECT_EQ(trim_unicode("\xE3\x80\x80"), "");
    struct Case {
        std::string_view in, lower, upper;
    };
    // Case mapping is not reversible and may change the byte length: the three-byte Kelvin sign
    // lowers to a one-byte k, and the two-byte long s uppers to S. Callers cannot reuse offsets
    // from the input.
    const Case cases[] = {
        {"MiXeD", "mixed", "MIXED"},
        {"\xE2\x84\xAA", "k", "\xE2\x84\xAA"},          // Kelvin sign
        {"\xC5\xBF", "\xC5\xBF", "S"},                  // long s
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(unicode_upper(c.in), c.upper) << c.in;
    }
    EXPECT_EQ(ascii_lower("\xC3\x89X"), "\xC3\x89x");
}

TEST(EscapeControls, C0DelC1AndInvalidBytesBecomeHex) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // A C1 control is written as one escape of its code point, so C2 85 becomes \x85, while
    // invalid bytes are escaped one by one. The NUL row needs an explicit length, or the view
    // would stop after a.
    const Case cases[] = {
        {"getchallenge", "getchallenge"},
        {"", ""},
        {std::string_view("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
        {"line\nbreak\r\t", "line\\x0Abreak\\x0D\\x09"},
        {"del\x7f", "del\\x7F"},
        {"c1 \xc2\x85 \xc2\x9b", "c1 \\x85 \\x9B"},                            // U+0085, U+009B
        {"kept \xc2\xa0 é ☃ \xef\xbf\xbd", "kept \xc2\xa0 é ☃ \xef\xbf\xbd"},  // NBSP, real U+FFFD
        {"bad \xff\xc3", "bad \\xFF\\xC3"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.want) << c.want;
}

TEST(FixedNameText, StopsAtNulAndRejectsBadUtf8) {
    // No terminator fits in this array, so the size argument alone must bound the read.
    const char full[4] = {'a', 'b', 'c', 'd'};
    const char nul[4] = {'a', 0, 'c', 'd'};
    // The bad byte stands before the NUL, so the whole name is dropped instead of being cut to a.
    const char bad[4] = {'a', '\xFF', 0, 0};
    EXPECT_EQ(fixed_name_text(full, 4), "abcd");
    EXPECT_EQ(fixed_name_text(nul, 4), "a");
    EXPECT_EQ(fixed_name_text(bad, 4), "");
}

TEST(Numeric, SaturatingCastAndCheckedArithmetic) {
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(saturating_cast<std::int32_t>(std::nanf("")), 0);
    EXPECT_EQ(saturating_cast<std::int32_t>(3e9f), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(saturating_cast<std::int32_t>(-inf), -2147483647 - 1);
    // Conversion truncates toward zero; rounding down would give -3.
    EXPECT_EQ(saturating_cast<std::int32_t>(-2.9f), -2);
    EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0f), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0f), 255);
    EXPECT_EQ(saturating_int_cast<std::int16_t>(40000), 32767);
    // 2^62 times 4 is 2^64, beyond the signed 64-bit range, so the result is none.
    EXPECT_FALSE(checked_mul(std::int64_t{1} << 62, 4));
    EXPECT_EQ(checked_mul(-3, 7), -21);
    EXPECT_FALSE(checked_add_u(~std::uint64_t{0}, 1));
    EXPECT_EQ(saturating_inc<std::uint32_t>(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(Numeric, Clamp01DropsNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float v;
        float want;
    };
    // Comparisons with NaN are false, so a plain min/max clamp could pass it through; here it must
    // become 0.
    const Case cases[] = {{-0.5f, 0.0f}, {0.25f, 0.25f}, {1.7f, 1.0f},
                          {inf, 1.0f},   {-inf, 0.0f},   {std::nanf(""), 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(clamp01(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace kr::common
