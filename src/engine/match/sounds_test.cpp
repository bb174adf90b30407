// The match's sounds on a loopback sound system: the announcer's line, and the sounds that were
// silent before there was a sound system.
#include <functional>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "game/rng.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using game::Weapon;

// The log line depends on the sound being loaded, not on its being audible: a master volume of 0
// still logs. The count is remembered in all three cases, even when nothing could be played.
TEST(MatchSounds, TheAnnouncerSpeaksWhenItsSoundIsLoaded) {
    auto app = testing_match::make_solo_app();
    const sound::SoundHandle sine = testing_match::give_loopback_sound(*app);
    struct Case {
        const char* what;
        bool loaded;
        float master;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"loaded", true, 1.0f, {"announcer: 3 frag(s) left"}},
        {"loaded, no voice for it", true, 0.0f, {"announcer: 3 frag(s) left"}},
        {"not loaded", false, 1.0f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app->sfx_three_frags = c.loaded ? std::optional(sine) : std::nullopt;
        app->sound->set_master_volume(c.master);
        // 20 − 17 leaves 3, so the frag is expected to be counted in frags before on_local_frag
        // runs.
        app->frags = 17;
        app->frag_streak = 0;
        // The App is shared by the cases; without this reset the second one would find 3 already
        // announced and stay silent.
        app->last_frags_left.reset();
        testsupport::LogCapture log(LogLevel::Info);
        app->on_local_frag();
        EXPECT_EQ(log.texts("kr::app"), c.lines);
        EXPECT_EQ(app->last_frags_left, std::optional<std::uint32_t>(3));
    }
}

TEST(MatchSounds, TauntsFootstepsWeaponChangesAndClicksPlay) {
    game::GameRng::reset();
    auto app = testing_match::make_solo_app();
    app->world = game::World::from_bsp(testsupport::arena().build());
    const sound::SoundHandle sine = testing_match::give_loopback_sound(*app);
    // With a single entry in each list, a random choice can only end on this sound.
    app->sfx_taunts = {sine};
    app->sfx_footsteps = {sine};
    app->sfx_weapon_change = sine;
    app->sfx_noammo = sine;
    struct Case {
        const char* what;
        std::function<void(App&)> act;
        std::size_t voices;
    };
    const Case cases[] = {
        {"taunt", [](App& a) { a.taunt(); }, 1},
        {"footstep", [](App& a) { a.footstep(3.0f, 3.3f); }, 1},
        {"weapon change", [](App& a) { a.select_weapon(Weapon::Gauntlet); }, 1},
        // The click, and the change of the switch away from the empty weapon.
        {"dry fire",
         [](App& a) {
             a.weapon = Weapon::Machinegun;
             // Ammo is stored one slot above the weapon's value, as in ammo_drop.
             a.ammo[game::value_of(Weapon::Machinegun) + 1] = 0;
             a.fire_weapon();
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Five seconds outlast short waits such as the 1.5 s taunt cooldown, so one case does not
        // hold back the next.
        app->game_time += 5.0f;
        c.act(*app);
        EXPECT_EQ(app->sound->busy_channels(), c.voices);
        // Plays the voices to their end, so the next case counts only the channels it started
        // itself.
        app->sound->render(3 * 4800);
        app->update_audio();
    }
}

}  // namespace
}  // namespace kr::engine
