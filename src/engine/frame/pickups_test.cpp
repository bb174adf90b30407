// Phase 12 on a windowless App, frames driven through run_frame with items pushed at the
// player's feet: collection, messages, respawns, powerup ends and warnings, regeneration, the
// lightning, the match end, the heartbeat and the time warnings, and the demo gate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "engine/window/event_loop.hpp"
#include "game/rng.hpp"
#include "support/brush_world.hpp"
#include "support/log_capture.hpp"
#include "support/md3_writer.hpp"
#include "support/pk3_writer.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using game::Holdable;
using game::PickupKind;
using game::Powerup;
using game::Weapon;
using testsupport::LogCapture;

// A short step, so that one frame hardly moves the timers and a test can place an expiry or a
// deadline just before, at or after its end.
constexpr float kDt = 0.01f;
// Far enough from 0 that times such as 20 s are already past, yet 200 s short of the arena's 300 s
// limit when the match clock starts at 0.
constexpr double kStart = 100.0;

// The defaults put the item at the origin, where the player stands, with no respawn time set, so
// it lies ready and the next frame touches it. The delay of 30 s is what the tests add to the
// frame's clock to find its return.
game::MapPickup item(PickupKind kind, std::uint8_t sub_kind = 0, std::int32_t amount = 0,
                     std::int32_t cap = 0, glm::vec3 at = {}) {
    game::MapPickup p;
    p.kind = kind;
    p.sub_kind = sub_kind;
    p.amount = amount;
    p.cap = cap;
    p.position = at;
    p.respawn_delay = 30.0f;
    return p;
}

game::MapPickup powerup_item(Powerup powerup, float seconds) {
    game::MapPickup p = item(PickupKind::Powerup, game::value_of(powerup));
    // The duration goes through the setter because take reads it back through powerup_seconds.
    p.set_powerup_seconds(seconds);
    return p;
}

// Ammunition slots are shifted by one from the weapon values, as in take: slot 0 belongs to no
// weapon and the BFG has slot 9.
std::uint8_t slot_of(Weapon w) { return static_cast<std::uint8_t>(game::value_of(w) + 1); }

// A solo App at the origin with no level, its clock at 100 s and the match well under way.
struct Frames {
    std::unique_ptr<App> app = testing_match::make_solo_app();
    EventLoop loop;

    // Only the clock is set here. game_time, which the phase reads, follows when run_frame
    // advances, so a test must ask next_now before it runs the frame.
    Frames() { app->game_clock = kStart; }
    // The clock after the next frame.
    float next_now(float dt = kDt) const { return static_cast<float>(app->game_clock + dt); }
    void run(float dt = kDt) { app->run_frame(loop, dt); }
    // One frame that ends at `now` exactly.
    void run_until(double now) {
        // Stepping back by the same kDt that the frame adds lands on the wanted time. The time
        // warnings need this: they round the seconds left up, so a frame ending a hair before 240
        // would count 61 left instead of 60.
        app->game_clock = now - kDt;
        run();
    }
};

// Oldest first, in the order the messages were pushed.
std::vector<std::string> message_texts(const App& app) {
    std::vector<std::string> texts;
    for (const auto& m : app.pickup_messages) texts.push_back(m.text);
    return texts;
}

// What a pickup can change, to tell that one stayed on the floor without effect.
struct Inventory {
    game::Health health;
    std::int32_t armor;
    std::array<std::int32_t, 10> ammo;
    std::uint32_t owned;
    Weapon weapon;
    std::optional<Holdable> holdable;
    std::array<std::optional<float>, game::kPowerupCount> powerups;
    // The comparison covers every field, so a field added here is compared too, provided
    // inventory() fills it.
    bool operator==(const Inventory&) const = default;
};
Inventory inventory(const App& app) {
    // The values are matched to the fields by position, so this list must keep the order of the
    // declarations above.
    return {app.health, app.armor, app.ammo, app.owned_weapons, app.weapon, app.holdable, app.powerups};
}

