/*
 * Checks the App's feeds, first blood, bot chatter, taunts and quick-chat keys by calling them on
 * a solo App and reading its lists, cooldowns and command queue. Random outcomes are made certain
 * by searching for a GameRng state whose coming draw falls in a wanted range and resetting the
 * generator to it just before the call. The clock stands still unless a test sets game_time, so
 * expiry times and cooldowns can be compared with fixed numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/match/rules.hpp"
#include "engine/match/test_util.hpp"
#include "game/rng.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using game::GameRng;
using testing_match::add_bot;
using testing_match::make_solo_app;

// A GameRng state whose next draw gives |2u − 1| within [lo, hi].
std::uint32_t state_with_next_magnitude(float lo, float hi) {
    // Returns the state before the draw, ready for GameRng::reset. The search has no upper end, so
    // the range must be one that some state can reach.
    for (std::uint32_t s = 1;; ++s) {
        const float mag = game::centred_magnitude(GameRng::unit_from_state(GameRng::advance(s)));
        if (mag >= lo && mag <= hi) return s;
    }
}

bool contains_line(std::span<const std::string_view> lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(Feeds, KeepTheNewestSixKillsAndFourChatLines) {
    auto app = make_solo_app();
    app->game_time = 2.0f;
    for (int k = 0; k < 7; ++k)
        app->push_kill_feed(killer::World{}, killer::Player{}, "cause" + std::to_string(k));
    // Seven kills went in, so cause0 is the one dropped. The entry expires five seconds after the
    // clock's 2.0.
    ASSERT_EQ(app->kill_feed.size(), 6u);
    EXPECT_EQ(app->kill_feed.front().cause, "cause1");
    EXPECT_EQ(app->kill_feed.back().cause, "cause6");
    EXPECT_FLOAT_EQ(app->kill_feed.back().expire_time, 7.0f);

    for (int k = 0; k < 5; ++k) app->push_chat("n", "line" + std::to_string(k));
    ASSERT_EQ(app->chat_feed.size(), 4u);
    EXPECT_EQ(app->chat_feed.front().text, "line1");
    // The default life of 4.5 s added to the clock's 2.0.
    EXPECT_FLOAT_EQ(app->chat_feed.back().expire_time, 6.5f);
    EXPECT_EQ(app->chat_feed.back().life, 4.5f);
}

TEST(Feeds, DamageNumbersOfThePlayerKeepTheNewest64) {
    auto app = make_solo_app();
    app->game_time = 3.0f;
    // Amounts run from 1 to 65, one more than fits, so the entry with amount 1 has to go.
    for (std::int32_t k = 1; k <= 65; ++k) app->push_damage_number({0, 0, static_cast<float>(k)}, k);
    ASSERT_EQ(app->damage_numbers.size(), 64u);
    EXPECT_EQ(app->damage_numbers.front().amount, 2);
    const DamageNumber& last = app->damage_numbers.back();
    EXPECT_EQ(last.position, glm::vec3(0, 0, 65));
    EXPECT_EQ(last.amount, 65);
    EXPECT_FLOAT_EQ(last.expire_time, 4.2f);
    EXPECT_FLOAT_EQ(last.life, 1.2f);
    // Taken by the player, and an amount rather than the frag marker.
    EXPECT_EQ(last.self_hit, 1);
    EXPECT_EQ(last.kind, 0);
}

TEST(Feeds, ThePlayersDeathRemembersTheKiller) {
    auto app = make_solo_app();
    app->push_kill_feed(killer::Bot{"bot07"}, killer::Player{}, "Railgun");
    EXPECT_EQ(app->death_killer, Killer(killer::Bot{"bot07"}));
    EXPECT_EQ(app->death_cause, "Railgun");
    // Here a bot is the victim, so the record of the player's own death must stay as it was.
    app->push_kill_feed(killer::Player{}, killer::Bot{"bot07"}, "Shotgun");
    EXPECT_EQ(app->death_killer, Killer(killer::Bot{"bot07"}));
}

TEST(FirstBlood, GoesToTheFirstRealKill) {
    struct Case {
        Killer killer;
        Killer victim;
        std::optional<std::string> banner;
    };
    // A kill by the world and the two suicides do not count; a kill counts when a player or bot
    // fells someone else.
    const Case cases[] = {
        {killer::World{}, killer::Player{}, std::nullopt},
        {killer::Player{}, killer::Player{}, std::nullopt},
        {killer::Bot{"bot01"}, killer::Bot{"bot01"}, std::nullopt},
        {killer::Player{}, killer::Bot{"bot01"}, "FIRST BLOOD: You draws first!"},
        {killer::Bot{"bot02"}, killer::Player{}, "FIRST BLOOD: bot02 draws first!"},
    };
    for (const auto& c : cases) {
        auto app = make_solo_app();
        app->game_time = 1.0f;
        testsupport::LogCapture capture(LogLevel::Info);
        app->push_kill_feed(c.killer, c.victim, "FALL");
        EXPECT_EQ(app->first_blood, c.banner.has_value());
        if (!c.banner) {
            EXPECT_TRUE(app->banners.empty());
            continue;
        }
        ASSERT_EQ(app->banners.size(), 1u);
        EXPECT_EQ(app->banners[0].text, *c.banner);
        EXPECT_EQ(app->banners[0].colour, glm::vec4(1.0f, 0.2f, 0.2f, 1.0f));
        // The clock's 1.0 plus a banner life of 2.5 s.
        EXPECT_FLOAT_EQ(app->banners[0].expire_time, 3.5f);
        // A second kill in the same match announces nothing more.
        app->push_kill_feed(killer::Player{}, killer::Bot{"bot09"}, "Gauntlet");
        EXPECT_EQ(app->banners.size(), 1u);
    }
    // The world's kill leaves first blood for the next one.
    auto app = make_solo_app();
    app->push_kill_feed(killer::World{}, killer::Player{}, "FALL");
    app->push_kill_feed(killer::Player{}, killer::Bot{"bot01"}, "Railgun");
    ASSERT_EQ(app->banners.size(), 1u);
    EXPECT_EQ(app->banners[0].text, "FIRST BLOOD: You draws first!");
}

TEST(BotChat, CooldownProducesNoLineAndKeepsItsTime) {
    auto app = make_solo_app();
    add_bot(*app, "bot01");
    app->game_time = 5.0f;
    app->chat_cooldown = 6.0f;
    // With so small a magnitude the bot would speak, so only the cooldown can explain the silence.
    GameRng::reset(state_with_next_magnitude(0.0f, 0.1f));
    const auto before = GameRng::state();
    app->bot_chat(0, 0);
    EXPECT_TRUE(app->chat_feed.empty());
    EXPECT_EQ(app->chat_cooldown, 6.0f);
    // The unchanged state shows that the cooldown is checked before the chance is drawn.
    EXPECT_EQ(GameRng::state(), before);  // nothing drawn
}

TEST(BotChat, ALineFromTheEventTableStartsTheCooldown) {
    auto app = make_solo_app();
    add_bot(*app, "bot01");
    app->game_time = 5.0f;
    GameRng::reset(state_with_next_magnitude(0.0f, 0.5f));
    app->bot_chat(0, 0);
    ASSERT_EQ(app->chat_feed.size(), 1u);
    EXPECT_EQ(app->chat_feed[0].name, "bot01");
    EXPECT_TRUE(contains_line(chatter_table(0)->lines, app->chat_feed[0].text));
    // The clock's 5.0 plus a cooldown of 2.2 s.
    EXPECT_FLOAT_EQ(app->chat_cooldown, 7.2f);
    EXPECT_EQ(app->bots[0].gesture_start, 5.0f);

    // Past the event's chance: silent, cooldown untouched.
    app->game_time = 8.0f;
    GameRng::reset(state_with_next_magnitude(0.2f, 1.0f));
    app->bot_chat(0, 2);
    EXPECT_EQ(app->chat_feed.size(), 1u);
    EXPECT_FLOAT_EQ(app->chat_cooldown, 7.2f);

    // A bad index draws once and says nothing.
    GameRng::reset(state_with_next_magnitude(0.0f, 0.05f));
    app->bot_chat(3, 1);
    EXPECT_EQ(app->chat_feed.size(), 1u);
}

TEST(Taunt, WithoutLivingBotsNoReply) {
    auto app = make_solo_app();
    add_bot(*app, "dead", 0);
    app->game_time = 2.0f;
    // 39 seeds vary the reply draw; whatever it gives, a bot with no health must not answer.
    for (std::uint32_t seed = 1; seed < 40; ++seed) {
        GameRng::reset(seed * 7919u);
        app->chat_feed.clear();
        // The clock stays at 2.0 while each taunt sets the cooldown to 3.5, so without this only
        // the first round would speak.
        app->taunt_cooldown = 0.0f;
        app->taunt();
        ASSERT_EQ(app->chat_feed.size(), 1u);
        EXPECT_EQ(app->chat_feed[0].name, "YOU");
        EXPECT_TRUE(contains_line(taunt_lines(), app->chat_feed[0].text));
        EXPECT_FLOAT_EQ(app->taunt_cooldown, 3.5f);
    }
}

TEST(Taunt, ALivingBotMayReply) {
    auto app = make_solo_app();
    // The dead bot takes index 0, so a reply chosen without regard to health could come from it.
    add_bot(*app, "dead", 0);
    add_bot(*app, "alive");
    app->game_time = 2.0f;
    // First draw picks the line, the second decides the reply.
    const std::uint32_t s = state_with_next_magnitude(0.0f, 1.0f);
    std::uint32_t start = s;
    for (;; ++start) {
        // Two advances give the state of the second draw. This matches taunt only while no taunt
        // sound is played, as choosing one would take a draw between the line and the reply.
        const auto second = GameRng::advance(GameRng::advance(start));
        if (game::centred_magnitude(GameRng::unit_from_state(second)) <= 0.25f) break;
    }
    GameRng::reset(start);
    app->taunt();
    ASSERT_EQ(app->chat_feed.size(), 2u);
    EXPECT_EQ(app->chat_feed[1].name, "alive");
    EXPECT_TRUE(contains_line(taunt_replies(), app->chat_feed[1].text));
    // The clock's 2.0 plus the same 2.2 s that a bot's chatter costs.
    EXPECT_FLOAT_EQ(app->chat_cooldown, 4.2f);

    // Within the taunt cooldown, or dead, nothing at all.
    app->taunt();
    EXPECT_EQ(app->chat_feed.size(), 2u);
    // Clearing the cooldown leaves health as the only thing that can stop the next taunt.
    app->taunt_cooldown = 0.0f;
    app->health.current = 0;
    app->taunt();
    EXPECT_EQ(app->chat_feed.size(), 2u);
}

TEST(QuickChat, OpenBoxSendsOrClosesClosedBoxSelects) {
    auto app = make_solo_app();
    app->quick_chat_open = true;
    // Key 9 has no quick-chat line: the box closes all the same and nothing is queued.
    app->quick_chat(9);
    EXPECT_FALSE(app->quick_chat_open);
    EXPECT_TRUE(app->command_queue->take_all().empty());

    app->quick_chat_open = true;
    app->quick_chat(3);
    EXPECT_FALSE(app->quick_chat_open);
    // The line travels as a Say command; quick_chat does not write to the chat feed itself.
    const auto sent = app->command_queue->take_all();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], AppCommand(app_command::Say{"Thanks!"}));

    // Closed: key 2 is the machine gun, already in hand.
    app->quick_chat(2);
    EXPECT_EQ(app->weapon, game::Weapon::Machinegun);
    // Choosing the weapon already in hand must not put off the next shot.
    EXPECT_EQ(app->next_fire_at, 0.0f);
    // Key 1 is weapon value 0, the gauntlet: the keys count from one and the weapon values from
    // zero.
    app->quick_chat(1);
    EXPECT_EQ(app->weapon, game::Weapon::Gauntlet);
    app->quick_chat(2);
    EXPECT_EQ(app->weapon, game::Weapon::Machinegun);
    app->quick_chat(9);  // BFG not owned
    EXPECT_EQ(app->weapon, game::Weapon::Machinegun);
    // With the box closed, the keys select weapons and send no chat command.
    EXPECT_TRUE(app->command_queue->take_all().empty());
}

}  // namespace
}  // namespace kr::engine
