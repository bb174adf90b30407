/*
 * Checks logging at three depths. What init_logging installs is process-wide, so those tests start
 * the probe program in a child process through run_probe and search its output with
 * has_line_ending. Filter parsing and the rate limit are called directly, the latter with made-up
 * times. The macros are observed inside this process through a LogCapture, which hands back the
 * recorded lines.
 */
#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/process.hpp"

namespace kr::common {
namespace {

// Runs the probe with the given environment changes; returns its standard output.
std::string run_probe(const std::map<std::string, std::optional<std::string>>& env, const char* arg = nullptr) {
    // try_emplace keeps a value the test gave and enters nullopt only for a missing one, so a
    // SPDLOG_LEVEL or NO_COLOR set in the shell that runs the tests does not decide the result.
    auto changes = env;
    changes.try_emplace("SPDLOG_LEVEL", std::nullopt);
    changes.try_emplace("NO_COLOR", std::nullopt);
    std::vector<std::string> args;
    if (arg) args.emplace_back(arg);
    return testsupport::run_process(KR_LOG_PROBE, args, changes).out;
}

// Compares only the end of a line, because the time and level in front of it differ from run to
// run. A last line without a newline is checked too.
bool has_line_ending(const std::string& out, const std::string& tail) {
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string_view line(out.data() + start, end - start);
        if (line.size() >= tail.size() && line.substr(line.size() - tail.size()) == tail) return true;
        start = end + 1;
    }
    return false;
}

// kr::app has no entry in the built-in list and so gets its default, info, while kr_gpu and sdl
// are held to warn. The sdl lines arrive through log_external, so this covers that route as well
// as the macros.
TEST(InitLogging, BuiltInFilterShowsOwnInfoAndLibraryWarnings) {
    const std::string out = run_probe({{"NO_COLOR", "1"}});
    EXPECT_TRUE(has_line_ending(out, "kr::app: app info")) << out;
    EXPECT_FALSE(has_line_ending(out, "kr::app: app debug")) << out;
    EXPECT_FALSE(has_line_ending(out, "kr_gpu: gpu info")) << out;
    EXPECT_TRUE(has_line_ending(out, "kr_gpu: gpu warn")) << out;
    EXPECT_FALSE(has_line_ending(out, "sdl: sdl info")) << out;
    EXPECT_TRUE(has_line_ending(out, "sdl: sdl error")) << out;
}

TEST(InitLogging, UnparsableFilterFallsBackToTheBuiltInList) {
    // The reference for the loop below. Sizes are compared instead of texts because the timestamps
    // of two runs differ.
    const std::string plain = run_probe({{"NO_COLOR", "1"}});
    // In order: an unknown level, a target without a level, a space inside a target, and bytes
    // that are not UTF-8.
    for (const char* bad : {"loud", "kr::app=", "a b=info", "\xff\xfe"}) {
        const std::string out = run_probe({{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", bad}});
        EXPECT_EQ(out.size(), plain.size()) << bad << "\n" << out;
        EXPECT_TRUE(has_line_ending(out, "kr::app: app info")) << bad;
        EXPECT_FALSE(has_line_ending(out, "kr_gpu: gpu info")) << bad;
    }
}

TEST(InitLogging, FilterTargetsCoverTheirChildrenAtColonBoundaries) {
    const std::string out = run_probe({{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", "warn,kr::net=debug"}});
    EXPECT_TRUE(has_line_ending(out, "kr::net::server: server debug")) << out;
    EXPECT_TRUE(has_line_ending(out, "kr::net: net info")) << out;
    // "kr::network" begins with the letters of "kr::net", but no "::" follows them, so the default
    // of warn applies and the debug line is dropped.
    EXPECT_FALSE(has_line_ending(out, "kr::network: network debug")) << out;
    EXPECT_FALSE(has_line_ending(out, "kr::app: app info")) << out;
}

// "\x1b[" opens a terminal colour sequence. An empty NO_COLOR must act like an absent one, hence
// the separate case for "".
TEST(InitLogging, ColourUnlessNoColorIsSetAndNonEmpty) {
    EXPECT_EQ(run_probe({{"NO_COLOR", "1"}}).find("\x1b["), std::string::npos);
    EXPECT_NE(run_probe({{"NO_COLOR", ""}}).find("\x1b["), std::string::npos);
    EXPECT_NE(run_probe({}).find("\x1b["), std::string::npos);
}

TEST(InitLogging, SecondCallChangesNothing) {
    // If the second call added another output, each line would appear twice and the size would
    // grow.
    EXPECT_EQ(run_probe({{"NO_COLOR", "1"}}, "twice").size(), run_probe({{"NO_COLOR", "1"}}).size());
}

TEST(LogDirectives, LongestCoveringTargetWins) {
    const auto d = parse_log_directives("error,kr=info,kr::net=debug,kr::net::server=trace");
    ASSERT_TRUE(d);
    struct Case {
        const char* target;
        LogLevel want;
    };
    // Targets without an entry of their own show the boundary rule: kr::net::client takes debug
    // from kr::net, kr::network falls back to info from kr, and kr_common is covered by nothing
    // because "_" follows "kr", so it gets the default.
    const Case cases[] = {
        {"other", LogLevel::Error},         {"kr", LogLevel::Info},
        {"kr::app", LogLevel::Info},        {"kr::net", LogLevel::Debug},
        {"kr::net::client", LogLevel::Debug}, {"kr::net::server", LogLevel::Trace},
        {"kr::network", LogLevel::Info},    {"kr_common", LogLevel::Error},
    };
    for (const auto& c : cases) EXPECT_EQ(d->level_for(c.target), c.want) << c.target;
    // The answer comes from the kr::net::server entry although the default is only error.
    EXPECT_EQ(d->most_verbose(), LogLevel::Trace);
}

TEST(LogDirectives, RejectsTheWholeTextOnOneBadEntry) {
    // "info,kr=loud" starts with a good entry, which must not survive the bad one. Empty text and
    // bare commas are rejected as well.
    for (const char* bad : {"", "loud", "info,kr=loud", "=info", "info,kr app=warn", ",,"}) {
        EXPECT_FALSE(parse_log_directives(bad)) << bad;
    }
    EXPECT_TRUE(parse_log_directives(kBuiltinLogDirectives));
    EXPECT_TRUE(parse_log_directives("debug"));
}

TEST(LogCapture, RecordsLevelTargetAndText) {
    testsupport::LogCapture capture(LogLevel::Info);
    // Braces inside an argument must come out as they went in; only the literal format string may
    // be interpreted.
    const std::string remote = "{} not a format";
    KR_WARN("kr_common::test", "vfs: cannot read {}: {}", "a.pk3", remote);
    KR_DEBUG("kr_common::test", "hidden");
    const auto lines = capture.lines();
    // ASSERT stops the test here when nothing was recorded, so lines[0] is not read from an empty
    // vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (testsupport::LogLine{LogLevel::Warn, "kr_common::test",
                                              "vfs: cannot read a.pk3: {} not a format"}));
}

TEST(LogRateLimit, TenLinesASecondThenOneSummary) {
    using std::chrono::milliseconds;
    // Times are handed to admit, so the test does not wait. One hour past the epoch keeps t0 apart
    // from the initial value of window_start_.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    struct Step {
        milliseconds at;
        int calls;
        int emitted;
        std::uint64_t first_suppressed;  // reported by the first line admitted in this step
    };
    // The counts carry over between steps: 15 dropped at 0 ms and 5 at 999 ms give the 20 reported
    // at 1000 ms, and 12 calls minus 10 admitted there leave the 2 reported at 5000 ms. The last
    // step lies in the window opened at 5000 ms and shows that reporting has reset the count.
    const Step steps[] = {
        {milliseconds(0), 25, 10, 0},      // a burst: ten pass, fifteen are counted
        {milliseconds(999), 5, 0, 0},      // same window: nothing more
        {milliseconds(1000), 12, 10, 20},  // new window: the summary of twenty, then ten lines
        {milliseconds(5000), 1, 1, 2},     // quiet for a while: the two left over are reported
        {milliseconds(5100), 1, 1, 0},
    };
    LogRateLimit limit;
    for (const auto& step : steps) {
        int emitted = 0;
        std::optional<std::uint64_t> first;
        for (int i = 0; i < step.calls; ++i) {
            const auto verdict = limit.admit(t0 + step.at);
            if (!verdict.emit) {
                // A refused call must not carry a count, since a caller looks at it only when emit
                // is set and the number would be lost.
                EXPECT_EQ(verdict.suppressed, 0u);
                continue;
            }
            ++emitted;
            if (first) {
                EXPECT_EQ(verdict.suppressed, 0u) << "only the first line of a window reports";
            }
            first = first.value_or(verdict.suppressed);
        }
        EXPECT_EQ(emitted, step.emitted) << step.at.count();
        EXPECT_EQ(first.value_or(0), step.first_suppressed) << step.at.count();
    }
}

TEST(LogRateLimit, MacroKeepsItsOwnBudgetAndFormatsRemoteTextAsAnArgument) {
    testsupport::LogCapture capture(LogLevel::Info);
    const std::string remote = "{}{}";
    // Each macro expansion owns a static limiter, so the two loops have separate budgets: 10 of 30
    // lines pass here and all 3 pass below, 13 in total. The numbers hold while the first loop
    // stays inside one one-second window.
    for (int i = 0; i < 30; ++i) KR_WARN_LIMITED("kr_common::test", "net: a {}", remote);
    for (int i = 0; i < 3; ++i) KR_WARN_LIMITED("kr_common::test", "net: b {}", i);
    const auto texts = capture.texts("kr_common::test");
    ASSERT_EQ(texts.size(), 13u);
    EXPECT_EQ(texts.front(), "net: a {}{}");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "net: a {}{}"), 10);
    EXPECT_EQ(texts.back(), "net: b 2");
}

}  // namespace
}  // namespace kr::common