// One item of each kind and edge, each on a new App for one frame. An item is either taken, with
// its exact log lines, messages and flash, or left lying with nothing changed.
TEST(PickupsPhase, EachKindFollowsItsRule) {
    struct Message {
        std::string text;
        glm::vec4 colour;
    };
    struct Case {
        const char* what;
        game::MapPickup pickup;
        // Runs once the item is in the list and before the inventory is copied, so its changes
        // count as the starting state.
        std::function<void(App&)> before;
        // Empty when the item must stay on the floor and change nothing.
        std::function<void(const App&, float now)> check = {};
        std::vector<std::string> logs = {};
        std::vector<Message> messages = {};
        // Empty means that the frame must leave no flash, as for health, armour, weapons and
        // ammunition.
        std::optional<glm::vec4> flash = {};
    };
    const auto nothing = [](App&) {};
    // Some values come from the order of steps in take. Quad with 5 s left gains 30 and ends at
    // now + 35. Flight ended at 20, but ended powerups are cleared after the collecting, so take
    // still sees it and starts from the later of 20 and now. Ammunition slot 10 is past the
    // weapons' list: it gets the general cap of 200 and is filled in the last slot, 9, where the
    // BFG's own ammunition stops at 40.
    const Case cases[] = {
        {"a small health at 100/100 raises the maximum",
         item(PickupKind::Health, 0, 5, 200),
         nothing,
         [](const App& a, float) {
             // The maximum rises to the item's cap of 200 first, then 100 + 5 is added, so a full
             // player still gains.
             EXPECT_EQ(a.health, (game::Health{105, 200}));
         },
         {"pickup health: 100 → 105"},
         {},
         {}},
        {"a mega health at 190",
         item(PickupKind::Health, 0, 100, 200),
         [](App& a) {
             a.health = {190, 200};
         },
         [](const App& a, float) {
             // 190 + 100 = 290 is cut to the cap, and the item is used up even though 90 points
             // are lost.
             EXPECT_EQ(a.health, (game::Health{200, 200}));
         },
         {"pickup health: 190 → 200"},
         {},
         {}},
        {"a mega health at 200", item(PickupKind::Health, 0, 100, 200),
         [](App& a) {
             a.health = {200, 200};
         }},
        {"a health over its cap", item(PickupKind::Health, 0, 25, 100),
         [](App& a) {
             // 150 is already above this item's cap of 100. The item must stay: taking the smaller
             // of sum and cap would lower the health to 100.
             a.health = {150, 200};
         }},
        {"armour up to 200",
         item(PickupKind::Armor, 0, 5),
         [](App& a) { a.armor = 198; },
         [](const App& a, float) { EXPECT_EQ(a.armor, 200); },
         {"pickup armor → 200"},
         {},
         {}},
        {"armour at 200", item(PickupKind::Armor, 0, 5), [](App& a) { a.armor = 200; }},
        {"an owned weapon at its cap", item(PickupKind::Weapon, game::value_of(Weapon::Machinegun), 100),
         [](App& a) { a.ammo[slot_of(Weapon::Machinegun)] = 200; }},
        {"an owned weapon below its cap gives ammunition only",
         item(PickupKind::Weapon, game::value_of(Weapon::Machinegun), 100),
         [](App& a) { a.ammo[slot_of(Weapon::Machinegun)] = 150; },
         [](const App& a, float) {
             // 150 + 100 = 250, cut to the machinegun's cap of 200.
             EXPECT_EQ(a.ammo[slot_of(Weapon::Machinegun)], 200);
             // A weapon already owned does not call select_weapon, so the hand keeps what it held.
             EXPECT_EQ(a.weapon, Weapon::Machinegun);
         },
         {"pickup weapon (déjà possédé) +ammo → 200"},
         {},
         {}},
        {"a new weapon switches to it",
         item(PickupKind::Weapon, game::value_of(Weapon::Rocketlauncher), 10),
         nothing,
         [](const App& a, float) {
             EXPECT_TRUE(a.owns_weapon(Weapon::Rocketlauncher));
             EXPECT_EQ(a.weapon, Weapon::Rocketlauncher);
             // The ammunition starts from 0 here. The second log line comes from select_weapon,
             // which announce calls after its own line, hence their order.
             EXPECT_EQ(a.ammo[slot_of(Weapon::Rocketlauncher)], 10);
         },
         {"pickup weapon: rocket (ammo=10)", "weapon → rocket"},
         {{"YOU GOT THE ROCKET", {1.0f, 0.85f, 0.25f, 1.0f}}},
         {}},
        {"Quad with 5 s left is extended",
         powerup_item(Powerup::QuadDamage, 30.0f),
         [](App& a) { a.powerups[0] = static_cast<float>(a.game_clock + kDt) + 5.0f; },
         [](const App& a, float now) { EXPECT_FLOAT_EQ(*a.powerups[0], now + 35.0f); },
         {"pickup powerup: QuadDamage (expire dans 35.0s, @ t=135.0)"},
         {{"YOU GOT QUAD", {0.35f, 0.55f, 1.0f, 1.0f}}},
         glm::vec4{0.3f, 0.4f, 1.0f, 1.0f}},
        {"an ended powerup starts from now",
         powerup_item(Powerup::Flight, 60.0f),
         [](App& a) { a.powerups[5] = 20.0f; },
         [](const App& a, float now) { EXPECT_FLOAT_EQ(*a.powerups[5], now + 60.0f); },
         {"pickup powerup: Flight (expire dans 60.0s, @ t=160.0)"},
         {{"YOU GOT FLIGHT", {0.85f, 0.5f, 1.0f, 1.0f}}},
         glm::vec4{0.85f, 0.4f, 1.0f, 1.0f}},
        {"a Medkit over a Teleporter replaces it",
         item(PickupKind::Holdable, game::value_of(Holdable::Medkit)),
         [](App& a) { a.holdable = Holdable::Teleporter; },
         [](const App& a, float) { EXPECT_EQ(a.holdable, Holdable::Medkit); },
         {"pickup holdable: Medkit (remplace l'ancien)"},
         {{"HOLDING MEDKIT", {1.0f, 1.0f, 1.0f, 1.0f}}},
         glm::vec4{1.0f, 0.85f, 0.3f, 1.0f}},
        {"a Teleporter in empty hands",
         item(PickupKind::Holdable, game::value_of(Holdable::Teleporter)),
         nothing,
         [](const App& a, float) { EXPECT_EQ(a.holdable, Holdable::Teleporter); },
         {"pickup holdable: Teleporter"},
         {{"HOLDING TPORT", {1.0f, 1.0f, 1.0f, 1.0f}}},
         glm::vec4{1.0f, 0.85f, 0.3f, 1.0f}},
        {"ammunition slot 0 fills up to 200",
         item(PickupKind::Ammo, 0, 500),
         nothing,
         [](const App& a, float) { EXPECT_EQ(a.ammo[0], 200); },
         {"pickup ammo slot 0 → 200"},
         {},
         {}},
        {"ammunition slot 10 fills the BFG's slot up to 200",
         item(PickupKind::Ammo, 10, 500),
         nothing,
         [](const App& a, float) { EXPECT_EQ(a.ammo[9], 200); },
         {"pickup ammo slot 9 → 200"},
         {},
         {}},
        {"the BFG's own ammunition stops at 40",
         item(PickupKind::Ammo, slot_of(Weapon::Bfg), 500),
         nothing,
         [](const App& a, float) { EXPECT_EQ(a.ammo[9], 40); },
         {"pickup ammo slot 9 → 40"},
         {},
         {}},
        {"a full ammunition slot", item(PickupKind::Ammo, slot_of(Weapon::Shotgun), 10),
         [](App& a) { a.ammo[slot_of(Weapon::Shotgun)] = 50; }},
        {"kind 6", item(PickupKind::None, 0, 10), nothing},
        {"a kind past the list", item(static_cast<PickupKind>(7), 0, 10), nothing},
        {"a weapon past the list", item(PickupKind::Weapon, 9, 10), nothing},
        {"a powerup past the list", item(PickupKind::Powerup, 6, 0), nothing},
        {"a holdable past the list", item(PickupKind::Holdable, 2, 0), nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new App for each case, so no item, message or flash of an earlier case is counted.
        Frames f;
        App& app = *f.app;
        app.pickups.push_back(c.pickup);
        c.before(app);
        // Copied after the case's setup and before the frame, so a difference can come from the
        // frame alone.
        const Inventory before = inventory(app);
        const float now = f.next_now();
        // Capturing starts after the setup, which keeps its log lines out of the exact comparison
        // below.
        LogCapture log(LogLevel::Info);
        f.run();

        if (!c.check) {
            // A refused item must not start its respawn delay either.
            EXPECT_TRUE(app.pickups[0].present());
            EXPECT_EQ(inventory(app), before);
            EXPECT_TRUE(app.pickup_messages.empty());
            EXPECT_TRUE(app.flashes.empty());
            continue;
        }
        // Must stop the case on failure, since the respawn time is read through the optional on
        // the next line.
        ASSERT_FALSE(app.pickups[0].present());
        EXPECT_FLOAT_EQ(*app.pickups[0].respawn_at, now + 30.0f);
        c.check(app, now);
        // The whole list is compared, so an extra line fails as well as a missing one.
        EXPECT_EQ(log.texts("kr::app"), c.logs);
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(app.pickup_messages.size(), c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(app.pickup_messages[i].text, c.messages[i].text);
            EXPECT_EQ(app.pickup_messages[i].colour, c.messages[i].colour);
            EXPECT_FLOAT_EQ(app.pickup_messages[i].expires_at, now + 2.5f);
            EXPECT_FLOAT_EQ(app.pickup_messages[i].life, 2.5f);
        }
        if (c.flash) {
            ASSERT_EQ(app.flashes.size(), 1u);
            EXPECT_EQ(app.flashes[0].colour, *c.flash);
        } else {
            EXPECT_TRUE(app.flashes.empty());
        }
    }
}

TEST(PickupsPhase, TakesWhatIsWithin72UnitsUpAnd36Across) {
    struct Case {
        glm::vec3 at;
        bool taken;
    };
    // Both limits are inclusive. Across, the squares are compared with 36 * 36 = 1296: 25 and 25
    // give 1250 and are taken, 25.5 and 25.5 give 1300.5 and are not. The height is measured apart
    // from that, so 70 down does not add to the distance.
    const Case cases[] = {
        {{36, 0, 0}, true},     {{0, -36, 72}, true},       {{0, 0, -72}, true},   {{36.1f, 0, 0}, false},
        {{0, 0, 72.5f}, false}, {{25.5f, 25.5f, 0}, false}, {{25, 25, -70}, true},
    };
    for (const auto& c : cases) {
        Frames f;
        // Away from the origin, so that a test of the item's own position instead of its offset
        // from the player would fail.
        f.app->player_move.origin = {1000, -500, 64};
        // The cap of 0 has no effect: armour is measured against its own fixed cap.
        f.app->pickups.push_back(item(PickupKind::Armor, 0, 5, 0, f.app->player_move.origin + c.at));
        f.run();
        EXPECT_EQ(!f.app->pickups[0].present(), c.taken) << c.at.x << " " << c.at.y << " " << c.at.z;
    }
}

TEST(PickupsPhase, SixItemsInOneFrameLeaveTheLastFourMessages) {
    Frames f;
    for (const Weapon w : {Weapon::Shotgun, Weapon::Grenadelauncher, Weapon::Railgun})
        f.app->pickups.push_back(item(PickupKind::Weapon, game::value_of(w), 10));
    // Together with the three weapons, these are seven items but six messages, since armour is
    // silent. The list is trimmed to four at each push, so the shotgun's and the grenade
    // launcher's messages are the two that drop out.
    f.app->pickups.push_back(powerup_item(Powerup::Haste, 30.0f));
    f.app->pickups.push_back(item(PickupKind::Armor, 0, 50));  // no message
    f.app->pickups.push_back(powerup_item(Powerup::Invisibility, 30.0f));
    f.app->pickups.push_back(item(PickupKind::Holdable, game::value_of(Holdable::Medkit)));
    f.run();
    // Losing a message does not undo the taking: all seven items are gone from the floor.
    for (const auto& p : f.app->pickups) EXPECT_FALSE(p.present());
    EXPECT_EQ(message_texts(*f.app), (std::vector<std::string>{"YOU GOT THE RAILGUN", "YOU GOT HASTE",
                                                               "YOU GOT INVIS", "HOLDING MEDKIT"}));
    // Each new weapon in turn was selected: the last one is held.
    EXPECT_EQ(f.app->weapon, Weapon::Railgun);
}

TEST(PickupsPhase, ItemsComeBackWithAFlashWhenTheirTimeIsDue) {
    Frames f;
    App& app = *f.app;
    const float now = f.next_now();
    // Out of reach, so none is taken again in the same frame.
    for (const float back : {now, now - 5.0f, now + 0.5f}) {
        // A pickup comes back when its time is not later than the frame's clock: at now and 5 s
        // overdue it returns, half a second ahead it waits. Returning runs before collecting,
        // which is why reach matters here.
        auto p = item(PickupKind::Armor, 0, 5, 0, {500, 0, 0});
        p.respawn_at = back;
        app.pickups.push_back(p);
    }
    f.run();
    EXPECT_TRUE(app.pickups[0].present());
    EXPECT_TRUE(app.pickups[1].present());
    EXPECT_FALSE(app.pickups[2].present());
    // One flash for each of the two that came back, none for the one still waiting.
    ASSERT_EQ(app.flashes.size(), 2u);
    for (const auto& flash : app.flashes) {
        EXPECT_EQ(flash.colour, glm::vec4(0.4f, 0.9f, 1.0f, 1.0f));
        EXPECT_EQ(flash.start, glm::vec3(500, 0, 0));
    }
}

TEST(PickupsPhase, NothingIsTakenByTheDeadOrAfterTheMatch) {
    // The two runs differ in how much is skipped: a finished match skips the whole local block, a
    // dead player only the collecting.
    for (const bool over : {false, true}) {
        Frames f;
        App& app = *f.app;
        if (over) {
            app.match_result = killer::Player{};
        } else {
            app.health.current = 0;
        }
        app.pickups.push_back(item(PickupKind::Armor, 0, 5));
        auto back = item(PickupKind::Armor, 0, 5, 0, {500, 0, 0});
        // Long overdue, so it returns in the first frame in which respawns run at all.
        back.respawn_at = 0.0f;
        app.pickups.push_back(back);
        f.run();
        EXPECT_TRUE(app.pickups[0].present());
        // Respawns wait for the match, not for the player.
        EXPECT_EQ(app.pickups[1].present(), !over);
        EXPECT_EQ(app.armor, 0);
    }
}

TEST(PickupsPhase, TheDeadPlayerRespawnsWhenHisTimeComes) {
    struct Case {
        const char* what;
        float respawn_in;
        bool over;
        bool respawned;
    };
    const Case cases[] = {
        {"due", 0.0f, false, true},
        {"not yet", 0.5f, false, false},
        {"after the match", 0.0f, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frames f;
        App& app = *f.app;
        // A world with a spawn point is in place for the case that respawns.
        app.world = testing_match::spawn_world(testing_match::numbered_points(1));
        app.health.current = 0;
        // With 0 added the time equals the frame's clock, which counts as due. The case after the
        // match is due as well, so only the match result holds it back.
        app.respawn_at = f.next_now() + c.respawn_in;
        if (c.over) app.match_result = killer::World{};
        f.run();
        EXPECT_EQ(app.health.current, c.respawned ? 100 : 0);
        // A respawn also clears the pending time. While the player waits it must survive, or he
        // would never come back.
        EXPECT_EQ(app.respawn_at.has_value(), !c.respawned);
    }
}

TEST(PickupsPhase, PowerupsEndWithTheirLineAndClearTheirWarning) {
    Frames f;
    App& app = *f.app;
    const float now = f.next_now();
    // An expiry equal to the clock already counts as ended, so a powerup is not in effect at its
    // last instant.
    app.powerups[0] = now;          // ends this frame
    app.powerups[2] = now - 10.0f;  // overdue
    app.powerups[3] = now + 1.0f;
    // Set even for powerups that are not running, to show which flags the ending touches.
    app.powerup_warned.fill(true);
    LogCapture log(LogLevel::Info);
    f.run();
    // The lines follow the powerup's index, not the expiry: number 2 ran out 10 s earlier but is
    // reported after number 0.
    EXPECT_EQ(log.texts("kr::app"), (std::vector<std::string>{"quad: expiré", "regen: expiré"}));
    EXPECT_FALSE(app.powerups[0]);
    EXPECT_FALSE(app.powerups[2]);
    EXPECT_TRUE(app.powerups[3]);
    // Only numbers 0 and 2 ended, so only their flags are cleared. Number 3 still runs, and 1, 4
    // and 5 had no expiry to end.
    EXPECT_EQ(app.powerup_warned, (std::array<bool, 6>{false, true, false, true, true, true}));
}

TEST(PickupsPhase, APowerupWarnsOncePerActivationAndOnlyWithItsSound) {
    for (const bool with_sound : {true, false}) {
        SCOPED_TRACE(with_sound ? "with the sound" : "without it");
        Frames f;
        App& app = *f.app;
        // The sound system is ready in both runs, so only the warning's own slot decides.
        const sound::SoundHandle sine = testing_match::give_loopback_sound(app);
        if (with_sound) app.sfx_powerup_warn = sine;
        // Exactly 3 s left is inside the warning time, 3.5 s is outside.
        app.powerups[1] = f.next_now() + 3.0f;
        app.powerups[4] = f.next_now() + 3.5f;
        f.run();
        // Without the sound the phase returns before it marks anything, so the flag stays clear
        // and a sound loaded later could still warn.
        EXPECT_EQ(app.powerup_warned[1], with_sound);
        EXPECT_FALSE(app.powerup_warned[4]);
        EXPECT_EQ(app.sound->busy_channels(), with_sound ? 1u : 0u);
        if (with_sound) {
            EXPECT_EQ(app.sound->channel_priority(0), 4);
        }
    }
    Frames f;
    App& app = *f.app;
    app.sfx_powerup_warn = testing_match::give_loopback_sound(app);
    // Inside the 3 s at once, so the first frame plays the warning and sets the flag that the next
    // steps depend on.
    app.powerups[1] = f.next_now() + 2.0f;
    f.run();
    ASSERT_TRUE(app.powerup_warned[1]);
    ASSERT_EQ(app.sound->busy_channels(), 1u);
    // Extended after its warning, then near its end again: no second warning.
    app.powerups[1] = f.next_now() + 2.5f;
    f.run();
    // The first warning is still playing, so a count of 1 means that no new sound started although
    // 2.5 s are left.
    EXPECT_EQ(app.sound->busy_channels(), 1u);
    // Once it has ended, a new activation warns again.
    app.powerups[1] = f.next_now();
    // Ends are handled before warnings, so this frame clears both the expiry and the flag. No end
    // sound is loaded, and the channel count stays as it was.
    f.run();
    EXPECT_FALSE(app.powerup_warned[1]);
    app.powerups[1] = f.next_now() + 1.0f;
    f.run();
    EXPECT_TRUE(app.powerup_warned[1]);
    // The first warning still holds its channel, so the new activation brings the count to 2.
    EXPECT_EQ(app.sound->busy_channels(), 2u);
}

// Whole points are taken from the accumulator and the rest is kept. From 0.9 it reaches 2.4, so 2
// points are spent and 0.4 stays: at 99 of 100 one point heals and the other is lost, at 100 both
// are lost and no sparkle appears. From 0.6 it reaches 2.1, which heals 2 and leaves 0.1. A dead
// player, or one without the powerup, has the accumulator set to 0.
TEST(PickupsPhase, RegenerationHealsUpToTheMaximumAndSpendsTheRest) {
    struct Case {
        const char* what;
        game::Health health;
        bool regen;
        float accumulator;
        game::Health want;
        float want_accumulator;
        // A frame that heals makes two sparkles however many points it gives, so 1 and 2 points
        // both expect 2.
        std::size_t sparkles;
    };
    // 0.1 s adds 1.5.
    const Case cases[] = {
        {"99 of 100", {99, 100}, true, 0.9f, {100, 100}, 0.4f, 2},
        {"one point", {50, 100}, true, 0.0f, {51, 100}, 0.5f, 2},
        {"at the maximum", {100, 100}, true, 0.9f, {100, 100}, 0.4f, 0},
        {"up to a raised maximum", {150, 200}, true, 0.6f, {152, 200}, 0.1f, 2},
        {"without Regeneration", {50, 100}, false, 0.9f, {50, 100}, 0.0f, 0},
        {"dead", {0, 100}, true, 0.9f, {0, 100}, 0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frames f;
        App& app = *f.app;
        app.health = c.health;
        // Far beyond the frame's clock, so the powerup cannot end before the healing is reached.
        if (c.regen) app.powerups[game::value_of(Powerup::Regeneration)] = 1000.0f;
        app.regen_accumulator = c.accumulator;
        f.run(0.1f);
        EXPECT_EQ(app.health, c.want);
        // Compared with a margin, because tenths are not exact in binary floating point.
        EXPECT_NEAR(app.regen_accumulator, c.want_accumulator, 1e-5f);
        EXPECT_EQ(app.particles.size(), c.sparkles);
    }
}

TEST(PickupsPhase, RegenerationSparklesFollowTheirSixDraws) {
    Frames f;
    App& app = *f.app;
    app.player_move.origin = {10, 20, 30};
    app.health = {50, 100};
    app.powerups[game::value_of(Powerup::Regeneration)] = 1000.0f;
    // 0.01 s adds 0.15, which makes 1.1: just enough for one point, and so for one pair of
    // sparkles.
    app.regen_accumulator = 0.95f;
    game::GameRng::reset();
    // Two sparkles of six draws each. They are read ahead and the generator is then reset, so the
    // frame must draw the same numbers. This holds as long as nothing earlier in the frame draws
    // from it.
    std::array<float, 12> u{};
    for (float& draw : u) draw = game::GameRng::next();
    game::GameRng::reset();
    const float now = f.next_now(0.01f);
    f.run(0.01f);
    ASSERT_EQ(app.particles.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        // The draws of one sparkle lie together: angle, radius, the two sideways speeds, the rise,
        // then the life. Another order in the code would shift the values even with the same
        // formulas.
        const float* d = &u[6 * k];
        // The second sparkle is turned by half a circle, so the pair rises on opposite sides of
        // the player.
        const float a = 0.6f * (2 * d[0] - 1) + (k == 1 ? 3.14159265f : 0.0f);
        // The magnitude runs from 0 to 1, so the radius stays between 14 and 20 units.
        const float r = 6 * std::fabs(2 * d[1] - 1) + 14;
        const Particle& p = app.particles[k];
        EXPECT_NEAR(p.position.x, 10 + r * std::cos(a), 1e-3f);
        EXPECT_NEAR(p.position.y, 20 + r * std::sin(a), 1e-3f);
        // Always 6 above the origin's height of 30; no draw enters into it.
        EXPECT_FLOAT_EQ(p.position.z, 36.0f);
        EXPECT_FLOAT_EQ(p.velocity.z, 45 + 25 * std::fabs(2 * d[4] - 1));
        // Between 0.55 * 0.8 = 0.44 s and 0.55 * 1.2 = 0.66 s.
        const float life = 0.55f * (0.4f * std::fabs(2 * d[5] - 1) + 0.8f);
        EXPECT_FLOAT_EQ(p.life, life);
        EXPECT_FLOAT_EQ(p.die_time, now + life);
        EXPECT_EQ(p.colour, glm::vec4(0.4f, 1.0f, 0.45f, 0.85f));
    }
}

TEST(PickupsPhase, TheHeartBeatsFasterNearDeath) {
    struct Case {
        std::int32_t health;
        float next_before;                // relative to the frame's clock; NaN for 0
        std::optional<float> next_after;  // relative; none for 0
    };
    // Stands for a stored 0, meaning that no beat is planned. It needs its own mark because 0 in
    // this column means due at the frame's clock.
    const float unset = std::nanf("");
    // A first beat is planned 0.4 s ahead without a sound. A due beat plans the next one from the
    // health: at 39 it is 1 - 0.6 * (1 - 39/40) = 0.985 s, at 1 it is 0.415 s. A beat still 0.2 s
    // away is left alone. Health of 40 clears the plan, while a dead player's plan is not touched
    // at all.
    const Case cases[] = {
        {39, unset, 0.4f}, {39, 0.0f, 0.985f},       {1, -0.1f, 0.415f},
        {1, 0.2f, 0.2f},   {40, 0.0f, std::nullopt}, {0, 0.0f, 0.0f},  // the dead wait
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.health);
        Frames f;
        App& app = *f.app;
        const float now = f.next_now();
        app.health.current = c.health;
        app.next_heartbeat_at = std::isnan(c.next_before) ? 0.0f : now + c.next_before;
        f.run();
        if (c.next_after) {
            // The margin covers the rounding of sums with a clock near 100.
            EXPECT_NEAR(app.next_heartbeat_at, now + *c.next_after, 1e-4f);
        } else {
            EXPECT_EQ(app.next_heartbeat_at, 0.0f);
        }
    }
}

TEST(PickupsPhase, TimeWarningsFireOnceEachAndSkippedSecondsStaySilent) {
    Frames f;
    App& app = *f.app;
    // Both times are 0, so the match has started and the elapsed time equals the clock.
    app.match_start = 0.0f;
    app.match_clock_origin = 0.0f;
    LogCapture log(LogLevel::Info);
    // Seconds left at each frame: 12 → 9 skips 11 and 10.
    for (const double left :
         {60.5, 60.0, 59.9, 30.0, 29.99, 12.0, 9.0, 8.5, 8.0, 7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.5, 0.0}) {
        // The seconds left are rounded up, so 60.5 counts as 61 and is silent, and 60.0 fires.
        // 59.9 still counts as 60 but its bit is already set; 29.99, 8.5 and 0.5 are silent in the
        // same way. At 0.0 the match ends earlier in the same frame, and the announcements no
        // longer run.
        f.run_until(300.0 - left);
    }
    EXPECT_EQ(
        log.texts("kr::app"),
        (std::vector<std::string>{"time warning: 1 MINUTE REMAINING", "time warning: 30 SECONDS",
                                  "time warning: 9", "time warning: 8", "time warning: 7", "time warning: 6",
                                  "time warning: 5", "time warning: 4", "time warning: 3", "time warning: 2",
                                  "time warning: 1", "match over — time up — le joueur gagne (0 frags)"}));
    // Bits 0, 1 and 12 - t for t = 9 .. 1; "10" (bit 2) never came.
    EXPECT_EQ(app.time_warnings, 0b1111'1111'1011u);
    // The countdown pushed the older texts out of the four places. The "4" ran out at 298.5 but is
    // still listed at 300: in this phase messages leave by number, not by age.
    EXPECT_EQ(message_texts(app), (std::vector<std::string>{"4", "3", "2", "1"}));
    EXPECT_EQ(app.pickup_messages.back().colour, glm::vec4(1.0f, 0.25f, 0.2f, 1.0f));
}

TEST(PickupsPhase, TimeWarningsWaitForTheMatchStart) {
    Frames f;
    App& app = *f.app;
    app.match_clock_origin = 0.0f;
    // With the clock origin at 0, 240 is exactly 60 s before the end, so the minute warning would
    // fire if the start did not hold it back.
    app.match_start = 1000.0f;  // a countdown still running
    f.run_until(240.0);
    EXPECT_EQ(app.time_warnings, 0u);
    app.match_start = 0.0f;
    // Now the start is past, but the elapsed time is 240 - 250 = -10, and a negative time returns
    // before anything is announced.
    app.match_clock_origin = 250.0f;  // a clock not started yet
    f.run_until(240.0);
    EXPECT_EQ(app.time_warnings, 0u);
}

TEST(PickupsPhase, TheArenaMatchEndsOnTheFragLimitThenOnTime) {
    struct Case {
        const char* what;
        std::uint32_t player;
        std::vector<std::uint32_t> bots;
        double elapsed;
        std::optional<Killer> want;
        std::string log;
    };
    // The limit of 20 is tested for the player first and then for the bots in list order, so b2
    // wins with 21 before b3 is looked at. On time, a bot must have strictly more frags than the
    // best so far: 7 against 7 leaves the player ahead, and of two bots with 9 the first stays.
    // One frag and a tenth of a second short of both limits, nothing ends.
    const Case cases[] = {
        {"20 for the player while a bot has 20",
         20,
         {20},
         10.0,
         killer::Player{},
         "match over — le joueur gagne (20 frags)"},
        {"the first bot at 20",
         5,
         {3, 21, 20},
         10.0,
         killer::Bot{"b2"},
         "match over — bot 'b2' gagne (21 frags)"},
        {"time up at 7/7/7",
         7,
         {7, 7},
         300.0,
         killer::Player{},
         "match over — time up — le joueur gagne (7 frags)"},
        {"time up with the first of two leaders",
         7,
         {8, 9, 9},
         300.0,
         killer::Bot{"b2"},
         "match over — time up — bot 'b2' gagne (9 frags)"},
        {"before the time", 19, {19}, 299.9, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frames f;
        App& app = *f.app;
        app.frags = c.player;
        for (std::size_t i = 0; i < c.bots.size(); ++i)
            testing_match::add_bot(app, "b" + std::to_string(i + 1)).frags = c.bots[i];
        // The limit runs from this origin and not from the clock's zero: a clock of 1010 is only
        // 10 s into the match.
        app.match_clock_origin = 1000.0f;
        app.match_start = 1000.0f;
        LogCapture log(LogLevel::Info);
        f.run_until(1000.0 + c.elapsed);
        EXPECT_EQ(app.match_result, c.want);
        // A case without a winner has no line to look for.
        if (c.want) {
            EXPECT_TRUE(log.contains(LogLevel::Info, c.log)) << c.log;
        }
    }
}

TEST(PickupsPhase, TheBattleRoyaleEndsOnTheLastOneStanding) {
    struct Case {
        std::optional<const char*> br_bots;
        bool player_alive;
        int bots_alive;
        std::optional<Killer> want;
        std::string log;
    };
    std::vector<Case> cases;
    // The rule needs a br_bots that exists and is not 0, so the missing and the "0" variants must
    // never end the match, whoever is alive.
    for (const std::optional<const char*> br :
         {std::optional<const char*>(), std::optional<const char*>("0"), std::optional<const char*>("1")}) {
        const bool on = br && std::string(*br) == "1";
        // The player wins once no bot is alive. With one or two bots left against him the match
        // goes on.
        cases.push_back({br, true, 0, on ? std::optional<Killer>(killer::Player{}) : std::nullopt,
                         "BR match over — winner = Some(Player)"});
        cases.push_back({br, true, 1, std::nullopt, ""});
        cases.push_back({br, true, 2, std::nullopt, ""});
        // Nobody alive counts as a draw, stored as a win of the world.
        cases.push_back({br, false, 0, on ? std::optional<Killer>(killer::World{}) : std::nullopt,
                         "BR match over — egalité (ring)"});
        // The survivor is the third bot, so the winner must come from the search and not from the
        // front of the list. The log prints the name in its debug form, which puts a backslash
        // before the quote.
        cases.push_back({br, false, 1, on ? std::optional<Killer>(killer::Bot{"brbot\"2"}) : std::nullopt,
                         "BR match over — winner = Some(Bot(\"brbot\\\"2\"))"});
        // Two bots still have to settle it between them, even with the player dead.
        cases.push_back({br, false, 2, std::nullopt, ""});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.br_bots ? *c.br_bots : "missing") << " player alive "
                                        << c.player_alive << " bots alive " << c.bots_alive);
        Frames f;
        App& app = *f.app;
        app.terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap({}));
        if (c.br_bots) {
            ASSERT_TRUE(app.cvars->set("br_bots", *c.br_bots));
        } else {
            // An empty registry has no br_bots at all, which is a different case from the value 0.
            app.cvars = std::make_shared<common::CvarRegistry>();
        }
        app.health.current = c.player_alive ? 100 : 0;
        // Three bots, the first dead; the third (with a quote in its name) alive when one is.
        testing_match::add_bot(app, "brbot1", 0);
        testing_match::add_bot(app, "brbot2", c.bots_alive >= 2 ? 100 : 0);
        testing_match::add_bot(app, "brbot\"2", c.bots_alive >= 1 ? 100 : 0);
        LogCapture log(LogLevel::Info);
        // Far past the time limit: a terrain level has none.
        f.run_until(1000.0);
        EXPECT_EQ(app.match_result, c.want);
        if (c.want) {
            EXPECT_TRUE(log.contains(LogLevel::Info, c.log)) << c.log;
        }
    }
}

