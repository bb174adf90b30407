/*
 * Checks the path helpers against injected environments and temporary folder trees. The config
 * cases never read the real environment, and the other tests create the files they probe, so
 * results do not depend on the user's own folders.
 */
#include "engine/app/paths.hpp"

#include <map>

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

TEST(ConfigFilePath, EnvironmentOrder) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::optional<std::filesystem::path> want;
    };
    // The cases pin the fallback order: bytes that are not valid UTF-8, such as \xff, count as
    // unset and pass the choice on, while an empty value does so for every variable but APPDATA.
    const Case cases[] = {
        {{{"APPDATA", "/ad"}, {"HOME", "/h"}}, "/ad/kr-forge/krconfig.cfg"},
        {{{"APPDATA", ""}, {"HOME", "/h"}}, "kr-forge/krconfig.cfg"},
        {{{"APPDATA", "\xff"}, {"XDG_CONFIG_HOME", "/x"}}, "/x/kr-forge/krconfig.cfg"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/kr-forge/krconfig.cfg"},
        {{{"HOME", ""}, {"USERPROFILE", "/u"}}, "/u/kr-forge/krconfig.cfg"},
        {{{"HOME", "\xfe"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const EnvGetter env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(config_file_path(env), c.want);
    }
}

TEST(HasBasePak, RegularFilesOnly) {
    testsupport::TempTree tree;
    tree.write("file/basekr/pak0.pk3", "x");
    tree.make_dir("dir/basekr/pak0.pk3");
    tree.write("target.pk3", "x");
    tree.make_dir("link/basekr");
    // The link target is relative to link/basekr, so two steps up reach target.pk3 at the top of
    // the tree.
    tree.make_symlink("../../target.pk3", "link/basekr/pak0.pk3");
    EXPECT_TRUE(has_base_pak(tree.path("file")));
    EXPECT_FALSE(has_base_pak(tree.path("dir")));
    EXPECT_TRUE(has_base_pak(tree.path("link")));
    EXPECT_FALSE(has_base_pak(tree.path("missing")));
}

TEST(ScreenshotNumber, LargestPlusOneIn64Bits) {
    struct Case {
        std::vector<std::string> names;
        std::uint64_t want;
    };
    // Gaps are not filled: 7 and 12 give 13. A number above 32 bits is ignored, so 4294967296
    // beside 1 gives 2.
    const Case cases[] = {
        {{"shot-0007.tga", "shot-0012.tga", "other.tga"}, 13},
        {{"shot-.tga", "shot-x.tga", "shot-+0009.tga", "shot-0003.png"}, 10},
        {{"shot-10000.tga"}, 10001},
        {{"shot-4294967295.tga"}, 4294967296},
        {{"shot-4294967296.tga", "shot-1.tga"}, 2},
        {{}, 1},
    };
    for (const auto& c : cases) {
        testsupport::TempTree tree;
        // The folder is made even for the case without names, which tests an empty folder; the
        // missing one is tested after the loop.
        tree.make_dir("shots");
        for (const auto& n : c.names) tree.write("shots/" + n, "");
        EXPECT_EQ(next_screenshot_number(tree.path("shots")), c.want);
    }
    EXPECT_EQ(next_screenshot_number("/nonexistent/folder"), 1u);
    EXPECT_EQ(screenshot_file_name(13), "shot-0013.tga");
    // Four digits is a minimum width, so longer numbers are not cut.
    EXPECT_EQ(screenshot_file_name(12345), "shot-12345.tga");
    EXPECT_EQ(screenshot_file_name(4294967296), "shot-4294967296.tga");
}

}  // namespace
}  // namespace kr::engine
