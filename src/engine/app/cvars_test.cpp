/*
 * Checks that the cvar table registers and saves what it should, and that restoring a config file
 * changes only what the file validly sets. The registration test reads the text written back by
 * write_config. The restore tests share a fixture that starts from registered defaults, runs
 * restore_config under a log capture, and keeps both the returned outcome and the App's own log
 * lines. The config files are written into a temporary tree, so the user's real settings are not
 * involved.
 */
#include "engine/app/cvars.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::LogLine;

// Walks the text line by line and compares only the start of each line, so a prefix found in the
// middle of a line is not counted.
std::size_t count_lines_starting(const std::string& text, std::string_view prefix) {
    std::size_t count = 0, start = 0;
    while (start < text.size()) {
        // A last line without a newline makes find return npos. The min turns that into the text
        // size, so start then moves past the end and the loop stops.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (std::string_view(text).substr(start, end - start).starts_with(prefix)) ++count;
        start = end + 1;
    }
    return count;
}

TEST(AppCvars, AllButGodmodeAndVersionAreSaved) {
    common::CvarRegistry cvars;
    register_app_cvars(cvars);
    EXPECT_EQ(cvars.sorted_names().size(), 25u);
    const std::string config = cvars.write_config();
    // 25 registered cvars less g_godmode and version leaves 23 saved lines.
    EXPECT_EQ(count_lines_starting(config, "seta "), 23u);
    EXPECT_EQ(config.find("g_godmode"), std::string::npos);
    EXPECT_EQ(config.find("version"), std::string::npos);
    EXPECT_NE(config.find("seta s_musicpath \"\"\n"), std::string::npos);
    EXPECT_NE(config.find("seta cg_playertint \"1.0,1.0,1.0\"\n"), std::string::npos);
    // The menu's FOV row sets it; registered here, it is saved.
    EXPECT_NE(config.find("seta cg_fov \"90\"\n"), std::string::npos);
    // A refused set returns false and must leave the old value in place, which the next line
    // checks.
    EXPECT_FALSE(cvars.set("version", "1.0"));
    EXPECT_EQ(cvars.get_string("version"), "0.9.3-dev");
    EXPECT_EQ(cvars.get_int("bot_skill"), 3);
}

class ConfigRestore : public ::testing::Test {
protected:
    ConfigRestore() { register_app_cvars(cvars); }

    // Runs one restore, leaves its outcome in `read` and returns the log lines. The capture has to
    // exist before the call, and lines from other targets are dropped so that tests can compare
    // the whole list.
    std::vector<LogLine> restore(const std::optional<std::filesystem::path>& path) {
        LogCapture capture(LogLevel::Debug);
        read = restore_config(cvars, path);
        std::vector<LogLine> lines = capture.lines();
        std::erase_if(lines, [](const LogLine& l) { return l.target != "kr::app"; });
        return lines;
    }

    common::CvarRegistry cvars;
    testsupport::TempTree tree;
    ConfigRead read = ConfigRead::NoPath;
};

TEST_F(ConfigRestore, SixBadLinesRestoreTheRestAndShowFour) {
    const auto path = tree.write("kr-forge/krconfig.cfg",
                                 "// krforge config\n"
                                 "seta\n"
                                 "seta sensitivity \"3.5\"\n"
                                 "seta r_skybox \"env/night\n"
                                 "set\n"
                                 "seta version \"9.9\"\n"
                                 "seta m_yaw \"0.03\"\r\n"
                                 "seta r_gamma \"1.2\n"
                                 "seta\n"
                                 "seta my_own \"x\"\n");
    const std::string p = path.string();
    const std::vector<LogLine> want{
        {LogLevel::Info, "kr::app", "config: 3 restaurée(s) depuis " + p + " (6 erreur(s))"},
        {LogLevel::Warn, "kr::app", "config: L2: parse error: seta without name"},
        {LogLevel::Warn, "kr::app", "config: L4: parse error: unterminated string after r_skybox"},
        {LogLevel::Warn, "kr::app", "config: L5: parse error: set without name"},
        {LogLevel::Warn, "kr::app", "config: L6: version: cvar `version`: read-only (INIT)"},
    };
    EXPECT_EQ(restore(path), want);
    EXPECT_EQ(read, ConfigRead::Restored);
    EXPECT_EQ(cvars.get_string("sensitivity"), "3.5");
    // The restore changes the current value only; a reset still goes back to the registered
    // default.
    EXPECT_EQ(cvars.get("sensitivity")->reset_value, "5.0");
    EXPECT_EQ(cvars.get_string("m_yaw"), "0.03");
    EXPECT_EQ(cvars.get_string("r_skybox"), "env/skybox_clouds");
    EXPECT_EQ(cvars.get_string("r_gamma"), "1.0");
    EXPECT_EQ(cvars.get_string("version"), "0.9.3-dev");
    EXPECT_EQ(cvars.get_string("my_own"), "x");
}

TEST_F(ConfigRestore, MissingOrUnreadableFilesKeepTheDefaults) {
    const auto missing = tree.path("kr-forge/krconfig.cfg");
    // The byte 0xff cannot occur in valid UTF-8, so this file exists but is refused as text.
    const auto not_utf8 = tree.write("bad/krconfig.cfg", std::string_view("seta sensitivity \"\xff\"\n"));
    const auto folder = tree.make_dir("folder/krconfig.cfg");
    struct Case {
        std::optional<std::filesystem::path> path;
        LogLevel level;
        std::string text_start;
        ConfigRead read;
    };
    const Case cases[] = {
        {std::nullopt, LogLevel::Debug, "config: pas de répertoire user détecté, prefs non-persistées",
         ConfigRead::NoPath},
        {missing, LogLevel::Debug, "config: pas de " + missing.string() + " (premier lancement)",
         ConfigRead::Missing},
        {not_utf8, LogLevel::Warn, "config: lecture " + not_utf8.string() + " : ", ConfigRead::Unreadable},
        {folder, LogLevel::Warn, "config: lecture " + folder.string() + " : ", ConfigRead::Unreadable},
    };
    for (const auto& c : cases) {
        const auto lines = restore(c.path);
        EXPECT_EQ(read, c.read) << c.text_start;
        // Stops here when the count is wrong, since the checks below index lines[0].
        ASSERT_EQ(lines.size(), 1u) << c.text_start;
        EXPECT_EQ(lines[0].level, c.level) << c.text_start;
        EXPECT_TRUE(lines[0].text.starts_with(c.text_start)) << lines[0].text;
        EXPECT_EQ(cvars.get_string("sensitivity"), "5.0") << c.text_start;
    }
}

}  // namespace
}  // namespace kr::engine
