#include "common/log.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

extern char** environ;

namespace kr::common {
namespace {

// Runs the probe with the given environment changes; returns its standard output.
std::string run_probe(const std::vector<std::string>& env_changes, const char* arg = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("SPDLOG_LEVEL=", 0) == 0 || entry.rfind("NO_COLOR=", 0) == 0) continue;
        env.push_back(entry);
    }
    for (const auto& change : env_changes) env.push_back(change);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string probe = KR_LOG_PROBE;
    std::string arg_text = arg ? arg : "";
    std::vector<char*> argv{probe.data()};
    if (arg) argv.push_back(arg_text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return out;
}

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

TEST(InitLogging, BuiltInFilterShowsOwnInfoAndLibraryWarnings) {
    const std::string out = run_probe({"NO_COLOR=1"});
    EXPECT_TRUE(has_line_ending(out, "kr::app: app info")) << out;
    EXPECT_FALSE(has_line_ending(out, "kr::app: app debug")) << out;
    EXPECT_FALSE(has_line_ending(out, "kr_gpu: gpu info")) << out;
    EXPECT_TRUE(has_line_ending(out, "kr_gpu: gpu warn")) << out;
    EXPECT_FALSE(has_line_ending(out, "sdl: sdl info")) << out;
    EXPECT_TRUE(has_line_ending(out, "sdl: sdl error")) << out;
}

TEST(InitLogging, UnparsableFilterFallsBackToTheBuiltInList) {
    const std::string plain = run_probe({"NO_COLOR=1"});
    for (const char* bad : {"SPDLOG_LEVEL=loud", "SPDLOG_LEVEL=kr::app=", "SPDLOG_LEVEL=a b=info",
                            "SPDLOG_LEVEL=\xff\xfe"}) {
        const std::string out = run_probe({"NO_COLOR=1", bad});
        EXPECT_EQ(out.size(), plain.size()) << bad << "\n" << out;
        EXPECT_TRUE(has_line_ending(out, "kr::app: app info")) << bad;
        EXPECT_FALSE(has_line_ending(out, "kr_gpu: gpu info")) << bad;
    }
}

TEST(InitLogging, FilterTargetsCoverTheirChildrenAtColonBoundaries) {
    const std::string out = run_probe({"NO_COLOR=1", "SPDLOG_LEVEL=warn,kr::net=debug"});
    EXPECT_TRUE(has_line_ending(out, "kr::net::server: server debug")) << out;
    EXPECT_TRUE(has_line_ending(out, "kr::net: net info")) << out;
    EXPECT_FALSE(has_line_ending(out, "kr::network: network debug")) << out;
    EXPECT_FALSE(has_line_ending(out, "kr::app: app info")) << out;
}

TEST(InitLogging, ColourUnlessNoColorIsSetAndNonEmpty) {
    EXPECT_EQ(run_probe({"NO_COLOR=1"}).find("\x1b["), std::string::npos);
    EXPECT_NE(run_probe({"NO_COLOR="}).find("\x1b["), std::string::npos);
    EXPECT_NE(run_probe({}).find("\x1b["), std::string::npos);
}

TEST(InitLogging, SecondCallChangesNothing) {
    EXPECT_EQ(run_probe({"NO_COLOR=1"}, "twice").size(), run_probe({"NO_COLOR=1"}).size());
}

TEST(LogDirectives, LongestCoveringTargetWins) {
    const auto d = parse_log_directives("error,kr=info,kr::net=debug,kr::net::server=trace");
    ASSERT_TRUE(d);
    struct Case {
        const char* target;
        LogLevel want;
    };
    const Case cases[] = {
        {"other", LogLevel::Error},         {"kr", LogLevel::Info},
        {"kr::app", LogLevel::Info},        {"kr::net", LogLevel::Debug},
        {"kr::net::client", LogLevel::Debug}, {"kr::net::server", LogLevel::Trace},
        {"kr::network", LogLevel::Info},    {"kr_common", LogLevel::Error},
    };
    for (const auto& c : cases) EXPECT_EQ(d->level_for(c.target), c.want) << c.target;
    EXPECT_EQ(d->most_verbose(), LogLevel::Trace);
}

TEST(LogDirectives, RejectsTheWholeTextOnOneBadEntry) {
    for (const char* bad : {"", "loud", "info,kr=loud", "=info", "info,kr app=warn", ",,"}) {
        EXPECT_FALSE(parse_log_directives(bad)) << bad;
    }
    EXPECT_TRUE(parse_log_directives(kBuiltinLogDirectives));
    EXPECT_TRUE(parse_log_directives("debug"));
}

TEST(LogCapture, RecordsLevelTargetAndText) {
    testsupport::LogCapture capture(LogLevel::Info);
    const std::string remote = "{} not a format";
    KR_WARN("kr_common::test", "vfs: cannot read {}: {}", "a.pk3", remote);
    KR_DEBUG("kr_common::test", "hidden");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (testsupport::LogLine{LogLevel::Warn, "kr_common::test",
                                              "vfs: cannot read a.pk3: {} not a format"}));
}

}  // namespace
}  // namespace kr::common
