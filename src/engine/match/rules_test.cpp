/*
 * Checks the match rules as plain functions, mostly by looping over rows of inputs and expected
 * results, with no App involved. Rows sit on both sides of the limits where a rule changes its
 * answer, and many checks print the row's input on failure. Several expectations repeat the
 * numbers in rules.cpp on purpose, so changing an interval, a threshold or a table's length there
 * needs the same change here. Floats that are returned untouched are compared exactly; a computed
 * product gets a tolerance.
 */
#include "engine/match/rules.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kr::engine {
namespace {

using game::PickupKind;
using game::Weapon;

TEST(SpawnIndex, HashesTimeAndCountIntoThePointList) {
    struct Case {
        std::uint64_t s;
        std::uint64_t n;
        std::size_t count;
        std::size_t want;
    };
    // Some results are plain numbers and others restate the formula. The 64-bit row tells the
    // widths apart: 4 × 2654435761 = 10617743044 gives 6 mod 7, whereas a product wrapped to 32
    // bits would be 2027808452 and give 5. The last two rows cover an empty list and a single
    // point.
    const Case cases[] = {
        {0, 0, 5, 0},
        {7, 0, 5, 2},
        {0, 1, 5, 2654435761u % 5},
        {1000, 1, 4, (1000u ^ 2654435761u) % 4},
        // The product is taken in 64 bits: no wrap at 2^32.
        {0, 4, 7, (4ull * 2654435761ull) % 7},
        {std::numeric_limits<std::uint64_t>::max(), 3, 10,
         (std::numeric_limits<std::uint64_t>::max() ^ (3ull * 2654435761ull)) % 10},
        {123, 9, 0, 0},
        {123, 9, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spawn_index(c.s, c.n, c.count), c.want) << c.s << " " << c.n << " " << c.count;
    }
}

// The hash has its own test above, so this one compares against spawn_index with a hand-written s
// and thereby checks only how the time is converted.
TEST(SpawnIndex, PlayerUsesMillisecondsAndBotsWholeSeconds) {
    struct Case {
        float time;
        std::uint64_t s_player;
        std::uint64_t s_bot;
    };
    // 0.0009 s is 0.9 ms, which truncates to 0 and does not round up to 1.
    const Case cases[] = {
        {1.5f, 1500, 1},
        {0.0009f, 0, 0},
        {-3.0f, 0, 0},                                    // negative saturates to 0
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},  // NaN gives 0
        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        // Several values of n, because two different s can meet on one of the 13 points for a
        // single n and hide a wrong conversion.
        for (const std::uint32_t n : {0u, 1u, 6u}) {
            EXPECT_EQ(player_spawn_index(c.time, n, 13), spawn_index(c.s_player, n, 13)) << c.time;
            EXPECT_EQ(bot_spawn_index(c.time, n, 13), spawn_index(c.s_bot, n, 13)) << c.time;
        }
    }
    // Same millisecond and deaths: same point; one more death moves it.
    EXPECT_EQ(player_spawn_index(2.0f, 3, 16), player_spawn_index(2.0f, 3, 16));
    // With 16 points only the low four bits count. 2000 ms has them all zero and the hash factor
    // ends in 1, so 3 deaths give point 3 and 4 deaths point 4.
    EXPECT_NE(player_spawn_index(2.0f, 3, 16), player_spawn_index(2.0f, 4, 16));
    // Bots in the same whole second: the list index alone decides.
    EXPECT_EQ(bot_spawn_index(5.1f, 2, 16), bot_spawn_index(5.9f, 2, 16));
}

