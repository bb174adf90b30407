/*
 * Checks the window lifecycle's decisions with plain input and expected output tables, then runs
 * save_config against real files in a temporary folder. The decision tests need no display and no
 * disk: each row goes straight through one function and the result is compared, exactly except for
 * the yaw turns. The save tests set up the disk so that one chosen step succeeds or fails, then
 * look at both the files left behind and the captured log. Message texts are compared as well, so
 * rewording a log line means changing it here.
 */
#include "engine/window/lifecycle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::TempTree;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Binary mode keeps line ends as they are on disk, so the comparison is byte for byte. A file that
// cannot be opened reads as an empty string, which fails against any non-empty expected text.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Width and height are decided separately: 800x720 with a saved 1920x1080 gives 800x1080, because
// 720 still counts as the default. A saved side of 0 or below is ignored in the same way, one side
// at a time.
TEST(DecideWindowSize, SavedSizesOnlyReplaceTheDefaults) {
    struct Case {
        const char* what;
        std::uint32_t cli_w, cli_h;
        std::optional<std::int32_t> r_width, r_height, r_fullscreen;
        WindowRequest want;
    };
    const Case cases[] = {
        {"defaults", 1280, 720, 1920, 1080, 1, {1920, 1080, true}},
        {"options win", 1600, 900, 1920, 1080, 1, {1600, 900, true}},
        {"r_width 0 keeps 1280", 1280, 720, 0, 1080, 0, {1280, 1080, false}},
        {"negative cvar", 1280, 720, -5, -1, 0, {1280, 720, false}},
        {"no cvars", 1280, 720, std::nullopt, std::nullopt, std::nullopt, {1280, 720, false}},
        {"only the width option", 800, 720, 1920, 1080, 0, {800, 1080, false}},
        {"fullscreen any non-zero", 1280, 720, std::nullopt, std::nullopt, -3, {1280, 720, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_window_size(c.cli_w, c.cli_h, c.r_width, c.r_height, c.r_fullscreen), c.want)
            << c.what;
}

// 1440x810 is 160 + 90 = 250 away from both 1280x720 and 1600x900, so its expected 0 rests on the
// tie rule. In the 0xFFFFFFFF row the two differences add up to more than 32 bits can hold.
TEST(NearestResolution, SmallestL1DistanceLowerIndexOnTies) {
    struct Case {
        std::uint32_t w, h;
        std::size_t want;
    };
    const Case cases[] = {
        {1920, 1080, 2},
        {1600, 900, 1},
        {2000, 1100, 2},
        {1440, 810, 0},
        {1, 1, 0},
        {7680, 2160, 12},
        {0xFFFFFFFF, 0xFFFFFFFF, 12},
        {3840, 1090, 10},
    };
    for (const auto& c : cases) EXPECT_EQ(nearest_resolution(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// The two huge values sit on either side of the 64-bit limit: 18446744073709551615 still parses
// and is capped to 255, while one more no longer parses and gives 0, not 255.
TEST(SpawnBotCount, DigitsWithAnOptionalPlusCappedAt255) {
    struct Case {
        std::optional<std::string> value;
        std::uint8_t want;
    };
    const Case cases[] = {
        {"3", 3},
        {"+3", 3},
        {"0", 0},
        {"-1", 0},
        {"3a", 0},
        {"1 2", 0},
        {"", 0},
        {"+", 0},
        {std::nullopt, 0},
        {" 3", 0},
        {"\xff", 0},
        {"255", 255},
        {"18446744073709551616", 0},  // does not fit 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(spawn_bot_count(c.value), c.want) << c.value.value_or("<unset>");

    LogCapture capture(LogLevel::Warn);
    EXPECT_EQ(spawn_bot_count("18446744073709551615"), 255);
    EXPECT_EQ(spawn_bot_count("256"), 255);
    // The warning quotes the number asked for, 256, and not only the cap.
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "KR_SPAWN_BOTS=256 : plafonné à 255 bots"));
}

// Each cvar falls back by itself. Only sensitivity has a floor: -3 becomes 0, while a negative
// m_yaw is kept, which reverses the turn. A zero is a real setting and does not bring the default
// back.
TEST(LookSettings, AbsentOrNonFiniteCvarsTakeTheDefaults) {
    struct Case {
        std::optional<float> sens, pitch, yaw;
        float want_sens, want_pitch, want_yaw;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 5.0f, 0.022f, 0.022f},
        {2.0f, 0.03f, -0.022f, 2.0f, 0.03f, -0.022f},
        {kNan, kInf, -kInf, 5.0f, 0.022f, 0.022f},
        {kInf, kNan, kNan, 5.0f, 0.022f, 0.022f},
        {-3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const LookSettings look = look_settings(c.sens, c.pitch, c.yaw);
        EXPECT_EQ(look.sensitivity, c.want_sens);
        EXPECT_EQ(look.m_pitch, c.want_pitch);
        EXPECT_EQ(look.m_yaw, c.want_yaw);
    }
}

TEST(ApplyMouseLook, ClampsDeltasAndKeepsTheAnglesInRange) {
    const LookSettings look;
    glm::vec3 angles{0.0f, 0.0f, 0.0f};
    // 500 * 5 * 0.022 = 55, and moving right lowers the yaw: 0 - 55 wraps to 305.
    apply_mouse_look(angles, 1000.0, 0.0, look, false);  // counts as 500: -55 degrees
    EXPECT_NEAR(angles.y, 305.0f, 1e-3f);
    // 305 + 55 reaches 360, which has to come back as 0.
    apply_mouse_look(angles, -1000.0, 0.0, look, false);
    EXPECT_NEAR(angles.y, 0.0f, 1e-3f);

    angles = {80.0f, 10.0f, 0.0f};
    // 80 + 55 = 135 stops at 89. The excess is not remembered, so the next motion starts from 89
    // and lands on 34.
    apply_mouse_look(angles, 0.0, 500.0, look, false);
    EXPECT_EQ(angles.x, 89.0f);
    apply_mouse_look(angles, 0.0, -5000.0, look, false);  // counts as -500: 55 degrees up
    EXPECT_EQ(angles.x, 34.0f);
    // 34 goes to -21, then -76, then would reach -131 and stops at -89.
    for (int i = 0; i < 3; ++i) apply_mouse_look(angles, 0.0, -500.0, look, false);
    EXPECT_EQ(angles.x, -89.0f);

    // The railgun zoom slows the turn.
    angles = {0.0f, 100.0f, 0.0f};
    // 100 * 5 * 0.33 * 0.022 = 3.63 degrees, against 11 without the zoom.
    apply_mouse_look(angles, 100.0, 0.0, look, true);
    EXPECT_NEAR(angles.y, 100.0f - 100.0f * 5.0f * 0.33f * 0.022f, 1e-3f);

    // Any sequence of motions stays inside [0, 360] and [-89, 89].
    angles = {};
    for (int i = 0; i < 2000; ++i) {
        // The remainders spread the deltas over -500..500 and -450..450 in a fixed, repeatable
        // order. Angles carry over from one turn to the next, so the ASSERT forms stop at the
        // first one out of range.
        apply_mouse_look(angles, (i * 7919) % 1001 - 500.0, (i * 104729) % 901 - 450.0, look, false);
        ASSERT_GE(angles.y, 0.0f);
        ASSERT_LE(angles.y, 360.0f);
        ASSERT_GE(angles.x, -89.0f);
        ASSERT_LE(angles.x, 89.0f);
    }
}

// The yaw step would be about 9e76, far beyond the float maximum of about 3.4e38. The NaN deltas
// then test the same guard with ordinary settings.
TEST(ApplyMouseLook, ATurnThatOverflowsLeavesTheViewAlone) {
    LookSettings huge;
    huge.sensitivity = 3e38f;
    huge.m_yaw = 3e38f;
    glm::vec3 angles{10.0f, 20.0f, 0.0f};
    apply_mouse_look(angles, 1.0, 0.0, huge, false);
    EXPECT_EQ(angles, glm::vec3(10.0f, 20.0f, 0.0f));
    apply_mouse_look(angles, std::nan(""), std::nan(""), LookSettings{}, false);
    EXPECT_EQ(angles, glm::vec3(10.0f, 20.0f, 0.0f));
}

// NaN gives the maximum step and not 0, unlike a negative time. 1e300 is beyond the range of float
// and must still come out as 0.1.
TEST(FrameTimeStep, ClampedToATenthOfASecond) {
    struct Case {
        double elapsed;
        float want;
    };
    const Case cases[] = {
        {0.016, 0.016f},      {0.25, 0.1f},  {0.1, 0.1f}, {-1.0, 0.0f},
        {std::nan(""), 0.1f}, {1e300, 0.1f}, {0.0, 0.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_time_step(c.elapsed), c.want) << c.elapsed;
}

// A negative time is accepted as a number; empty text is none, not 0.
TEST(AutoshotTime, ADecimalNumberOfSeconds) {
    EXPECT_EQ(autoshot_time("0.5"), 0.5f);
    EXPECT_EQ(autoshot_time("5"), 5.0f);
    EXPECT_EQ(autoshot_time("-1"), -1.0f);
    EXPECT_EQ(autoshot_time("soon"), std::nullopt);
    EXPECT_EQ(autoshot_time(""), std::nullopt);
    EXPECT_EQ(autoshot_time(std::nullopt), std::nullopt);
    EXPECT_EQ(autoshot_time("\xff"), std::nullopt);
}

// Only path text is worked on here, so /u/kr-forge need not exist.
TEST(ScreenshotFolder, BesideTheConfigFile) {
    EXPECT_EQ(screenshot_folder(std::filesystem::path("/u/kr-forge/krconfig.cfg")),
              std::filesystem::path("/u/kr-forge/screenshots"));
    EXPECT_EQ(screenshot_folder(std::filesystem::path("krconfig.cfg")), std::nullopt);
    EXPECT_EQ(screenshot_folder(std::nullopt), std::nullopt);
    EXPECT_EQ(config_temp_path("/u/kr-forge/krconfig.cfg"),
              std::filesystem::path("/u/kr-forge/krconfig.cfg.tmp"));
}

TEST(SaveConfig, WritesThroughATemporaryFileAndLeavesNoneBehind) {
    TempTree tree;
    const auto path = tree.path("cfg/kr-forge/krconfig.cfg");
    tree.write("cfg/kr-forge/krconfig.cfg", "old text");
    LogCapture capture(LogLevel::Trace);
    // The target already exists, so this also checks that the rename replaces an older file.
    save_config(path, "seta a \"1\"\n");
    EXPECT_EQ(read_file(path), "seta a \"1\"\n");
    EXPECT_FALSE(std::filesystem::exists(config_temp_path(path)));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "config: sauvegardée dans " + path.string()));

    // The folder chain is made when missing.
    const auto fresh = tree.path("new/a/b/krconfig.cfg");
    save_config(fresh, "x");
    EXPECT_EQ(read_file(fresh), "x");
}

TEST(SaveConfig, FailuresAreWarningsAndKeepTheOldFile) {
    TempTree tree;
    LogCapture capture(LogLevel::Trace);

    save_config(std::nullopt, "x");
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "config: sortie sans répertoire user, rien à écrire"));

    // The parent "folder" is a regular file.
    tree.write("blocker", "");
    // A regular file stands where the parent folder should be, so making the folder fails before
    // anything is written.
    save_config(tree.path("blocker/krconfig.cfg"), "x");
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "config: mkdir " + tree.path("blocker").string() +
                                                     " : Not a directory (os error 20)"));

    // The temporary file cannot be written: the config file is left as it was.
    const auto path = tree.write("d/krconfig.cfg", "old");
    // A folder occupying the temporary name makes the write fail before the rename, which is why
    // "old" survives.
    tree.make_dir("d/krconfig.cfg.tmp");
    save_config(path, "new");
    EXPECT_EQ(read_file(path), "old");
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "config: write " + tree.path("d/krconfig.cfg.tmp").string() +
                                                     " : Is a directory (os error 21)"));

    // The rename fails (the config path is a folder): the warning names both paths.
    tree.make_dir("e/krconfig.cfg/inside");
    save_config(tree.path("e/krconfig.cfg"), "new");
    // The system's reason at the end of the message is left out of the comparison: rfind from
    // position 0 only tests that the text starts with the two paths.
    bool named_both = false;
    for (const auto& text : capture.texts("kr::app"))
        named_both |= text.rfind("config: rename " + tree.path("e/krconfig.cfg.tmp").string() + " → " +
                                     tree.path("e/krconfig.cfg").string() + " : ",
                                 0) == 0;
    EXPECT_TRUE(named_both);
}

}  // namespace
}  // namespace kr::engine