TEST(PickupsPhase, TheFirstLightningFrameOnlySchedulesTheStrike) {
    Frames f;
    App& app = *f.app;
    app.terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap({}));
    // The phase is called directly and not through run_frame, so game_time is set by hand and no
    // other phase can draw random numbers.
    app.game_time = 50.0f;
    game::GameRng::reset();
    // The first number is read and the generator reset, so the phase will draw this same number.
    const float u = game::GameRng::next();
    game::GameRng::reset();
    app.pickups_phase(kDt);
    // The state is exactly one step from its start: planning a strike costs one draw, and the two
    // for the light are not made.
    EXPECT_EQ(game::GameRng::state(), game::GameRng::advance(game::GameRng::kInitialState));
    // The wait is 12 s plus up to 23 s, so here the strike falls between 62 and 85.
    EXPECT_FLOAT_EQ(app.next_lightning_at, 50.0f + 12.0f + 23.0f * std::fabs(2 * u - 1));
    EXPECT_EQ(app.screen_flash_until, 0.0f);
    EXPECT_EQ(app.shake, 0.0f);

    // Not yet due: nothing, not even a draw.
    app.next_lightning_at = 50.5f;
    app.pickups_phase(kDt);
    EXPECT_EQ(game::GameRng::state(), game::GameRng::advance(game::GameRng::kInitialState));

    // Due, without a renderer: the flash and the shake, and one draw for the next strike.
    app.next_lightning_at = 50.0f;
    // Stronger than the strike's own shake of 0.0035, while its end at 40 is already past. The
    // strike may raise either value but not lower it, so the strength stays and the end moves to
    // 50.25.
    app.shake = 0.01f;
    app.shake_until = 40.0f;
    game::GameRng::reset();
    app.pickups_phase(kDt);
    // One draw again: the light's place is drawn only when there is a renderer, so the sequence
    // differs between the two.
    EXPECT_EQ(game::GameRng::state(), game::GameRng::advance(game::GameRng::kInitialState));
    EXPECT_FLOAT_EQ(app.screen_flash_until, 50.12f);
    EXPECT_EQ(app.shake, 0.01f);
    EXPECT_FLOAT_EQ(app.shake_until, 50.25f);
    EXPECT_FLOAT_EQ(app.next_lightning_at, 50.0f + 12.0f + 23.0f * std::fabs(2 * u - 1));

    // An arena level has no lightning, nor a finished match.
    for (const bool arena : {true, false}) {
        // Due at the clock's 50. A strike would plan a later one, so finding this value unchanged
        // shows that the lightning did not run.
        app.next_lightning_at = 50.0f;
        if (arena) {
            app.terrain.reset();
        } else {
            // The round before removed the terrain. It is put back so that the finished match is
            // the only thing stopping the strike.
            app.terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap({}));
            app.match_result = killer::World{};
        }
        app.pickups_phase(kDt);
        EXPECT_EQ(app.next_lightning_at, 50.0f);
    }
}

