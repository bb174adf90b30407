/*
 * Checks how the text of an animation.cfg becomes a table of frame ranges, and how weapon view
 * models, projectile models and the player rig are picked from lists of paths. The loading
 * functions take the MD3 loader as a callable, so most tests pass one backed by a map that records
 * its requests; they can then check the order of lookups as well as the result. Files come from a
 * temporary tree mounted as a Vfs, and a log capture checks the messages. The last test repeats
 * the loading through an app with a renderer and needs a display.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"
#include "engine/match/test_util.hpp"
#include "support/log_capture.hpp"
#include "support/md3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::TempTree;

// --- animation.cfg ---------------------------------------------------------------------------

// `count` data lines "first 5 0 15", first = 10·i, with TORSO_GESTURE and LEGS_WALKCR moved.
std::string cfg_lines(std::size_t count, int gesture = 60, int walkcr = 90) {
    // None of these four header lines may count as data: cfg_lines(12) is expected to give exactly
    // 12 data lines.
    std::string text = "// animation config file\nsex m\nheadoffset 0 0 0\nfootsteps normal\n";
    for (std::size_t i = 0; i < count; ++i) {
        // Index 6 is the gesture line and index 13 the first leg line. The default gesture of 60
        // equals 10·6, while the default walkcr of 90 replaces 130, so the default text has a leg
        // offset of 90 - 60 = 30.
        const int first = i == 6 ? gesture : i == 13 ? walkcr : static_cast<int>(10 * i);
        // The trailing name only helps a reader of a failure message. The parser names lines by
        // their position, so a line with any other remark after the slashes still gets its name.
        text += fmt::format("{}\t5\t0\t15\t\t// {}\n", first,
                            i < kAnimationNames.size() ? kAnimationNames[i] : "extra");
    }
    return text;
}

TEST(ParseAnimationCfg, DataLinesCountAndNameTheFirstTwentyFive) {
    struct Case {
        std::string text;
        std::size_t data_lines;
        std::size_t animations;
    };
    // Below 13 data lines the table stays empty although the lines are still counted; from 13 on
    // each line gets a name until the 25 names run out, so the 26th line counts but adds no
    // animation.
    const Case cases[] = {
        {"// only a comment\n\n   // another\n", 0, 0},
        {cfg_lines(12), 12, 0},
        {cfg_lines(13), 13, 13},
        {cfg_lines(26), 26, 25},
        // Fewer than four words is no record; a word that is not a number is no data line.
        {cfg_lines(12) + "1 2 3\nx 1 2 3\n", 12, 0},
    };
    for (const Case& c : cases) {
        const AnimationCfg cfg = parse_animation_cfg(c.text);
        EXPECT_EQ(cfg.data_lines, c.data_lines) << c.text;
        EXPECT_EQ(cfg.animations.size(), c.animations) << c.text;
    }
    // Thirteen lines fill indices 0 to 12, which ends at TORSO_STAND2; LEGS_WALKCR would be the
    // fourteenth.
    const AnimationCfg thirteen = parse_animation_cfg(cfg_lines(13));
    EXPECT_TRUE(thirteen.animations.contains("BOTH_DEATH1"));
    EXPECT_TRUE(thirteen.animations.contains("TORSO_STAND2"));
    EXPECT_FALSE(thirteen.animations.contains("LEGS_WALKCR"));
    const AnimationCfg all = parse_animation_cfg(cfg_lines(26));
    EXPECT_TRUE(all.animations.contains("LEGS_TURN"));
    // The first frame of the seventh data line, here 10·6.
    EXPECT_EQ(all.gesture_first, 60);
}

// The line under test goes first, so it becomes BOTH_DEATH1. The twelve ordinary lines behind it
// bring the total to 13, the fewest that give a table at all.
TEST(ParseAnimationCfg, EachLineReadsFourNumbersWithItsFallbacks) {
    struct Case {
        std::string line;  // the first data line, before twelve ordinary ones
        // The end is one past the last frame: first 0 with 30 frames gives end 30.
        AnimRange want;
    };
    // A frame count below 1 becomes 1, so "4 0 0 15" ends at 5. A positive third number makes the
    // range loop; 0 and -1 do not. A finite rate below 1 is raised to 1, while a rate that is
    // infinite, NaN or no number falls back to 15. A negative first frame is clamped before the
    // count is added: "-8 3 0 15" gives 0 to 3, not 0 to -5.
    const Case cases[] = {
        {"0 30 0 25 // x", {0, 30, 25.0f, false}},
        {"4 30 30 20\r", {4, 34, 20.0f, true}},
        {"4 0 0 15", {4, 5, 15.0f, false}},
        {"4 1 -1 15", {4, 5, 15.0f, false}},
        {"4 2 0 0.5", {4, 6, 1.0f, false}},
        {"4 2 0 fast", {4, 6, 15.0f, false}},
        {"4 2 0 inf", {4, 6, 15.0f, false}},
        {"4 2 0 -inf", {4, 6, 15.0f, false}},
        {"4 2 0 nan", {4, 6, 15.0f, false}},
        {"4 2 0 -3", {4, 6, 1.0f, false}},
        // Integers that do not parse read 0; a negative first frame stays at 0.
        {"99999999999 x 1.5 12", {0, 1, 12.0f, false}},
        {"-8 3 0 15", {0, 3, 15.0f, false}},
        // A carriage return alone does not end a line; Unicode spaces separate words.
        {"7 3 0 15\r8 9 9 9", {7, 10, 15.0f, false}},
        {"7\xc2\xa0"
         "3\xc2\xa0"
         "0\xc2\xa0"
         "18",
         {7, 10, 18.0f, false}},
        {"7 3 0 18 \xff\xfe", {7, 10, 18.0f, false}},
    };
    for (const Case& c : cases) {
        const AnimationCfg cfg = parse_animation_cfg(c.line + "\n" + cfg_lines(12));
        // Thirteen proves that the tested line was read as exactly one data line; a split at the
        // lone carriage return would give 14. It must hold before the lookup below, which throws
        // when the name is absent.
        ASSERT_EQ(cfg.data_lines, 13u) << c.line;
        const AnimRange got = cfg.animations.at("BOTH_DEATH1");
        EXPECT_EQ(got.first, c.want.first) << c.line;
        EXPECT_EQ(got.end, c.want.end) << c.line;
        EXPECT_EQ(got.fps, c.want.fps) << c.line;
        EXPECT_EQ(got.looping, c.want.looping) << c.line;
    }
    // A first word that is not valid text is no data line.
    EXPECT_EQ(parse_animation_cfg("\xff"
                                  "1 2 3 4\n")
                  .data_lines,
              0u);
}

// The offset is the first leg line's frame minus the gesture's, and it is subtracted from the leg
// ranges alone.
TEST(ParseAnimationCfg, LegRangesLoseTheTorsoFramesBetweenBothAndLegs) {
    struct Case {
        int gesture;
        int walkcr;
        std::int64_t offset;
    };
    // 155 - 95 gives 60 and 90 - 0 gives 90. Equal frames give 0, and 40 - 95 gives 0 as well
    // instead of a negative offset that would push the legs forward.
    const Case cases[] = {{95, 155, 60}, {95, 95, 0}, {95, 40, 0}, {0, 90, 90}};
    for (const Case& c : cases) {
        // All 25 lines are needed, since LEGS_TURN is the last name.
        const AnimationCfg cfg = parse_animation_cfg(cfg_lines(25, c.gesture, c.walkcr));
        EXPECT_EQ(cfg.leg_offset, c.offset) << c.gesture << " " << c.walkcr;
        EXPECT_EQ(cfg.animations.at("LEGS_WALKCR").first,
                  static_cast<std::uint64_t>(std::max<std::int64_t>(c.walkcr - c.offset, 0)));
        // LEGS_TURN is at index 24, so it is written as 240; with an offset of 60 it must start at
        // 180.
        EXPECT_EQ(cfg.animations.at("LEGS_TURN").first, static_cast<std::uint64_t>(240 - c.offset));
        // Torso and BOTH frames keep their numbers.
        EXPECT_EQ(cfg.animations.at("TORSO_GESTURE").first, static_cast<std::uint64_t>(c.gesture));
        // Index 7, the line right after the gesture, keeps its written 70.
        EXPECT_EQ(cfg.animations.at("TORSO_ATTACK").first, 70u);
    }
    // A leg first frame below the offset starts at 0.
    EXPECT_EQ(parse_animation_cfg(cfg_lines(25, 10, 200)).animations.at("LEGS_WALK").first, 0u);
}

// --- MD3 models ------------------------------------------------------------------------------

// An MD3 part that loads the listed paths, with their frame counts, and records every request.
struct FakeMd3 {
    // Path to frame count. Tests erase entries between runs to make a file go missing.
    std::map<std::string, std::size_t> files;
    // When set, even a listed path fails, and with a renderer error instead of a file-system one;
    // the rig search tells the two apart.
    bool unavailable = false;
    // In order of request, with repeats and failed requests included.
    std::vector<std::string> asked;

    // The closure holds a pointer to this object, so the object must outlive it. It reads the
    // fields at call time, so a later change to them affects a loader already handed out.
    Md3Loader loader() {
        return [this](const std::string& path) -> Result<LoadedMd3> {
            // Recorded before any check, so that misses show up too.
            asked.push_back(path);
            if (unavailable) return common::EngineError::renderer("md3: matériaux non attachés");
            const auto found = files.find(path);
            if (found == files.end()) return common::EngineError::filesystem("file not found: " + path);
            // The handle points to the path string instead of a model, which lets path_of tell
            // which file was chosen.
            return LoadedMd3{std::make_shared<const std::string>(path), found->second};
        };
    }
};

// Only for handles made by FakeMd3: the cast is unchecked and would misread a handle that points
// to anything but a string. An empty handle gives "-", which no path equals.
std::string path_of(const game::ModelHandle& model) {
    return model ? *std::static_pointer_cast<const std::string>(model) : std::string("-");
}

const char* const kNineWeapons[] = {
    "models/weapons2/gauntlet/gauntlet.md3", "models/weapons2/machinegun/machinegun.md3",
    "models/weapons2/shotgun/shotgun.md3",   "models/weapons2/grenadel/grenadel.md3",
    "models/weapons2/rocketl/rocketl.md3",   "models/weapons2/lightning/lightning.md3",
    "models/weapons2/railgun/railgun.md3",   "models/weapons2/plasma/plasma.md3",
    "models/weapons2/bfg/bfg.md3",
};

// The first run has every weapon and some projectile files, the second lacks the railgun and the
// rocket.
TEST(ViewModelSet, NineWeaponsInOrderAndTheFirstProjectileModelOfEachList) {
    FakeMd3 md3;
    // The count of 4 comes back in the log line checked below.
    for (const char* path : kNineWeapons) md3.files[path] = 4;
    md3.files["models/ammo/rocket/rocket.md3"] = 1;
    md3.files["models/ammo/plasma/plasma.md3"] = 1;
    md3.files["models/ammo/grenade1.md3"] = 1;
    md3.files["models/ammo/grenade/grenade.md3"] = 1;

    LogCapture capture(LogLevel::Info);
    const ViewModelSet all = load_view_model_set(md3.loader());
    // Asserted, because the loop below indexes nine entries.
    ASSERT_EQ(all.view_models.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(all.view_models[i].first, game::kAllWeapons[i]);
        EXPECT_EQ(path_of(all.view_models[i].second), kNineWeapons[i]);
    }
    // Index 3 is the fourth weapon, so the log follows the weapon order with one line each and
    // nothing before them.
    EXPECT_EQ(capture.texts("kr::app").at(3),
              "viewmodel grenade: 'models/weapons2/grenadel/grenadel.md3' (4 frames)");
    EXPECT_EQ(path_of(all.rocket), "models/ammo/rocket/rocket.md3");
    // Plasma's third path, after two misses; grenade's first.
    EXPECT_EQ(path_of(all.plasma), "models/ammo/plasma/plasma.md3");
    EXPECT_EQ(path_of(all.grenade), "models/ammo/grenade1.md3");
    // Asked for once although it is not listed: a miss moves on to the next path.
    EXPECT_EQ(std::count(md3.asked.begin(), md3.asked.end(), "models/weaphits/plasmball.md3"), 1);
    // This file exists too, but the search stopped at the path before it.
    EXPECT_EQ(std::count(md3.asked.begin(), md3.asked.end(), "models/ammo/grenade/grenade.md3"), 0);

    md3.files.erase("models/weapons2/railgun/railgun.md3");
    md3.files.erase("models/ammo/rocket/rocket.md3");
    capture.clear();
    const ViewModelSet eight = load_view_model_set(md3.loader());
    ASSERT_EQ(eight.view_models.size(), 8u);
    // A missing weapon leaves no gap: the plasma gun moves from index 7 to 6, so callers must go
    // by the weapon stored in the pair and not by the index.
    EXPECT_EQ(eight.view_models[6].first, game::Weapon::Plasmagun);
    EXPECT_FALSE(eight.rocket);
    std::vector<std::string> warnings;
    for (const auto& line : capture.lines()) {
        if (line.level == LogLevel::Warn) warnings.push_back(line.text);
    }
    // The railgun is the only warning. Neither the missing rocket model nor the misses in the
    // plasma list add one.
    EXPECT_EQ(warnings, std::vector<std::string>{"viewmodel railgun: asset manquant"});
}

TEST(ViewModels, WithoutARendererNothingChanges) {
    auto app = testing_match::make_solo_app();
    // Used only for its identity: nothing reads it as a model, the test just checks that the same
    // pointer is still there.
    const auto kept = std::make_shared<const int>(1);
    app->view_models = {{game::Weapon::Bfg, kept}};
    app->rocket_model = kept;
    app->load_view_models();
    EXPECT_EQ(app->view_models.size(), 1u);
    EXPECT_EQ(app->rocket_model, kept);
    EXPECT_FALSE(app->load_player_rig());
    // A call without a renderer is not remembered as a failed search.
    EXPECT_FALSE(app->rig_miss);
}

// --- Player rig ------------------------------------------------------------------------------

std::shared_ptr<filesystem::Vfs> mount(const TempTree& tree) {
    // Created even when the test wrote no files, so that an empty tree can be mounted as well.
    tree.make_dir("data");
    auto vfs = std::make_shared<filesystem::Vfs>();
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(vfs->mount(tree.path("data")));
    return vfs;
}

// Lists the parts in the fake loader only; no MD3 file is put in the tree.
void give_folder(FakeMd3& md3, std::string_view folder, bool head = true) {
    md3.files[fmt::format("{}/lower.md3", folder)] = 190;
    md3.files[fmt::format("{}/upper.md3", folder)] = 153;
    if (head) md3.files[fmt::format("{}/head.md3", folder)] = 1;
}

TEST(FindPlayerRig, TheFirstCompleteFolderInListOrderWithItsAnimationCfg) {
    TempTree tree;
    // Gesture 95 and walkcr 155 give an offset of 60, so LEGS_WALKCR must come out at 155 - 60 =
    // 95 further down.
    tree.write("data/models/players/ilex/animation.cfg", cfg_lines(25, 95, 155));
    // One line short of a table; used by the warning cases at the end.
    tree.write("data/models/players/talia/animation.cfg", cfg_lines(12));
    const auto vfs = mount(tree);
    FakeMd3 md3;
    // brant lacks its head; its upper and head are still asked for when lower is missing too.
    give_folder(md3, "models/players/brant", false);
    give_folder(md3, "models/players/ilex");
    give_folder(md3, "models/players/aldis");  // alphabetically first, later in the list

    LogCapture capture(LogLevel::Info);
    const RigSearch found = find_player_rig(md3.loader(), *vfs);
    ASSERT_TRUE(found.rig);
    EXPECT_EQ(path_of(found.rig->lower), "models/players/ilex/lower.md3");
    EXPECT_EQ(path_of(found.rig->head), "models/players/ilex/head.md3");
    EXPECT_EQ(found.rig->animations.size(), 25u);
    EXPECT_EQ(found.rig->animations.at("LEGS_WALKCR").first, 95u);
    // Each folder is asked for lower, upper and head in that order, and nothing is asked for after
    // the first complete one, so aldis never appears.
    EXPECT_EQ(md3.asked,
              (std::vector<std::string>{"models/players/brant/lower.md3", "models/players/brant/upper.md3",
                                        "models/players/brant/head.md3", "models/players/ilex/lower.md3",
                                        "models/players/ilex/upper.md3", "models/players/ilex/head.md3"}));
    EXPECT_EQ(
        capture.texts("kr::app"),
        (std::vector<std::string>{"player rig: 'models/players/ilex' (lower=190 upper=153 head=1 frames)",
                                  "animation.cfg: 25 anims parsées (TORSO_GESTURE.first = 95)"}));

    // Without its head brant is skipped even when lower is missing as well.
    md3.files.erase("models/players/brant/lower.md3");
    // Without the clear, index 2 would still show the request of the first search.
    md3.asked.clear();
    EXPECT_TRUE(find_player_rig(md3.loader(), *vfs).rig);
    EXPECT_EQ(md3.asked.at(2), "models/players/brant/head.md3");

    // A short animation.cfg, and none at all: the rig comes with an empty table.
    struct Case {
        std::string folder;
        std::string warning;
    };
    // The second text includes the error of a read made here, so the test does not depend on how
    // the Vfs words it.
    const Case cases[] = {
        {"models/players/talia", "animation.cfg: seulement 12 lignes data trouvées (besoin ≥ 13)"},
        {"models/players/corvin",
         fmt::format("animation.cfg absent pour 'models/players/corvin' ({}) — fallback offsets canoniques",
                     vfs->read("models/players/corvin/animation.cfg").error())},
    };
    for (const Case& c : cases) {
        // A fresh loader per case knows one folder, so the search has to pass over the other
        // candidates to reach it.
        FakeMd3 only;
        give_folder(only, c.folder);
        capture.clear();
        const RigSearch search = find_player_rig(only.loader(), *vfs);
        ASSERT_TRUE(search.rig) << c.folder;
        EXPECT_TRUE(search.rig->animations.empty());
        EXPECT_TRUE(capture.contains(LogLevel::Warn, c.warning)) << c.warning;
    }
}

// Two failures are covered: no MD3 files at all, then files that are present but cannot be loaded.
TEST(FindPlayerRig, WithoutACompleteFolderTheFileSystemIsReported) {
    FakeMd3 md3;
    TempTree empty;
    LogCapture capture(LogLevel::Info);
    // The mounted Vfs is a temporary that may end with this statement, so the result is checked
    // without it.
    const RigSearch none = find_player_rig(md3.loader(), *mount(empty));
    EXPECT_FALSE(none.rig);
    // Plain missing files do not set the flag; the renderer error further down does.
    EXPECT_FALSE(none.md3_unavailable);
    EXPECT_EQ(
        capture.texts("kr::app"),
        std::vector<std::string>{
            "player rig: VFS ne contient AUCUN .md3 sous models/players/. Cause probable : --base pointe sur "
            "un dossier sans pak0.pk3 vanilla. Le fallback beam vertical sera utilisé pour les bots."});

    TempTree tree;
    // Written from p21 down to p00, so the ascending list in the log cannot come from the order of
    // creation. The listing goes by file name, and the fake loader never opens the content.
    for (int i = 21; i >= 0; --i) tree.write(fmt::format("data/models/players/p{:02}/lower.md3", i), "IDP3");
    // This skin and the weapon model below must stay out of the count: one is no MD3, the other
    // lies outside models/players/.
    tree.write("data/models/players/p00/lower_default.skin", "x");
    tree.write("data/models/weapons2/gun.md3", "IDP3");
    capture.clear();
    md3.asked.clear();
    md3.unavailable = true;
    const RigSearch listed = find_player_rig(md3.loader(), *mount(tree));
    EXPECT_FALSE(listed.rig);
    EXPECT_TRUE(listed.md3_unavailable);
    const std::vector<std::string> lines = capture.texts("kr::app");
    // One heading, 20 paths and one closing line. That this equals the 22 files is a coincidence;
    // 22 - 20 leaves the 2 named in the last line.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0],
              "player rig: aucun ENSEMBLE COMPLET (lower+upper+head) trouvé. Cependant le VFS contient 22 "
              "fichier(s) MD3 sous models/players/ :");
    EXPECT_EQ(lines[1], "  - models/players/p00/lower.md3");
    EXPECT_EQ(lines[20], "  - models/players/p19/lower.md3");
    EXPECT_EQ(lines[21], "  … et 2 autres");
    // The search does not stop at a renderer error: all three parts of every folder are still
    // requested.
    EXPECT_EQ(md3.asked.size(), 3u * kCharacterFolders.size());
}

// --- The same through the renderer, from MD3 files ------------------------------------------

std::vector<std::uint8_t> md3_with_frames(std::int32_t frames) {
    testsupport::Md3Spec spec;
    spec.frames.assign(static_cast<std::size_t>(frames), {});
    testsupport::Md3SurfaceSpec surface;
    // The surface has its own frame count, kept equal to the number of frames in the model.
    surface.frames = frames;
    spec.surfaces.push_back(surface);
    return testsupport::write_md3(spec);
}

// The counterpart of path_of for handles made by the renderer, which point to an Md3GpuModel. The
// two helpers cannot be swapped, as neither cast is checked.
std::string md3_path(const game::ModelHandle& model) {
    return model ? std::static_pointer_cast<const renderer::Md3GpuModel>(model)->path : std::string("-");
}

TEST(LevelModelsGpu, ViewProjectileAndRigModelsLoadFromMd3Files) {
    // GTEST_SKIP returns from the test, so no renderer is created.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempTree tree;
    // The railgun is left out to get the missing-weapon case through the renderer too.
    for (const char* path : kNineWeapons)
        if (std::string_view(path) != "models/weapons2/railgun/railgun.md3")
            tree.write(fmt::format("data/{}", path), md3_with_frames(4));
    tree.write("data/models/ammo/rocket/rocket.md3", md3_with_frames(1));
    tree.write("data/models/ammo/plasma/plasma.md3", md3_with_frames(1));  // the third of its list
    // The first folder lacks its upper part; the second is complete.
    tree.write("data/models/players/brant/lower.md3", md3_with_frames(3));
    tree.write("data/models/players/brant/head.md3", md3_with_frames(1));
    // Three, two and one frames, so that a mix-up of the parts would show in the log line checked
    // at the end.
    tree.write("data/models/players/ilex/lower.md3", md3_with_frames(3));
    tree.write("data/models/players/ilex/upper.md3", md3_with_frames(2));
    tree.write("data/models/players/ilex/head.md3", md3_with_frames(1));
    tree.write("data/models/players/ilex/animation.cfg", cfg_lines(25));
    auto app = testing_match::make_app_with_renderer(mount(tree));
    ASSERT_TRUE(app);

    LogCapture capture(LogLevel::Info);
    app->load_view_models();
    ASSERT_EQ(app->view_models.size(), 8u);
    EXPECT_EQ(app->view_models[6].first, game::Weapon::Plasmagun);
    EXPECT_EQ(md3_path(app->view_models[6].second), "models/weapons2/plasma/plasma.md3");
    EXPECT_TRUE(capture.contains(LogLevel::Info,
                                 "viewmodel grenade: 'models/weapons2/grenadel/grenadel.md3' (4 frames)"));
    EXPECT_TRUE(capture.contains(LogLevel::Warn, "viewmodel railgun: asset manquant"));
    EXPECT_EQ(md3_path(app->rocket_model), "models/ammo/rocket/rocket.md3");
    EXPECT_EQ(md3_path(app->plasma_model), "models/ammo/plasma/plasma.md3");
    // No grenade file was written, so the handle stays empty.
    EXPECT_FALSE(app->grenade_model);

    ASSERT_TRUE(app->load_player_rig());
    EXPECT_EQ(md3_path(app->player_rig->lower), "models/players/ilex/lower.md3");
    EXPECT_EQ(md3_path(app->player_rig->head), "models/players/ilex/head.md3");
    EXPECT_EQ(app->player_rig->animations.size(), 25u);
    EXPECT_TRUE(capture.contains(LogLevel::Info,
                                 "player rig: 'models/players/ilex' (lower=3 upper=2 head=1 frames)"));
}

}  // namespace
}  // namespace kr::engine