// The bounds are strict, so a threshold belongs to the band above it: 0.2699 is still the medium
// cross and 0.27 is already armor.
TEST(DropChoice, ThresholdsOfTheDropTable) {
    struct Case {
        float c;
        Weapon current;
        PickupKind kind;
        std::uint8_t sub_kind;
        std::int32_t amount;
        std::int32_t cap;
        std::string_view model;
    };
    // Rows repeat a band with different weapons where the weapon matters. The Rocketlauncher shows
    // the two numberings: sub_kind 5 as ammo, 4 as a weapon. Gauntlet and Bfg rows cover the
    // fallbacks to machinegun ammo and the Shotgun.
    const Case cases[] = {
        {0.0f, Weapon::Machinegun, PickupKind::Powerup, 1, 0, 0, "models/powerups/instant/haste.md3"},
        {0.0199f, Weapon::Machinegun, PickupKind::Powerup, 1, 0, 0, "models/powerups/instant/haste.md3"},
        {0.02f, Weapon::Machinegun, PickupKind::Health, 0, 25, 100,
         "models/powerups/health/medium_cross.md3"},
        {0.2699f, Weapon::Machinegun, PickupKind::Health, 0, 25, 100,
         "models/powerups/health/medium_cross.md3"},
        {0.27f, Weapon::Machinegun, PickupKind::Armor, 0, 25, 0, "models/powerups/armor/shard.md3"},
        {0.5f, Weapon::Machinegun, PickupKind::Health, 0, 5, 200, "models/powerups/health/small_cross.md3"},
        {0.62f, Weapon::Shotgun, PickupKind::Ammo, 3, 10, 0, "models/powerups/ammo/shotgunam.md3"},
        {0.62f, Weapon::Gauntlet, PickupKind::Ammo, 2, 50, 0, "models/powerups/ammo/machinegunam.md3"},
        {0.7f, Weapon::Machinegun, PickupKind::Ammo, 2, 50, 0, "models/powerups/ammo/machinegunam.md3"},
        {0.7f, Weapon::Grenadelauncher, PickupKind::Ammo, 4, 5, 0, "models/powerups/ammo/grenadeam.md3"},
        {0.7f, Weapon::Rocketlauncher, PickupKind::Ammo, 5, 5, 0, "models/powerups/ammo/rocketam.md3"},
        {0.7f, Weapon::Lightninggun, PickupKind::Ammo, 6, 30, 0, "models/powerups/ammo/lightningam.md3"},
        {0.7f, Weapon::Railgun, PickupKind::Ammo, 7, 5, 0, "models/powerups/ammo/railgunam.md3"},
        {0.7f, Weapon::Plasmagun, PickupKind::Ammo, 8, 30, 0, "models/powerups/ammo/plasmaam.md3"},
        {0.9199f, Weapon::Bfg, PickupKind::Ammo, 9, 5, 0, "models/powerups/ammo/bfgam.md3"},
        {0.92f, Weapon::Gauntlet, PickupKind::Weapon, 2, 5, 0, "models/weapons2/shotgun/shotgun.md3"},
        {0.95f, Weapon::Bfg, PickupKind::Weapon, 2, 5, 0, "models/weapons2/shotgun/shotgun.md3"},
        {1.0f, Weapon::Rocketlauncher, PickupKind::Weapon, 4, 5, 0, "models/weapons2/rocketl/rocketl.md3"},
        {1.0f, Weapon::Lightninggun, PickupKind::Weapon, 5, 5, 0, "models/weapons2/lightning/lightning.md3"},
        {1.0f, Weapon::Railgun, PickupKind::Weapon, 6, 5, 0, "models/weapons2/railgun/railgun.md3"},
        {1.0f, Weapon::Plasmagun, PickupKind::Weapon, 7, 5, 0, "models/weapons2/plasma/plasma.md3"},
    };
    for (const auto& c : cases) {
        const auto item = choose_drop(c.c, c.current);
        // Names the row in the failures of the checks below, which carry no message of their own.
        SCOPED_TRACE(testing::Message() << c.c << " " << game::to_string(c.current));
        EXPECT_EQ(item.kind, c.kind);
        EXPECT_EQ(item.sub_kind, c.sub_kind);
        EXPECT_EQ(item.amount, c.amount);
        EXPECT_EQ(item.cap, c.cap);
        EXPECT_EQ(item.model, c.model);
    }
    // The duration is not a column of the table, so the one drop that has it is checked here.
    EXPECT_EQ(choose_drop(0.01f, Weapon::Machinegun).powerup_seconds, 20.0f);
}