TEST(PickupsPhase, DemoPlaybackLeavesPickupsHealingAndTheMatchEndToTheRecording) {
    Frames f;
    App& app = *f.app;
    // Playing a demo hands the rules to the recording, which switches off the local steps tested
    // below.
    app.net_mode = net_mode::DemoPlayback{};
    app.pickups.push_back(item(PickupKind::Armor, 0, 5));
    auto back = item(PickupKind::Armor, 0, 5, 0, {500, 0, 0});
    back.respawn_at = 0.0f;
    app.pickups.push_back(back);
    app.health = {50, 100};
    app.powerups[game::value_of(Powerup::Regeneration)] = 1000.0f;
    // Already over at the clock's 100, so the first frame should end it.
    app.powerups[game::value_of(Powerup::Haste)] = 10.0f;
    // Past the limit of 20: under local rules the first frame would end the match.
    app.frags = 25;
    app.match_clock_origin = 0.0f;
    // One second in all, enough for 15 points of healing if the phase healed here.
    for (int i = 0; i < 10; ++i) f.run(0.1f);
    EXPECT_TRUE(app.pickups[0].present());
    EXPECT_FALSE(app.pickups[1].present());
    EXPECT_EQ(app.armor, 0);
    EXPECT_EQ(app.health.current, 50);
    EXPECT_FALSE(app.match_result);
    // The player's own clock still ends his powerups.
    EXPECT_FALSE(app.powerups[game::value_of(Powerup::Haste)]);

    // Dead in the recording: the recording brings him back.
    app.world = testing_match::spawn_world(testing_match::numbered_points(1));
    app.health.current = 0;
    // Overdue and with a spawn world in place, so the demo alone keeps him dead.
    app.respawn_at = 0.0f;
    f.run();
    EXPECT_EQ(app.health.current, 0);
}

