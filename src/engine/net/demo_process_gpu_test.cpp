// The real program plays a demo written here to its end and goes on running until its
// screenshot time.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "net/snapshot.hpp"
#include "support/demo_writer.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

// Two players as slot 0 sees them: itself at 100 health and slot 3 at 80. Snapshots built here
// differ in nothing but their server time.
net::Snapshot at(std::uint32_t server_time) {
    net::Snapshot snapshot;
    snapshot.server_time = server_time;
    snapshot.slot = 0;
    net::PlayerState own;
    own.slot = 0;
    own.health = 100;
    net::PlayerState other;
    other.slot = 3;
    other.health = 80;
    snapshot.players = {own, other};
    return snapshot;
}

TEST(DemoProcessGpu, PlaysADemoToItsEndAndExitsCleanly) {
    // The game opens a real window, so a machine without a display skips the test.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    std::filesystem::create_directories(tree.path("base"));
    tree.write("cfg/kr-forge/krconfig.cfg", "seta r_fullscreen \"0\"\n");
    // Three records due at 0, 50 and 100 ms, carrying server times 1000, 1050 and 1100, so both
    // clocks advance by the same 50 ms steps.
    const auto demo = tree.write("duel.krrdm", testsupport::demo_bytes({{0, at(1000).encode().value()},
                                                                        {50, at(1050).encode().value()},
                                                                        {100, at(1100).encode().value()}}));
    testsupport::EnvChanges env = testsupport::isolated_game_env(tree.root());
    env["KR_AUTOSHOT"] = "2";
    const auto result =
        testsupport::run_process(KR_KRFORGE,
                                 {"--play", demo.string(), "--bots", "0", "--base",
                                  tree.path("base").string(), "--width", "64", "--height", "48"},
                                 env, tree.root().string());
    // Both streams are joined, so the checks hold whichever one a log line went to, and a failure
    // prints the whole output.
    const std::string logs = result.out + result.err;
    EXPECT_EQ(result.exit_code, 0) << logs;
    // The count in this line shows that the file was parsed in full before playback began.
    EXPECT_NE(logs.find("net: lecture démo `" + demo.string() + "` (3 records)"), std::string::npos) << logs;
    EXPECT_NE(logs.find("demo: lecture terminée"), std::string::npos) << logs;
}

}  // namespace
}  // namespace kr::engine
