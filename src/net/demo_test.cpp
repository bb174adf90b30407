/*
 * Checks demo reading, demo recording and the userinfo string. The parse tests build files byte by
 * byte with `header()` and `add_record()`, so they can state lengths and counts that do not match
 * the bytes, and they do not depend on the recorder. The recorder tests go the other way: they
 * write through `DemoRecorder`, then load the result with `read_demo_file`. Errors and log lines
 * are compared word for word, offsets included, so a change of wording or of layout has to be made
 * in the tables as well.
 */
#include "net/demo.hpp"

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::net {
namespace {

// Four magic characters, then the version copied over the four zero bytes in the machine's own
// byte order. The eight bytes are already a valid file with no records, so a test only has to
// append to them.
std::vector<std::uint8_t> header(std::uint32_t version = 1) {
    std::vector<std::uint8_t> out{'K', 'R', 'R', 'D', 0, 0, 0, 0};
    std::memcpy(out.data() + 4, &version, 4);
    return out;
}

// Appends an 8-byte record header, elapsed time then length, followed by `actual` payload bytes of
// value 2. The declared length is written as given and never compared with `actual`: 100 declared
// with 40 present makes a cut record.
void add_record(std::vector<std::uint8_t>& out, std::uint32_t elapsed, std::uint32_t declared,
                std::size_t actual) {
    const auto* e = reinterpret_cast<const std::uint8_t*>(&elapsed);
    const auto* d = reinterpret_cast<const std::uint8_t*>(&declared);
    out.insert(out.end(), e, e + 4);
    out.insert(out.end(), d, d + 4);
    out.insert(out.end(), actual, 2);
}

// Copies the payload into a vector so that it can be compared with an expected vector in one
// check.
std::vector<std::uint8_t> payload_of(const DemoRecord& record) {
    return {record.payload.begin(), record.payload.end()};
}

TEST(ParseDemo, MalformedFiles) {
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        // Unset means the bytes must parse, and then `records` and `warnings` are checked; when
        // set, only this text is.
        std::optional<std::string> error;
        std::size_t records;
        // The complete log of kr::net::demo in order, the closing summary included, so one line
        // too many fails the case.
        std::vector<std::string> warnings;
    };
    auto with_zero = header();
    add_record(with_zero, 5, 0, 0);
    add_record(with_zero, 9, 3, 3);
    auto truncated = header();
    add_record(truncated, 5, 2, 2);
    // This payload starts at 8 + 10 + 8 = 26, the offset the warning names. Only 40 of its 100
    // bytes are left, so the record is dropped while the one before it is kept, and the duration
    // stays at 5 ms.
    add_record(truncated, 7, 100, 40);
    auto bad_magic = header();
    bad_magic[0] = 'X';
    // One byte past the largest channel message, with the bytes there.
    auto oversized = header();
    add_record(oversized, 5, 16384, 16384);
    // The first record ends at 8 + 8 + 16384 = 16400, so this payload starts at 16408 with 16385 +
    // 9 = 16394 bytes left. Nothing is missing: the length alone gets it refused, and the
    // well-formed record behind it is not read either.
    add_record(oversized, 6, 16385, 16385);
    add_record(oversized, 7, 1, 1);
    // A forged file of tiny records: each costs a record object, so their count is bounded.
    auto many = header();
    // Zeros read as records of time 0 and length 0, 8 bytes each. Reading stops after 2^20 of
    // them, at 8 + 8 * 1048576 = 8388616, with one record still to go.
    many.resize(8 + 8 * (kMaxDemoRecords + 1), 0);
    std::vector<Case> cases = {
        {"7 bytes", std::vector<std::uint8_t>(7, 0), "demo `d` trop courte (7 octets)", 0, {}},
        {"header only", header(), std::nullopt, 0, {"demo `d`: 0 records, durée ≈ 0 ms"}},
        {"version 2", header(2), "demo `d`: version 2 non supportée (attendue 1)", 0, {}},
        {"bad magic", bad_magic, "demo `d`: magic invalide", 0, {}},
        {"zero-length record", with_zero, std::nullopt, 2, {"demo `d`: 2 records, durée ≈ 9 ms"}},
        {"truncated",
         truncated,
         std::nullopt,
         1,
         {"demo `d`: record tronqué à offset 26 (len=100, restant=40)", "demo `d`: 1 records, durée ≈ 5 ms"}},
        {"16385-byte record",
         oversized,
         std::nullopt,
         1,
         {"demo `d`: record tronqué à offset 16408 (len=16385, restant=16394)",
          "demo `d`: 1 records, durée ≈ 5 ms"}},
        {"2^20 + 1 records",
         many,
         std::nullopt,
         kMaxDemoRecords,
         {"demo `d`: plus de 1048576 records, lecture arrêtée à offset 8388616",
          "demo `d`: 1048576 records, durée ≈ 0 ms"}},
    };
    // One to seven bytes cannot hold an 8-byte record header. They are passed over without a
    // warning, so the summary is the only line expected.
    for (std::size_t extra = 1; extra <= 7; ++extra) {
        auto trailing = header();
        add_record(trailing, 5, 1, 1);
        trailing.insert(trailing.end(), extra, 0xEE);
        cases.push_back({fmt::format("{} trailing bytes", extra),
                         trailing,
                         std::nullopt,
                         1,
                         {"demo `d`: 1 records, durée ≈ 5 ms"}});
    }
    for (const auto& c : cases) {
        testsupport::LogCapture capture(common::LogLevel::Info);
        const auto result = parse_demo("d", c.bytes);
        if (c.error) {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(result) << c.what;
            EXPECT_EQ(result.value().records.size(), c.records) << c.what;
            EXPECT_EQ(capture.texts("kr::net::demo"), c.warnings) << c.what;
        }
    }
}

TEST(ReadDemoFile, RefusesWhatIsNoSmallRegularFile) {
    testsupport::TempTree tree;
    const auto fine = tree.write("fine.krrdm", header());
    const auto folder = tree.make_dir("folder.krrdm");
    // Sparse: 513 MiB long, no disk used, and never read.
    const auto big = tree.write("big.krrdm", header());
    // 513 << 20 is 537919488, one MiB over the 536870912 bytes the error gives as the limit.
    std::filesystem::resize_file(big, std::uint64_t{513} << 20);
    const bool fifo = tree.make_fifo("pipe.krrdm");

    struct Case {
        std::filesystem::path path;
        std::string error;  // empty: loads
    };
    std::vector<Case> cases = {
        {fine, ""},
        {tree.path("missing.krrdm"), "open demo `{}`: No such file or directory (os error 2)"},
        {folder, "read demo `{}`: Is a directory (os error 21)"},
        {big, "demo `{}`: trop grande (537919488 octets > 536870912)"},
    };
    // Opened without blocking: a FIFO with no writer would hold start-up forever.
    if (fifo) cases.push_back({tree.path("pipe.krrdm"), "read demo `{}`: not a regular file"});
    for (const auto& c : cases) {
        testsupport::LogCapture capture(common::LogLevel::Info);
        const auto result = read_demo_file(c.path);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.path;
        } else {
            ASSERT_FALSE(result) << c.path;
            // The expected text is a pattern from the table, hence `fmt::runtime`; its `{}` takes
            // the path, which differs with the temporary folder.
            EXPECT_EQ(result.error(), fmt::format(fmt::runtime(c.error), c.path.string()));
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
    // The recorder has been finished and destroyed by the end of the block above, so the reader
    // opens a completed file.
    const auto loaded = read_demo_file(path);
    ASSERT_TRUE(loaded);
    const auto& records = loaded.value().records;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].elapsed_ms, 16u);
    EXPECT_EQ(payload_of(records[0]), (std::vector<std::uint8_t>{2, 1, 1}));
    EXPECT_EQ(records[1].elapsed_ms, 33u);
    EXPECT_EQ(payload_of(records[1]), std::vector<std::uint8_t>(10000, 3));
    EXPECT_EQ(records[2].elapsed_ms, 50u);
    EXPECT_EQ(payload_of(records[2]), std::vector<std::uint8_t>{3});
    // The parent folders do not exist, and `create` reports an error rather than making them.
    EXPECT_FALSE(DemoRecorder::create(tree.path("no/such/folder/x.krrdm")));
}