TEST(PickupsPhase, PickupSoundsFallBackToThePainSoundAtTheirPriority) {
    // Single bits, so that a case can load several sounds at once.
    enum Loaded { kPain = 1, kWeapon = 2, kAmmo = 4 };
    struct Case {
        const char* what;
        game::MapPickup pickup;
        int loaded;
        std::optional<std::uint8_t> priority;  // none: silent
    };
    // Health and armour use the pain sound alone and are silent without it. Weapons, powerups and
    // holdables try the weapon sound and then the pain sound, ammunition its own and then the pain
    // sound. The last case loads only the ammunition sound, which a holdable does not use.
    // Holdables play at priority 2, the others at 3.
    const Case cases[] = {
        {"health", item(PickupKind::Health, 0, 25, 200), kPain | kWeapon | kAmmo, 3},
        {"health without the pain sound", item(PickupKind::Health, 0, 25, 200), kWeapon | kAmmo,
         std::nullopt},
        {"armour", item(PickupKind::Armor, 0, 5), kPain, 3},
        {"a weapon", item(PickupKind::Weapon, game::value_of(Weapon::Shotgun), 10), kWeapon, 3},
        {"a weapon falling back", item(PickupKind::Weapon, game::value_of(Weapon::Shotgun), 10), kPain, 3},
        {"ammunition", item(PickupKind::Ammo, 3, 10), kAmmo, 3},
        {"ammunition falling back", item(PickupKind::Ammo, 3, 10), kPain | kWeapon, 3},
        {"a powerup", powerup_item(Powerup::Haste, 30.0f), kPain, 3},
        {"a holdable", item(PickupKind::Holdable, 0), kWeapon, 2},
        {"a holdable without either sound", item(PickupKind::Holdable, 0), kAmmo, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Frames f;
        App& app = *f.app;
        // The loaded slots share one sound, so the test can tell that something played and at
        // which priority, but not from which slot.
        const sound::SoundHandle sine = testing_match::give_loopback_sound(app);
        if (c.loaded & kPain) app.sfx_pain50 = sine;
        if (c.loaded & kWeapon) app.sfx_weapon_pickup = sine;
        if (c.loaded & kAmmo) app.sfx_ammo_pickup = sine;
        app.pickups.push_back(c.pickup);
        f.run();
        // The item is taken in the silent cases too: a missing sound does not stop the pickup.
        ASSERT_FALSE(app.pickups[0].present());
        ASSERT_EQ(app.sound->busy_channels(), c.priority ? 1u : 0u);
        if (c.priority) {
            EXPECT_EQ(app.sound->channel_priority(0), *c.priority);
        }
    }
}

TEST(RestartMatch, TakesBackWhatKilledBotsDroppedAndKeepsTheLevelsItems) {
    auto app = testing_match::make_solo_app();
    auto level_item = item(PickupKind::Armor, 0, 5);
    // An entity number marks the level's own item. The drops and the terrain item keep -1, so the
    // number cannot tell them apart and the dropped flag has to.
    level_item.entity = 7;
    auto terrain_item = item(PickupKind::Health, 0, 25, 100);  // a terrain level's: entity -1 too
    for (int i = 0; i < 3; ++i) {
        auto drop = item(PickupKind::Ammo, 3, 5);
        drop.dropped = true;
        app->pickups.push_back(drop);
        // The kept item sits between drops, so the removal must close gaps on both sides of it and
        // keep the order of what remains.
        if (i == 1) app->pickups.push_back(level_item);
    }
    app->pickups.push_back(terrain_item);
    // All five are waiting, so the restart must also bring the kept ones back at once.
    for (auto& p : app->pickups) p.respawn_at = 99.0f;
    app->restart_match();
    // Checked before indexing: three of the five were drops.
    ASSERT_EQ(app->pickups.size(), 2u);
    EXPECT_EQ(app->pickups[0].entity, 7);
    EXPECT_EQ(app->pickups[1].kind, PickupKind::Health);
    EXPECT_EQ(app->pickups[1].entity, -1);
    for (const auto& p : app->pickups) EXPECT_TRUE(p.present());
}

TEST(PickupsPhaseGpu, ADueStrikeLightsTheSkyWithTwoDraws) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    auto app = testing_match::make_app_with_renderer(std::make_shared<filesystem::Vfs>());
    ASSERT_TRUE(app);
    app->terrain = std::make_shared<terrain::Heightmap>(testsupport::make_heightmap({}));
    app->player_move.origin = {100, 200, 300};
    app->game_time = 50.0f;
    // One second overdue and finite, so this call strikes and does not merely plan.
    app->next_lightning_at = 49.0f;
    // Any light already there would spoil the count of one.
    app->renderer->dlights.timed.clear();
    game::GameRng::reset();
    // Three draws read ahead in the order of use: the light's two offsets, then the next strike's
    // delay.
    const auto [u1, u2, u] = game::GameRng::next_n<3>();
    game::GameRng::reset();
    app->pickups_phase(kDt);
    ASSERT_EQ(app->renderer->dlights.timed.size(), 1u);
    const renderer::TimedDlight& light = app->renderer->dlights.timed.front();
    EXPECT_FLOAT_EQ(light.position.x, 100 + 800 * (2 * u1 - 1));
    EXPECT_FLOAT_EQ(light.position.y, 200 + 800 * (2 * u2 - 1));
    // 300 + 1800: the height follows the player and takes no draw, while the sideways offsets
    // reach up to 800 either way.
    EXPECT_FLOAT_EQ(light.position.z, 2100);
    EXPECT_EQ(light.radius, 3500.0f);
    EXPECT_EQ(light.colour, glm::vec3(0.85f, 0.92f, 1.0f));
    EXPECT_EQ(light.intensity, 3.5f);
    EXPECT_EQ(light.spawn_time, 50.0f);
    EXPECT_FLOAT_EQ(light.life, 0.12f);
    EXPECT_FLOAT_EQ(app->screen_flash_until, 50.12f);
    // The two draws of the light come before the one of the next strike.
    EXPECT_FLOAT_EQ(app->next_lightning_at, 50.0f + 12.0f + 23.0f * std::fabs(2 * u - 1));
}

