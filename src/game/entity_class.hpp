#pragma once
// What a map entity is, from its classname, and the MD3 model a pickup entity shows.
//
//   auto cls = kr::game::classify_entity("weapon_railgun");   // Weapon, "weapon_railgun"
//   auto path = kr::game::item_model_path(cls);              // "models/weapons2/railgun/railgun.md3"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kr::game {

// The one-byte tag of an entity class; the tags from Weapon on carry the whole classname.
enum class EntityClassKind : std::uint8_t {
    Worldspawn,
    PlayerStart,
    PlayerDeathmatch,
    PlayerIntermission,
    Light,
    TargetPosition,
    TriggerMultiple,
    TriggerPush,
    TriggerTeleport,
    MiscTeleporterDest,
    TriggerHurt,
    FuncDoor,
    FuncButton,
    FuncPlat,
    Weapon,
    Health,
    Armor,
    Ammo,
    Powerup,
    Holdable,
    Other,
};

struct EntityClass {
    EntityClassKind kind = EntityClassKind::Other;
    std::string name;  // the classname for Weapon..Other; empty for the fixed names

    bool operator==(const EntityClass&) const = default;
};

std::string_view to_string(EntityClassKind kind);

// Exact, case-sensitive: the fourteen fixed names, then the prefixes and powerup names.
EntityClass classify_entity(std::string_view classname);

// The pickup model of an item, weapon, ammo, powerup or holdable class; none for every other
// class and for names the table does not hold.
std::optional<std::string_view> item_model_path(const EntityClass& entity_class);

}  // namespace kr::game

template <>
struct fmt::formatter<kr::game::EntityClassKind> : fmt::formatter<std::string_view> {
    auto format(kr::game::EntityClassKind value, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(kr::game::to_string(value), ctx);
    }
};
