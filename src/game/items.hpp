#pragma once
// The arena items by name: weapons, powerups, holdables and pickup kinds. One byte each; the
// value is the position in the list from 0, which is also what the network messages carry
// (weapons travel as the value plus one). The display form of a value is its name.
//
//   if (auto w = kr::game::weapon_from_value(byte)) KR_INFO("kr::app", "weapon → {}", weapon_short_name(*w));
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace kr::game {

enum class Weapon : std::uint8_t {
    Gauntlet,
    Machinegun,
    Shotgun,
    Grenadelauncher,
    Rocketlauncher,
    Lightninggun,
    Railgun,
    Plasmagun,
    Bfg,
};
inline constexpr std::size_t kWeaponCount = 9;

enum class Powerup : std::uint8_t {
    QuadDamage,
    Haste,
    Regeneration,
    BattleSuit,
    Invisibility,
    Flight,
};
inline constexpr std::size_t kPowerupCount = 6;

enum class Holdable : std::uint8_t {
    Medkit,
    Teleporter,
};
inline constexpr std::size_t kHoldableCount = 2;

enum class ItemKind : std::uint8_t {
    HealthSmall,
    HealthMed,
    HealthLarge,
    HealthMega,
    ArmorShard,
    ArmorCombat,
    ArmorBody,
    PowerupQuad,
    PowerupHaste,
    PowerupRegen,
    PowerupBattleSuit,
    PowerupInvis,
    PowerupFlight,
    AmmoBullets,
    AmmoShells,
    AmmoGrenades,
    AmmoRockets,
    AmmoLightning,
    AmmoSlugs,
    AmmoCells,
    AmmoBfg,
};
inline constexpr std::size_t kItemKindCount = 21;

// Every value in order, for loops and tables.
inline constexpr std::array<Weapon, kWeaponCount> kAllWeapons = {
    Weapon::Gauntlet,        Weapon::Machinegun,     Weapon::Shotgun,
    Weapon::Grenadelauncher, Weapon::Rocketlauncher, Weapon::Lightninggun,
    Weapon::Railgun,         Weapon::Plasmagun,      Weapon::Bfg,
};

// The names ("Gauntlet", "QuadDamage", "Medkit", "HealthSmall", ...).
std::string_view to_string(Weapon weapon);
std::string_view to_string(Powerup powerup);
std::string_view to_string(Holdable holdable);
std::string_view to_string(ItemKind kind);

// The short lower-case weapon names of the player's log lines ("gauntlet", ..., "grenade", "rocket").
std::string_view weapon_short_name(Weapon weapon);

// The enum of a stored or received value; none past the last value.
std::optional<Weapon> weapon_from_value(std::uint8_t value);
std::optional<Powerup> powerup_from_value(std::uint8_t value);
std::optional<Holdable> holdable_from_value(std::uint8_t value);
std::optional<ItemKind> item_kind_from_value(std::uint8_t value);

constexpr std::uint8_t value_of(Weapon weapon) { return static_cast<std::uint8_t>(weapon); }
constexpr std::uint8_t value_of(Powerup powerup) { return static_cast<std::uint8_t>(powerup); }
constexpr std::uint8_t value_of(Holdable holdable) { return static_cast<std::uint8_t>(holdable); }
constexpr std::uint8_t value_of(ItemKind kind) { return static_cast<std::uint8_t>(kind); }

}  // namespace kr::game

template <>
struct fmt::formatter<kr::game::Weapon> : fmt::formatter<std::string_view> {
    auto format(kr::game::Weapon value, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::game::to_string(value), ctx);
    }
};
template <>
struct fmt::formatter<kr::game::Powerup> : fmt::formatter<std::string_view> {
    auto format(kr::game::Powerup value, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::game::to_string(value), ctx);
    }
};
template <>
struct fmt::formatter<kr::game::Holdable> : fmt::formatter<std::string_view> {
    auto format(kr::game::Holdable value, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::game::to_string(value), ctx);
    }
};
template <>
struct fmt::formatter<kr::game::ItemKind> : fmt::formatter<std::string_view> {
    auto format(kr::game::ItemKind value, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::game::to_string(value), ctx);
    }
};
