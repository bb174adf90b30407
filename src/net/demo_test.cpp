#include "net/demo.hpp"

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::net {
namespace {

std::vector<std::uint8_t> header(std::uint32_t version = 1) {
    std::vector<std::uint8_t> out{'K', 'R', 'R', 'D', 0, 0, 0, 0};
    std::memcpy(out.data() + 4, &version, 4);
    return out;
}

void add_record(std::vector<std::uint8_t>& out, std::uint32_t elapsed, std::uint32_t declared,
                std::size_t actual) {
    const auto* e = reinterpret_cast<const std::uint8_t*>(&elapsed);
    const auto* d = reinterpret_cast<const std::uint8_t*>(&declared);
    out.insert(out.end(), e, e + 4);
    out.insert(out.end(), d, d + 4);
    out.insert(out.end(), actual, 2);
}

TEST(ParseDemo, MalformedFiles) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> error;
        std::size_t records;
        std::vector<std::string> warnings;
    };
    auto with_zero = header();
    add_record(with_zero, 5, 0, 0);
    add_record(with_zero, 9, 3, 3);
    auto truncated = header();
    add_record(truncated, 5, 2, 2);
    add_record(truncated, 7, 100, 40);
    auto trailing = header();
    add_record(trailing, 5, 1, 1);
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 6, 7});
    auto bad_magic = header();
    bad_magic[0] = 'X';
    const Case cases[] = {
        {"7 bytes", std::vector<std::uint8_t>(7, 0), "demo `d` trop courte (7 octets)", 0, {}},
        {"header only", header(), std::nullopt, 0, {"demo `d`: 0 records, durée ≈ 0 ms"}},
        {"version 2", header(2), "demo `d`: version 2 non supportée (attendue 1)", 0, {}},
        {"bad magic", bad_magic, "demo `d`: magic invalide", 0, {}},
        {"zero-length record", with_zero, std::nullopt, 2, {"demo `d`: 2 records, durée ≈ 9 ms"}},
        {"truncated", truncated, std::nullopt, 1,
         {"demo `d`: record tronqué à offset 26 (len=100, restant=40)", "demo `d`: 1 records, durée ≈ 5 ms"}},
        {"trailing bytes", trailing, std::nullopt, 1, {"demo `d`: 1 records, durée ≈ 5 ms"}},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture capture(common::LogLevel::Info);
        const auto result = parse_demo("d", c.bytes);
        if (c.error) {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(result) << c.what;
            EXPECT_EQ(result.value().size(), c.records) << c.what;
            EXPECT_EQ(capture.texts("kr::net::demo"), c.warnings) << c.what;
        }
    }
}

TEST(DemoRecorder, RoundTripsThroughTheReader) {
    testsupport::TempTree tree;
    const auto path = tree.path("rec.krrdm");
    {
        auto recorder = DemoRecorder::create(path);
        ASSERT_TRUE(recorder);
        const std::vector<std::uint8_t> big(10000, 3);
        ASSERT_TRUE(recorder.value()->write_record(std::vector<std::uint8_t>{2, 1, 1}, 16));
        ASSERT_TRUE(recorder.value()->write_record(big, 33));
        ASSERT_TRUE(recorder.value()->write_record(std::vector<std::uint8_t>{3}, 50));
        ASSERT_TRUE(recorder.value()->finish());
    }
    const auto records = read_demo_file(path);
    ASSERT_TRUE(records);
    ASSERT_EQ(records.value().size(), 3u);
    EXPECT_EQ(records.value()[0], (DemoRecord{16, {2, 1, 1}}));
    EXPECT_EQ(records.value()[1].payload.size(), 10000u);
    EXPECT_EQ(records.value()[2], (DemoRecord{50, {3}}));
    EXPECT_FALSE(DemoRecorder::create(tree.path("no/such/folder/x.krrdm")));
    const auto missing = read_demo_file(tree.path("missing.krrdm"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("open demo `", 0), 0u);
}

TEST(Userinfo, TeamSuffixAndSpectator) {
    struct Case {
        bool spectate;
        std::optional<std::string> team;
        const char* want;
    };
    const Case cases[] = {
        {false, "BLUE", "\\name\\Player\\rate\\25000\\team\\blue"},
        {false, "2", "\\name\\Player\\rate\\25000\\team\\blue"},
        {false, "r", "\\name\\Player\\rate\\25000\\team\\red"},
        {false, "green", "\\name\\Player\\rate\\25000"},
        {false, std::nullopt, "\\name\\Player\\rate\\25000"},
        {true, "red", "\\name\\Spectator\\rate\\25000\\spectator\\1\\team\\red"},
    };
    for (const auto& c : cases) EXPECT_EQ(userinfo(c.spectate, c.team), c.want);
}

}  // namespace
}  // namespace kr::net
