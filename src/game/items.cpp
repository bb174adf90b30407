/*
 * Maps the item enums to their names and raw bytes back to the enums. Both directions treat the
 * value as a position in a list: name_in indexes a name table with it, and from_value accepts it
 * when it is below the enum's count. Enum order, table order and the count constants therefore
 * have to change together.
 */
#include "game/items.hpp"

namespace kr::game {
namespace {

// Entry i names the weapon of value i. Too many names fail to compile, but too few compile and
// leave empty names at the end.
constexpr std::array<std::string_view, kWeaponCount> kWeaponNames = {
    "Gauntlet", "Machinegun", "Shotgun", "Grenadelauncher", "Rocketlauncher", "Lightninggun",
    "Railgun",  "Plasmagun",  "Bfg",
};
// Same order as kWeaponNames, though not always the same word: value 3 is "Grenadelauncher" there
// and "grenade" here.
constexpr std::array<std::string_view, kWeaponCount> kWeaponShortNames = {
    "gauntlet", "machinegun", "shotgun", "grenade", "rocket", "lightning", "railgun", "plasma", "bfg",
};
constexpr std::array<std::string_view, kPowerupCount> kPowerupNames = {
    "QuadDamage", "Haste", "Regeneration", "BattleSuit", "Invisibility", "Flight",
};
constexpr std::array<std::string_view, kHoldableCount> kHoldableNames = {"Medkit", "Teleporter"};
// One list across four groups: health starts at 0, armor at 4, powerups at 7 and ammo at 13.
constexpr std::array<std::string_view, kItemKindCount> kItemKindNames = {
    "HealthSmall",   "HealthMed",   "HealthLarge",  "HealthMega",   "ArmorShard",        "ArmorCombat",
    "ArmorBody",     "PowerupQuad", "PowerupHaste", "PowerupRegen", "PowerupBattleSuit", "PowerupInvis",
    "PowerupFlight", "AmmoBullets", "AmmoShells",   "AmmoGrenades", "AmmoRockets",       "AmmoLightning",
    "AmmoSlugs",     "AmmoCells",   "AmmoBfg",
};

// Values come only from the enums themselves, but a cast from a stray byte must not read past a table.
template <std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, std::uint8_t value) {
    return value < N ? names[value] : std::string_view{"?"};
}

// N must be the count that belongs to E. The cast relies on enumerators running from 0 without
// gaps: with N = 9, 8 becomes Bfg and 9 gives an empty optional.
template <class E, std::size_t N>
std::optional<E> from_value(std::uint8_t value) {
    if (value >= N) return std::nullopt;
    return static_cast<E>(value);
}

}  // namespace

std::string_view to_string(Weapon weapon) { return name_in(kWeaponNames, value_of(weapon)); }
std::string_view to_string(Powerup powerup) { return name_in(kPowerupNames, value_of(powerup)); }
std::string_view to_string(Holdable holdable) { return name_in(kHoldableNames, value_of(holdable)); }
std::string_view to_string(ItemKind kind) { return name_in(kItemKindNames, value_of(kind)); }
std::string_view weapon_short_name(Weapon weapon) { return name_in(kWeaponShortNames, value_of(weapon)); }

std::optional<Weapon> weapon_from_value(std::uint8_t value) {
    return from_value<Weapon, kWeaponCount>(value);
}
std::optional<Powerup> powerup_from_value(std::uint8_t value) {
    return from_value<Powerup, kPowerupCount>(value);
}
std::optional<Holdable> holdable_from_value(std::uint8_t value) {
    return from_value<Holdable, kHoldableCount>(value);
}
std::optional<ItemKind> item_kind_from_value(std::uint8_t value) {
    return from_value<ItemKind, kItemKindCount>(value);
}

}  // namespace kr::game
