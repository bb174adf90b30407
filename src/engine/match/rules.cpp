/*
 * Answers the match's rule questions from constant tables and small pure functions, with no state
 * kept between calls. Spawn picks for players and bots turn the game time into an integer and meet
 * in one hash, while a drop is chosen by a chain of thresholds that hands its ammo and weapon
 * bands to helpers keyed on the player's weapon. Lookups that have nothing to offer return
 * nullopt. The spans and string views handed out point at static data and stay valid for the whole
 * run. Anything that must be remembered, such as the last count announced, is passed in by the
 * caller.
 */
#include "engine/match/rules.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/numeric.hpp"

namespace kr::engine {

namespace {

using game::PickupKind;
using game::Weapon;

// Indexed by game::value_of(weapon), so the order must follow the enum's values: index 2 is the
// Shotgun's 1.0 s and index 6 the Railgun's 1.5 s.
constexpr std::array<float, game::kWeaponCount> kRefireIntervals = {0.4f,  0.1f, 1.0f, 0.8f, 0.8f,
                                                                    0.05f, 1.5f, 0.1f, 0.2f};
// 1 / 1.3 as a float, so Haste is a multiplication: a 1.0 s interval becomes about 0.769 s.
constexpr float kHasteFactor = 0.7692308f;
constexpr float kDryFireDelay = 0.2f;

// Looked up by exact streak value, so a banner belongs to one streak count and the gaps between
// entries show nothing.
constexpr std::array<StreakBanner, 6> kStreakBanners = {{
    {3, "KILLING SPREE!", {1.0f, 0.85f, 0.25f, 1.0f}},
    {5, "RAMPAGE!", {1.0f, 0.55f, 0.15f, 1.0f}},
    {7, "DOMINATING!", {1.0f, 0.3f, 0.2f, 1.0f}},
    {10, "UNSTOPPABLE!", {0.9f, 0.2f, 0.9f, 1.0f}},
    {15, "GODLIKE!", {1.0f, 0.95f, 0.35f, 1.0f}},
    {20, "WICKED SICK!", {1.0f, 0.4f, 1.0f, 1.0f}},
}};

// The length is part of the type here and in the tables below. Removing a line without lowering
// the number still compiles and leaves an empty string at the end; rules_test.cpp checks the sizes
// too.
constexpr std::array<std::string_view, 15> kKillLines = {
    "Too easy.",
    "Git gud.",
    "Next.",
    "That all?",
    "Better luck elsewhere.",
    "Nothing personal.",
    "You walked into that.",
    "Free frag.",
    "Reflexes check: failed.",
    "Don't respawn if you're just gonna do that again.",
    "Ez.",
    "Was that your best?",
    "Step it up.",
    "Gg no re.",
    "I was holding back.",
};
constexpr std::array<std::string_view, 12> kDiedLines = {
    "Lucky shot.",
    "Lag.",
    "You got lucky.",
    "Cheap.",
    "I'll remember that.",
    "Ouch.",
    "Not bad.",
    "Revenge incoming.",
    "Nice try, but next round.",
    "Whatever.",
    "Framerate dropped.",
    "One second I had you.",
};
constexpr std::array<std::string_view, 5> kRespawnLines = {"Back.", "Again.", "Round two.", "Let's go.",
                                                           "Here we go."};
constexpr std::array<std::string_view, 9> kSpottedLines = {
    "Contact!",         "I see him.", "Got eyes on.",   "Tally!",     "Spotted, engaging.",
    "Target acquired.", "Visual.",    "There you are.", "Found him.",
};
constexpr std::array<std::string_view, 6> kLowHealthLines = {
    "Need health!", "I'm hit, falling back.", "Low health, backing off.", "Critical!",
    "Cover me.",    "Pulling back.",
};
constexpr std::array<std::string_view, 18> kTauntLines = {
    "Come get some.",    "Bring it.",        "Taste this.",
    "Any day now.",      "Scrubs.",          "Is this a DM or a tutorial?",
    "Rookies.",          "Who's next?",      "Line up.",
    "Respawn denied.",   "Humble yourself.", "Step up.",
    "Skill issue.",      "All yours.",       "Catch me if you can.",
    "Clock is ticking.", "Too slow.",        "Hands down.",
};
constexpr std::array<std::string_view, 11> kTauntReplies = {
    "Keep talking.",     "Words don't aim.",     "Cute.",  "We'll see.", "Save it.",  "Big talk, zero frags.",
    "Mouth over skill.", "Talk more, die more.", "Noted.", "Yeah yeah.", "Prove it.",
};
// The position is the key: entry 0 answers key 1 and entry 7 answers key 8, so reordering changes
// the bindings.
constexpr std::array<QuickChatEntry, 8> kQuickChat = {{
    {"GG", "Good game!"},
    {"NICE", "Nice shot!"},
    {"THX", "Thanks!"},
    {"SORRY", "Sorry!"},
    {"HELP", "Need help!"},
    {"AMMO", "Need ammo."},
    {"ARMOR", "Need armor."},
    {"ATTACK", "Attack!"},
}};

DropItem ammo_drop(Weapon current) {
    // Ammo slots lie one above the weapon's value: the Shotgun is 2, its ammo slot 3.
    const auto slot = static_cast<std::uint8_t>(game::value_of(current) + 1);
    switch (current) {
        case Weapon::Shotgun:
            return {PickupKind::Ammo, slot, 10, 0, 0, "models/powerups/ammo/shotgunam.md3"};
        case Weapon::Grenadelauncher:
            return {PickupKind::Ammo, slot, 5, 0, 0, "models/powerups/ammo/grenadeam.md3"};
        case Weapon::Rocketlauncher:
            return {PickupKind::Ammo, slot, 5, 0, 0, "models/powerups/ammo/rocketam.md3"};
        case Weapon::Lightninggun:
            return {PickupKind::Ammo, slot, 30, 0, 0, "models/powerups/ammo/lightningam.md3"};
        case Weapon::Railgun:
            return {PickupKind::Ammo, slot, 5, 0, 0, "models/powerups/ammo/railgunam.md3"};
        case Weapon::Plasmagun:
            return {PickupKind::Ammo, slot, 30, 0, 0, "models/powerups/ammo/plasmaam.md3"};
        case Weapon::Bfg:
            return {PickupKind::Ammo, slot, 5, 0, 0, "models/powerups/ammo/bfgam.md3"};
        // Both weapons get the machinegun box returned below. Its slot is a fixed 2, so a Gauntlet
        // holder receives machinegun ammo and not a slot derived from the Gauntlet.
        case Weapon::Gauntlet:
        case Weapon::Machinegun:
            break;
    }
    return {PickupKind::Ammo, 2, 50, 0, 0, "models/powerups/ammo/machinegunam.md3"};
}

// Here sub_kind is the weapon's own value, without the + 1 of ammo_drop: the Rocketlauncher is 4
// as a weapon drop and 5 as an ammo slot.
DropItem weapon_drop(Weapon current) {
    const auto index = game::value_of(current);
    switch (current) {
        case Weapon::Rocketlauncher:
            return {PickupKind::Weapon, index, 5, 0, 0, "models/weapons2/rocketl/rocketl.md3"};
        case Weapon::Lightninggun:
            return {PickupKind::Weapon, index, 5, 0, 0, "models/weapons2/lightning/lightning.md3"};
        case Weapon::Railgun:
            return {PickupKind::Weapon, index, 5, 0, 0, "models/weapons2/railgun/railgun.md3"};
        case Weapon::Plasmagun:
            return {PickupKind::Weapon, index, 5, 0, 0, "models/weapons2/plasma/plasma.md3"};
        // The Shotgun stands in for weapons without a case above, so a player holding the
        // Grenadelauncher or the Bfg gets a Shotgun drop as well.
        default:
            break;
    }
    return {
        PickupKind::Weapon, game::value_of(Weapon::Shotgun), 5, 0, 0, "models/weapons2/shotgun/shotgun.md3"};
}

}  // namespace

std::size_t spawn_index(std::uint64_t s, std::uint64_t n, std::size_t count) {
    // A modulus by zero is undefined, hence the early return. The 0 is no valid index into an
    // empty list, so callers still have to check for one.
    if (count == 0) return 0;
    // With s = 7, n = 0 and count = 5 this is 7 mod 5 = 2. Different inputs may land on the same
    // point.
    return static_cast<std::size_t>((s ^ (n * kSpawnHashFactor)) % count);
}

std::size_t player_spawn_index(float game_time, std::uint32_t deaths, std::size_t count) {
    // The saturating cast turns negative times and NaN into 0 and infinity into the largest value,
    // where a plain cast would be undefined. 1.5 s gives s = 1500.
    return spawn_index(common::saturating_cast<std::uint64_t>(game_time * 1000.0f), deaths, count);
}

std::size_t bot_spawn_index(float game_time, std::size_t bot_index, std::size_t count) {
    // No factor of 1000 here: 5.1 s and 5.9 s both give s = 5, so within one second only the list
    // index tells bots apart.
    return spawn_index(common::saturating_cast<std::uint64_t>(game_time), bot_index, count);
}

std::uint8_t bot_death_variant(std::uint32_t deaths, std::string_view name) {
    std::uint32_t h = deaths;
    // The cast to an unsigned byte keeps the result the same on platforms where char is signed;
    // byte 0xFF must add 255, not −1. Overflow of h wraps, which is defined for unsigned types.
    for (const char c : name) h = h * 31u + static_cast<std::uint8_t>(c);
    return static_cast<std::uint8_t>(h % 3u);
}

// There is no range check, so the weapon's value must be below game::kWeaponCount.
float refire_interval(game::Weapon weapon) { return kRefireIntervals[game::value_of(weapon)]; }

float refire_delay(game::Weapon weapon, bool haste, bool fired) {
    // Tested before anything else, so neither the weapon nor Haste changes the wait after a dry
    // fire.
    if (!fired) return kDryFireDelay;
    const float interval = refire_interval(weapon);
    return haste ? interval * kHasteFactor : interval;
}

std::optional<StreakBanner> streak_banner(std::uint32_t streak) {
    for (const auto& banner : kStreakBanners) {
        // Equality, not "at least": a streak of 4 gives no banner, so the one for 3 is not
        // repeated on the next frag.
        if (banner.streak == streak) return banner;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> frags_left_to_announce(std::uint32_t frags, std::optional<std::uint32_t> last) {
    // The comparison keeps the unsigned subtraction from wrapping: 25 frags give 0 left instead of
    // a number near 2^32.
    const std::uint32_t left = frags > kFragLimit ? 0 : kFragLimit - frags;
    // An empty last equals no count, so the first announcement passes. With 17 frags 3 are left,
    // which is returned once and refused when last is already 3.
    if (left < 1 || left > 3 || last == left) return std::nullopt;
    return left;
}

std::optional<std::string> first_blood_name(const Killer& killer, const Killer& victim) {
    if (std::holds_alternative<killer::Player>(killer)) {
        if (std::holds_alternative<killer::Player>(victim)) return std::nullopt;
        return std::string("You");
    }
    if (const auto* bot = std::get_if<killer::Bot>(&killer)) {
        // Null when the victim is not a bot, in which case the killing bot is credited. Bots are
        // told apart by name alone.
        const auto* victim_bot = std::get_if<killer::Bot>(&victim);
        if (victim_bot != nullptr && victim_bot->name == bot->name) return std::nullopt;
        return bot->name;
    }
    return std::nullopt;
}

// Each test is an upper bound and relies on the ones before it having failed, so the order
// matters. For c spread evenly over 0 to 1 the bands are 2% haste, 25% medium health, 23% armor,
// 12% small health, 30% ammo and 8% weapon. Values of 1 and above also end in the weapon band.
DropItem choose_drop(float c, game::Weapon current) {
    if (c < 0.02f) {
        DropItem haste{PickupKind::Powerup,
                       game::value_of(game::Powerup::Haste),
                       0,
                       20.0f,
                       0,
                       "models/powerups/instant/haste.md3"};
        return haste;
    }
    // The last two numbers are powerup_seconds and cap, in the field order of DropItem: 25 health
    // with a cap of 100 here, 5 with a cap of 200 for the small cross.
    if (c < 0.27f) return {PickupKind::Health, 0, 25, 0, 100, "models/powerups/health/medium_cross.md3"};
    if (c < 0.5f) return {PickupKind::Armor, 0, 25, 0, 0, "models/powerups/armor/shard.md3"};
    if (c < 0.62f) return {PickupKind::Health, 0, 5, 0, 200, "models/powerups/health/small_cross.md3"};
    if (c < 0.92f) return ammo_drop(current);
    return weapon_drop(current);
}

std::optional<ChatterTable> chatter_table(std::uint8_t event) {
    switch (event) {
        case 0:
            return ChatterTable{0.55f, kKillLines};
        case 1:
            return ChatterTable{0.4675f, kDiedLines};
        case 2:
            return ChatterTable{0.1925f, kRespawnLines};
        case 3:
            return ChatterTable{0.275f, kSpottedLines};
        case 5:
            return ChatterTable{0.385f, kLowHealthLines};
        // Event 4 ends here along with unknown numbers, so the caller must be ready for no table.
        default:
            return std::nullopt;
    }
}

std::span<const std::string_view> taunt_lines() { return kTauntLines; }
std::span<const std::string_view> taunt_replies() { return kTauntReplies; }

std::optional<QuickChatEntry> quick_chat_entry(std::uint8_t key) {
    // Key 0 has to be refused before the subtraction, as key − 1 would index far outside the
    // table.
    if (key < 1 || key > kQuickChat.size()) return std::nullopt;
    return kQuickChat[key - 1];
}

namespace {
// Shortest round-trip form, with ".0" on whole numbers.
std::string float_text(float value) {
    std::string text = fmt::format("{}", value);
    // 40 prints as "40" and becomes "40.0", while "1e+20" already has its exponent and is left
    // alone. Without the isfinite test infinity would read "inf.0".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}
}  // namespace

std::string point_text(glm::vec3 point) {
    return fmt::format("[{}, {}, {}]", float_text(point.x), float_text(point.y), float_text(point.z));
}

std::string colour_text(glm::vec4 colour) {
    return fmt::format("[{}, {}, {}, {}]", float_text(colour.r), float_text(colour.g), float_text(colour.b),
                       float_text(colour.a));
}

}  // namespace kr::engine