TEST(StreakBanners, OnlyTheListedStreaksShowABanner) {
    struct Case {
        std::uint32_t streak;
        std::optional<std::string_view> text;
    };
    // Values next to a listed streak, and those past 20, make sure that a banner neither lingers
    // nor repeats.
    const Case cases[] = {
        {1, std::nullopt},    {2, std::nullopt},  {3, "KILLING SPREE!"}, {4, std::nullopt},
        {5, "RAMPAGE!"},      {6, std::nullopt},  {7, "DOMINATING!"},    {8, std::nullopt},
        {10, "UNSTOPPABLE!"}, {11, std::nullopt}, {15, "GODLIKE!"},      {20, "WICKED SICK!"},
        {21, std::nullopt},   {40, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto banner = streak_banner(c.streak);
        // Has to stop the test on a mismatch: a banner for a row that expects none would read the
        // empty c.text below.
        ASSERT_EQ(banner.has_value(), c.text.has_value()) << c.streak;
        if (banner) {
            EXPECT_EQ(banner->text, *c.text);
        }
    }
    // One colour is checked exactly, which works because the table's literals are copied without
    // arithmetic.
    EXPECT_EQ(streak_banner(10)->colour, glm::vec4(0.9f, 0.2f, 0.9f, 1.0f));
}

TEST(FragsLeft, AnnouncesThreeTwoOneOnce) {
    struct Case {
        std::uint32_t frags;
        std::optional<std::uint32_t> last;
        std::optional<std::uint32_t> want;
    };
    // The rows follow a match: 17 frags announce 3, the same count again stays silent, then 2 and
    // 1 follow. At 20 frags 0 are left, which is not announced, and 25 must be treated as 0 and
    // not wrap around.
    const Case cases[] = {
        {16, std::nullopt, std::nullopt},
        {17, std::nullopt, 3u},
        {17, 3u, std::nullopt},
        {18, 3u, 2u},
        {19, 2u, 1u},
        {20, 1u, std::nullopt},
        {25, 1u, std::nullopt},
        {19, 1u, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(frags_left_to_announce(c.frags, c.last), c.want) << c.frags;
}

TEST(FirstBloodName, WorldAndSuicidesCountForNobody) {
    struct Case {
        Killer killer;
        Killer victim;
        std::optional<std::string> want;
    };
    // A bot killing itself is recognised by equal names, so the bot01 and bot02 pair is needed to
    // show that one bot killing another does count.
    const Case cases[] = {
        {killer::World{}, killer::Player{}, std::nullopt},
        {killer::World{}, killer::Bot{"bot01"}, std::nullopt},
        {killer::Player{}, killer::Player{}, std::nullopt},
        {killer::Player{}, killer::Bot{"bot01"}, "You"},
        {killer::Bot{"bot01"}, killer::Bot{"bot01"}, std::nullopt},
        {killer::Bot{"bot01"}, killer::Bot{"bot02"}, "bot01"},
        {killer::Bot{"bot02"}, killer::Player{}, "bot02"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_blood_name(c.killer, c.victim), c.want);
}

TEST(Refire, IntervalsHasteAndDryFire) {
    EXPECT_EQ(refire_delay(Weapon::Machinegun, false, true), 0.1f);
    // 0.1 × 0.7692308 is rounded in float arithmetic, so this comparison allows a small error.
    EXPECT_FLOAT_EQ(refire_delay(Weapon::Machinegun, true, true), 0.07692308f);
    // Haste is on but no shot was fired: the wait is the flat 0.2 s, not the Railgun's 1.5 s
    // shortened.
    EXPECT_EQ(refire_delay(Weapon::Railgun, true, false), 0.2f);
    // Written in the order of game::kAllWeapons, which has to agree with the value order that
    // indexes the table in rules.cpp.
    const float want[] = {0.4f, 0.1f, 1.0f, 0.8f, 0.8f, 0.05f, 1.5f, 0.1f, 0.2f};
    for (std::size_t i = 0; i < game::kWeaponCount; ++i)
        EXPECT_EQ(refire_interval(game::kAllWeapons[i]), want[i]);
}

TEST(BotDeathVariant, HashesDeathsAndName) {
    // h = 1, then 1·31 + 'a' = 128; 128 mod 3 = 2.
    EXPECT_EQ(bot_death_variant(1, "a"), 2);
    // An empty name adds nothing, so the result is just the death count mod 3.
    EXPECT_EQ(bot_death_variant(0, ""), 0);
    // Long names wrap in 32 bits without trouble.
    EXPECT_LT(bot_death_variant(std::numeric_limits<std::uint32_t>::max(), std::string(200, '\xff')), 3);
}

TEST(ChatTables, EventsAndQuickChat) {
    EXPECT_EQ(chatter_table(0)->lines.size(), 15u);
    EXPECT_EQ(chatter_table(1)->lines.size(), 12u);
    EXPECT_EQ(chatter_table(2)->lines.size(), 5u);
    EXPECT_EQ(chatter_table(3)->lines.size(), 9u);
    EXPECT_EQ(chatter_table(5)->lines.size(), 6u);
    // 4 is a gap inside the range of known events and 6 lies past its end; both must give no
    // table.
    EXPECT_FALSE(chatter_table(4));
    EXPECT_FALSE(chatter_table(6));
    EXPECT_EQ(taunt_lines().size(), 18u);
    EXPECT_EQ(taunt_replies().size(), 11u);
    EXPECT_EQ(quick_chat_entry(1)->line, "Good game!");
    EXPECT_EQ(quick_chat_entry(8)->tag, "ATTACK");
    // 0 and 9 are the keys just outside the valid 1 to 8.
    EXPECT_FALSE(quick_chat_entry(0));
    EXPECT_FALSE(quick_chat_entry(9));
}

TEST(PointText, WholeNumbersKeepADecimal) {
    EXPECT_EQ(point_text({1.0f, -2.5f, 40.0f}), "[1.0, -2.5, 40.0]");
    // 0.1f must come out in its short form and not as the longer decimal value it really holds,
    // and a number with an exponent gets no ".0".
    EXPECT_EQ(point_text({0.1f, 0.0f, 1e20f}), "[0.1, 0.0, 1e+20]");
}

}  // namespace
}  // namespace kr::engine
