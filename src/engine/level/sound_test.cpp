/*
 * Checks how sound files become the handles the game plays, from one load up to a level's whole
 * set. The first test uses a real loopback sound system, the fire sound tests a fake loader that
 * knows only a list of paths, and the last ones a small pack written to a temporary folder.
 * Results are read back from the handles kept in the App and from the lines LogCapture holds, so a
 * capture must be made, or cleared, before the call it watches.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"
#include "engine/match/test_util.hpp"
#include "support/log_capture.hpp"
#include "support/pk3_writer.hpp"
#include "support/sound_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using game::Weapon;
using testsupport::LogCapture;
using testsupport::TempTree;

TEST(LoadSound, ReadsRegistersAndKeepsOneHandlePerPath) {
    testsupport::TempTree tree;
    tree.write("data/sound/a.wav", testsupport::write_sine(testsupport::SoundFormat::Wav));
    tree.write("data/sound/b.ogg", testsupport::write_sine(testsupport::SoundFormat::Ogg));
    tree.write("data/sound/bad.wav", "RIFF, but not really");
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("data")));
    auto app = testing_match::make_solo_app();
    app->vfs = vfs;

    // Asked before the sound system is made: the file exists and decodes, so the refusal can only
    // come from the empty `sound`.
    EXPECT_FALSE(app->load_sound("sound/a.wav")) << "no sound system";
    app->sound = sound::SoundSystem::create(64, {.loopback = true}).value();
    const auto a = app->load_sound("sound/a.wav");
    ASSERT_TRUE(a);
    EXPECT_EQ(app->load_sound("sound/a.wav").value(), a.value());
    EXPECT_NE(app->load_sound("sound/b.ogg").value(), a.value());
    // Two loads of a.wav and one of b.ogg leave two entries, not three.
    EXPECT_EQ(app->sound->bank_size(), 2u);

    LogCapture capture(LogLevel::Info);
    EXPECT_FALSE(app->load_sound("sound/missing.wav"));
    EXPECT_TRUE(capture.texts().empty()) << "a missing file is silent";
    // The bytes begin like a WAV but do not decode. Unlike the missing file this is logged, with
    // the path and the decoder's reason, and the same text comes back as the error.
    const auto bad = app->load_sound("sound/bad.wav");
    ASSERT_FALSE(bad);
    EXPECT_EQ(to_string(bad.error()),
              "parse: audio: décodage de 'sound/bad.wav' échoué: Format not recognised.");
    EXPECT_EQ(capture.texts("kr::app"),
              std::vector<std::string>{"sfx 'sound/bad.wav' KO: parse: audio: décodage de 'sound/bad.wav' "
                                       "échoué: Format not recognised."});
    EXPECT_EQ(app->sound->bank_size(), 2u);
}

// --- Fire sounds -----------------------------------------------------------------------------

// Loads the listed paths, each under its own handle, and remembers what it was asked.
struct FakeBank {
    std::set<std::string> loads;
    std::vector<std::string> asked;

    // The returned function holds a pointer to this bank, so the bank must outlive every call made
    // through it.
    SoundLoader loader() {
        return [this](const std::string& path) -> std::optional<sound::SoundHandle> {
            asked.push_back(path);
            if (!loads.contains(path)) return std::nullopt;
            // The handle is 100 plus the path's rank in the sorted set: a lone path gets 100, the
            // second of two 101. A path thus keeps its handle between calls, and no two paths
            // share one.
            return sound::SoundHandle{
                static_cast<std::uint32_t>(100 + std::distance(loads.begin(), loads.find(path)))};
        };
    }
};

using Pairs = std::vector<std::pair<Weapon, sound::SoundHandle>>;

// Each row gives the paths found and those that load, then compares the order of the weapons,
// their handles and the log. Weapons with a sound of their own come first and the mute ones
// follow, so the expected order changes from row to row.
TEST(ChooseFireSounds, CanonicalThenKeywordThenLooseThenTheFirstWeaponsSound) {
    struct Case {
        std::vector<std::string> paths;  // sorted, as the file system lists them
        std::set<std::string> loads;
        std::vector<Weapon> order;  // the weapons of the pairs, in order
        std::string found_line;     // how the first weapon got its sound
        // Weapons that found nothing by themselves. Together with those that did they make nine: 7
        // and 2 in the first row, 8 and 1 in the next two, 9 and 0 in the last.
        std::size_t silent_warnings;
        std::string count_line;
    };
    const std::vector<Weapon> grenade_first = {
        Weapon::Grenadelauncher, Weapon::Rocketlauncher, Weapon::Gauntlet,
        Weapon::Machinegun,      Weapon::Shotgun,        Weapon::Lightninggun,
        Weapon::Railgun,         Weapon::Plasmagun,      Weapon::Bfg};
    // Each row falls through to a later rule than the one before. In the third, xbfg_fire.wav is
    // offered but absent from `loads`, and bfg_fire.ogg is no .wav, which leaves bfgf2.wav.
    const Case cases[] = {
        // Both launchers list the rocket file among their canonical ones.
        {{"sound/weapons/rocket/rocklf1a.wav"},
         {"sound/weapons/rocket/rocklf1a.wav"},
         grenade_first,
         "sfx: Grenadelauncher ← `sound/weapons/rocket/rocklf1a.wav` (canonique)",
         7,
         "sfx: 9/9 arme(s) avec son de tir"},
        {{"sound/weapons/rocket/rocketfire.wav"},
         {"sound/weapons/rocket/rocketfire.wav"},
         {Weapon::Rocketlauncher, Weapon::Gauntlet, Weapon::Machinegun, Weapon::Shotgun,
          Weapon::Grenadelauncher, Weapon::Lightninggun, Weapon::Railgun, Weapon::Plasmagun, Weapon::Bfg},
         "sfx: Rocketlauncher ← `sound/weapons/rocket/rocketfire.wav` (keyword match)",
         8,
         "sfx: 9/9 arme(s) avec son de tir"},
        // A keyword match that does not load gives way to a loose match.
        {{"sound/weapons/bfg/bfg_fire.ogg", "sound/weapons/bfg/bfgf2.wav", "sound/weapons/bfg/xbfg_fire.wav"},
         {"sound/weapons/bfg/bfgf2.wav"},
         {Weapon::Bfg, Weapon::Gauntlet, Weapon::Machinegun, Weapon::Shotgun, Weapon::Grenadelauncher,
          Weapon::Rocketlauncher, Weapon::Lightninggun, Weapon::Railgun, Weapon::Plasmagun},
         "sfx: Bfg ← `sound/weapons/bfg/bfgf2.wav` (keyword loose match)",
         8,
         "sfx: 9/9 arme(s) avec son de tir"},
        // An upper-case extension is not a .wav: nothing at all, and no fallback.
        {{"sound/weapons/rocket/rocketfire.WAV"},
         {"sound/weapons/rocket/rocketfire.WAV"},
         {},
         "sfx: AUCUN .wav trouvé sous sound/weapons/ — vérifie le path de basekr et la présence des paks "
         "(pak0.pk3 etc.)",
         9,
         "sfx: 0/9 arme(s) avec son de tir"},
    };
    for (const Case& c : cases) {
        FakeBank bank{c.loads, {}};
        LogCapture capture(LogLevel::Info);
        const Pairs pairs = choose_fire_sounds(c.paths, bank.loader());
        std::vector<Weapon> order;
        for (const auto& [weapon, handle] : pairs) order.push_back(weapon);
        EXPECT_EQ(order, c.order) << c.found_line;
        // Every silent weapon takes the first weapon's handle.
        for (const auto& [weapon, handle] : pairs) EXPECT_EQ(handle, pairs.front().second);
        EXPECT_TRUE(capture.contains(c.found_line)) << c.found_line;
        std::size_t silent = 0;
        std::size_t borrowed = 0;
        for (const std::string& line : capture.texts("kr::app")) {
            silent += line.find("SANS son de tir (canonique + keyword échec)") != std::string::npos;
            borrowed += line.find("muette → fallback sur le sample de") != std::string::npos;
        }
        EXPECT_EQ(silent, c.silent_warnings) << c.found_line;
        // A mute weapon borrows only if some weapon has a sound to lend: the last row expects 9
        // mute and 0 borrowed.
        EXPECT_EQ(borrowed, c.order.empty() ? 0 : c.silent_warnings) << c.found_line;
        // The summary must come last, as it counts borrowed sounds too: one file is enough for
        // 9/9.
        EXPECT_EQ(capture.texts("kr::app").back(), c.count_line);
    }

    LogCapture capture(LogLevel::Info);
    choose_fire_sounds(std::vector<std::string>{"sound/weapons/rocket/rocklf1a.wav"},
                       FakeBank{{"sound/weapons/rocket/rocklf1a.wav"}, {}}.loader());
    // The lender is the first weapon of the pairs, here the grenade launcher. The level counts as
    // well: borrowing is a warning, finding a sound plain information.
    EXPECT_TRUE(capture.contains(LogLevel::Warn,
                                 "sfx: arme Gauntlet muette → fallback sur le sample de Grenadelauncher"));
    EXPECT_TRUE(capture.contains(LogLevel::Info,
                                 "sfx: Rocketlauncher ← `sound/weapons/rocket/rocklf1a.wav` (canonique)"));
}

// Eight and nine files lie on either side of the listing's limit. With eight, all are named and
// nothing follows; with nine, one more line stands for the ninth.
TEST(ChooseFireSounds, TheFirstEightWeaponSoundsAreListed) {
    for (const std::size_t count : {8u, 9u}) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) paths.push_back(fmt::format("sound/weapons/misc/s{}.wav", i));
        paths.push_back("sound/weapons/misc/z.ogg");
        LogCapture capture(LogLevel::Info);
        // An empty bank refuses every path, so the listing must depend on the files found and not
        // on what loads.
        choose_fire_sounds(paths, FakeBank{}.loader());
        const std::vector<std::string> lines = capture.texts("kr::app");
        EXPECT_EQ(lines.at(0), fmt::format("sfx: {} fichiers .wav trouvés sous sound/weapons/", count));
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.starts_with("sfx: dispo `"); }),
                  8);
        // Entry 0 is the total, so entries 1 to 8 are s0 to s7.
        EXPECT_EQ(lines.at(8), "sfx: dispo `sound/weapons/misc/s7.wav`");
        EXPECT_EQ(capture.contains("sfx: ...et 1 autres"), count == 9);
    }
}

// --- The level's sound set ------------------------------------------------------------------

std::shared_ptr<filesystem::Vfs> sound_pk3(const TempTree& tree, const std::vector<std::string>& good,
                                           const std::vector<std::string>& bad = {}) {
    const auto wav = testsupport::write_sine(testsupport::SoundFormat::Wav, {.seconds = 0.05f});
    testsupport::Pk3Writer pk3;
    for (const std::string& path : good) pk3.add(path, wav);
    for (const std::string& path : bad) pk3.add(path, "RIFF, but not really");
    pk3.write(tree.path("data/pak0.pk3"));
    auto vfs = std::make_shared<filesystem::Vfs>();
    // EXPECT, not ASSERT: GoogleTest's ASSERT macros return without a value, which a function with
    // a result cannot do.
    EXPECT_TRUE(vfs->mount(tree.path("data")));
    return vfs;
}

// The files are chosen to give each outcome: a role filled, one empty for want of a file, one
// empty after a failed decode, and several sharing a file. The load is then repeated with the bank
// full, and once more without a sound system.
TEST(LoadSoundSet, FillsEachRoleFromItsFirstPathAndASecondLoadAddsNothing) {
    TempTree tree;
    const auto vfs =
        sound_pk3(tree,
                  {"sound/player/default/jump1.wav", "sound/player/waterin.wav",
                   "sound/player/footsteps/step1.wav", "sound/player/footsteps/step3.wav",
                   "sound/player/footsteps/boot1.wav", "sound/weapons/rocket/rocklf1a.wav",
                   "sound/player/corvin/pain50_1.wav", "sound/player/talia/taunt.wav",
                   "sound/feedback/excellent.wav", "sound/misc/w_pkup.wav", "sound/feedback/hit1.wav"},
                  {"sound/world/jumppad.wav"});
    auto app = testing_match::make_solo_app();
    app->vfs = vfs;
    app->sound = sound::SoundSystem::create(64, {.loopback = true}).value();
    // Leftovers of an earlier walk: the load replaces the footstep list, so both values must be
    // back at their start.
    app->footstep_last = 3;
    app->step_phase = 2.5f;
    // Looks a path up in the bank without loading it, so a check cannot add the entry it looks
    // for.
    const auto handle_of = [&](const char* path) { return app->sound->registered(path); };

    LogCapture capture(LogLevel::Info);
    app->load_sound_set();
    EXPECT_EQ(app->sfx_jump, handle_of("sound/player/default/jump1.wav"));
    EXPECT_EQ(app->sfx_water_in, handle_of("sound/player/waterin.wav"));
    EXPECT_FALSE(app->sfx_water_out);
    EXPECT_FALSE(app->sfx_jumppad);
    EXPECT_TRUE(capture.contains(LogLevel::Warn,
                                 "sfx 'sound/world/jumppad.wav' KO: parse: audio: décodage de "
                                 "'sound/world/jumppad.wav' échoué: Format not recognised."));
    // The step files win over the boot file.
    EXPECT_EQ(app->sfx_footsteps,
              (std::vector<sound::SoundHandle>{*handle_of("sound/player/footsteps/step1.wav"),
                                               *handle_of("sound/player/footsteps/step3.wav")}));
    EXPECT_TRUE(capture.contains("sfx: 2 variante(s) de footstep chargée(s)"));
    EXPECT_FALSE(app->footstep_last);
    EXPECT_EQ(app->step_phase, 0.0f);
    // Nine from the one rocket file: both launchers list it, the other seven borrow it.
    EXPECT_EQ(app->sfx_fire.size(), 9u);
    EXPECT_EQ(app->sfx_pain50, handle_of("sound/player/corvin/pain50_1.wav"));
    EXPECT_FALSE(app->sfx_pain25);
    // w_pkup serves the pickup and, third in its list, the weapon change.
    EXPECT_EQ(app->sfx_weapon_pickup, handle_of("sound/misc/w_pkup.wav"));
    EXPECT_EQ(app->sfx_weapon_change, app->sfx_weapon_pickup);
    EXPECT_EQ(app->sfx_hit, handle_of("sound/feedback/hit1.wav"));
    EXPECT_TRUE(capture.contains("sfx: hit 'sound/feedback/hit1.wav' chargé"));
    // One file, three roles, one bank entry.
    EXPECT_EQ(app->sfx_kill_confirm, handle_of("sound/feedback/excellent.wav"));
    EXPECT_EQ(app->sfx_excellent, app->sfx_kill_confirm);
    EXPECT_TRUE(capture.contains("sfx: kill-confirm 'sound/feedback/excellent.wav' chargé"));
    EXPECT_TRUE(capture.contains("sfx: excellent 'sound/feedback/excellent.wav' chargé"));
    // A list, not a first match: both files that load are kept, the player's taunt before the
    // feedback voice.
    EXPECT_EQ(app->sfx_taunts, (std::vector<sound::SoundHandle>{*handle_of("sound/player/talia/taunt.wav"),
                                                                *handle_of("sound/feedback/excellent.wav")}));
    EXPECT_TRUE(capture.contains("sfx: 2 taunts vocaux chargés"));
    EXPECT_FALSE(app->sfx_humiliation);
    EXPECT_FALSE(capture.contains("sfx: humiliation"));
    const std::size_t bank = app->sound->bank_size();
    // Eleven good files less boot1.wav, which is not loaded once a step file has been, make ten.
    // The damaged file adds nothing, nor does a file used by several roles.
    EXPECT_EQ(bank, 10u);

    // The same paths must give the same handles again, and the taunts stay at two because their
    // list is rebuilt, not added to.
    const auto first_fire = app->sfx_fire;
    app->load_sound_set();
    EXPECT_EQ(app->sound->bank_size(), bank);
    EXPECT_EQ(app->sfx_taunts.size(), 2u);
    EXPECT_EQ(app->sfx_fire, first_fire);

    // Without a sound system every slot is cleared and nothing is said.
    app->sound.reset();
    // The earlier loads logged lines of their own, which would fail the empty check at the end.
    capture.clear();
    app->load_sound_set();
    EXPECT_FALSE(app->sfx_jump);
    EXPECT_FALSE(app->sfx_hit);
    EXPECT_TRUE(app->sfx_fire.empty());
    EXPECT_TRUE(app->sfx_taunts.empty());
    EXPECT_TRUE(capture.texts().empty());
}

// step2.wav is present but damaged: the fallback depends on what loads, not on which files exist.
TEST(LoadSoundSet, BootFootstepsOnlyWhenNoStepFileLoads) {
    TempTree tree;
    const auto vfs = sound_pk3(tree,
                               {"sound/player/footsteps/boot1.wav", "sound/player/footsteps/boot2.wav",
                                "sound/player/footsteps/boot3.wav", "sound/player/footsteps/boot4.wav"},
                               {"sound/player/footsteps/step2.wav"});
    auto app = testing_match::make_solo_app();
    app->vfs = vfs;
    app->sound = sound::SoundSystem::create(64, {.loopback = true}).value();
    LogCapture capture(LogLevel::Info);
    app->load_sound_set();
    EXPECT_EQ(app->sfx_footsteps.size(), 4u);
    EXPECT_TRUE(capture.contains("sfx: 4 variante(s) de footstep chargée(s)"));
    EXPECT_TRUE(capture.contains(LogLevel::Warn,
                                 "sfx: aucun taunt vocal trouvé dans pak0 — F3 retombera sur le "
                                 "kill-confirm sfx (placez basekr/pak0.pk3 dans le VFS)"));

    // The bank answers for the paths it holds: another file system needs another bank.
    TempTree none;
    app->vfs = sound_pk3(none, {"sound/misc/menu1.wav"});
    // Reset first, so that the old system is gone before the next is created; the assignment alone
    // would have both alive for a moment.
    app->sound.reset();
    app->sound = sound::SoundSystem::create(64, {.loopback = true}).value();
    capture.clear();
    app->load_sound_set();
    EXPECT_TRUE(app->sfx_footsteps.empty());
    EXPECT_TRUE(capture.contains(
        LogLevel::Warn,
        "sfx: AUCUNE footstep chargée (cherché sound/player/footsteps/step1-4.wav et boot1-4.wav)"));
    // The new pack's only file is found, so the empty footsteps come from absent files and not
    // from a file system that failed to mount.
    EXPECT_TRUE(capture.contains("sfx: powerup-warn 'sound/misc/menu1.wav' chargé"));
}

}  // namespace
}  // namespace kr::engine