// The whole program: an armour shard at the player's start is taken in the first frames.
TEST(KrforgePickupsGpu, AShardAtTheStartIsTaken) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    testsupport::BrushWorld w = testsupport::arena();
    // The start and the shard share one point, so the player touches the item without moving.
    w.entity({{"classname", "info_player_deathmatch"}, {"origin", "0 0 24"}});
    w.entity({{"classname", "item_armor_shard"}, {"origin", "0 0 24"}});
    testsupport::Md3Spec shard;
    // One default surface makes a small model for the shard, so the game can count the item as
    // loaded and none as missing.
    shard.surfaces.push_back({});
    const auto result = testsupport::run_small_game(
        KR_KRFORGE, tree,
        testsupport::Pk3Writer()
            .add("maps/fixture.bsp", w.bytes())
            .add("models/powerups/armor/shard.md3", testsupport::write_md3(shard)),
        {"--map", "maps/fixture.bsp", "--bots", "0"});
    // On failure the program's output is printed and the test stops, since its log lines would
    // mean little.
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("pickups: 1 chargés, 0 manquants"), std::string::npos) << result.out;
    // The armour starts at 0, so a log value of 5 is the shard's amount taken once.
    EXPECT_NE(result.out.find("pickup armor → 5"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace kr::engine