TEST(DemoRecorder, StopsBeforeTheFileOutgrowsWhatTheReaderTakes) {
    testsupport::TempTree tree;
    const auto path = tree.path("rec.krrdm");
    // Header 8, then records of 8 + 10 bytes: the third would end at 62 > 60.
    auto recorder = DemoRecorder::create(path, 60).value();
    const std::vector<std::uint8_t> message(10, 2);
    ASSERT_TRUE(recorder->write_record(message, 1));
    ASSERT_TRUE(recorder->write_record(message, 2));
    const auto refused = recorder->write_record(message, 3);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "taille maximale de la démo atteinte (60 octets)");
    EXPECT_FALSE(recorder->write_record(std::vector<std::uint8_t>(kMaxDemoRecord + 1, 2), 4));
    // A refused record leaves no bytes behind and does not spoil the recorder: finishing still
    // succeeds, and the file holds 8 + 2 * 18 = 44 bytes that load as two records.
    ASSERT_TRUE(recorder->finish());
    EXPECT_EQ(std::filesystem::file_size(path), 44u);
    EXPECT_EQ(read_demo_file(path).value().records.size(), 2u);
}

// Team names are accepted in capitals, as a number or as a single letter, and come out as the full
// lower-case name. An unknown team adds no key at all, just like no team. Spectating changes the
// name and puts its own key before the team.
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
