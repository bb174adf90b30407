/*
 * Pins the display text of each error kind, the numbering of the kinds, and the way the Result
 * macros pass errors up. Small helper functions stand in for callers: one produces an error, and
 * two forward it through KR_TRY and KR_TRYV.
 */
#include "common/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "common/result.hpp"

namespace kr::common {
namespace {

TEST(EngineError, DisplayForms) {
    struct Case {
        EngineError error;
        std::string want;
    };
    // The parse row holds "{}" to show that carried text is never read as a format string. The
    // last row's bytes 0xE2 0x82 begin a three-byte sequence that is cut short, hence no length.
    const Case cases[] = {
        {EngineError::filesystem("file not found: maps/x.bsp"), "filesystem: file not found: maps/x.bsp"},
        {EngineError::archive("pak0.pk3: Not a zip archive"), "archive (pk3): pak0.pk3: Not a zip archive"},
        {EngineError::bsp("bad version 47"), "bsp: bad version 47"},
        {EngineError::shader("x"), "shader: x"},
        {EngineError::renderer("no adapter"), "renderer: no adapter"},
        {EngineError::cvar("version", "read-only (INIT)"), "cvar `version`: read-only (INIT)"},
        {EngineError::command("map", "usage"), "command `map`: usage"},
        {EngineError::parse("{} \"raw\""), "parse: {} \"raw\""},
        {EngineError::network("timeout"), "network: timeout"},
        {EngineError::io_os(ENOENT), "No such file or directory (os error 2)"},
        {EngineError::io_message("CRC error"), "CRC error"},
        {EngineError::utf8({3, 1}), "invalid utf-8 sequence of 1 bytes from index 3"},
        {EngineError::from_utf8({0, std::nullopt}, {0xE2, 0x82}), "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.want);
        // The fmt formatter must give the same text as to_string when an error is embedded in a
        // longer message.
        EXPECT_EQ(fmt::format("erreur: {}", c.error), "erreur: " + c.want);
    }
}

// A kind inserted in the middle would shift the later numbers and fail here.
TEST(EngineError, KindsKeepTheirOrder) {
    EXPECT_EQ(static_cast<int>(ErrorKind::Filesystem), 0);
    EXPECT_EQ(static_cast<int>(ErrorKind::Cvar), 5);
    EXPECT_EQ(static_cast<int>(ErrorKind::Network), 8);
    EXPECT_EQ(static_cast<int>(ErrorKind::FromUtf8), 11);
}

Result<int> parse_positive(int v) {
    if (v <= 0) return EngineError::parse("not positive");
    return v;
}

// For -1 the macro returns the error before x is used, so the doubling never runs.
Result<int> doubled(int v) {
    KR_TRY(auto x, parse_positive(v));
    return x * 2;
}

// The error crosses from Result<int> to Result<void>; the int is dropped on success.
Result<void> check(int v) {
    KR_TRYV(parse_positive(v));
    return ok();
}

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(doubled(4).value(), 8);
    ASSERT_FALSE(doubled(-1));
    EXPECT_EQ(to_string(doubled(-1).error()), "parse: not positive");
    EXPECT_TRUE(check(1));
    EXPECT_EQ(check(0).error().kind(), ErrorKind::Parse);
}

}  // namespace
}  // namespace kr::common
