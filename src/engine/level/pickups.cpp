// The pickups of a map's item entities: one row per item classname.
#include <array>

#include "engine/level/level.hpp"
#include "game/entity_class.hpp"

namespace kr::engine {

namespace {

using game::PickupKind;

struct PickupRow {
    std::string_view classname;
    PickupSpec spec;
};

constexpr std::uint8_t weapon(game::Weapon w) { return game::value_of(w); }
// The ammunition slot that feeds a weapon.
constexpr std::uint8_t ammo_slot(game::Weapon w) { return static_cast<std::uint8_t>(game::value_of(w) + 1); }
constexpr std::uint8_t powerup(game::Powerup p) { return game::value_of(p); }
constexpr std::uint8_t holdable(game::Holdable h) { return game::value_of(h); }

constexpr PickupSpec health(std::int32_t amount, std::int32_t cap) {
    return {PickupKind::Health, 0, amount, 0.0f, cap, 35.0f};
}
constexpr PickupSpec armor(std::int32_t amount) { return {PickupKind::Armor, 0, amount, 0.0f, 0, 25.0f}; }
constexpr PickupSpec weapon_item(game::Weapon w, std::int32_t amount) {
    return {PickupKind::Weapon, weapon(w), amount, 0.0f, 0, 5.0f};
}
constexpr PickupSpec ammo(game::Weapon w, std::int32_t amount) {
    return {PickupKind::Ammo, ammo_slot(w), amount, 0.0f, 0, 40.0f};
}
constexpr PickupSpec powerup_item(game::Powerup p, float seconds) {
    return {PickupKind::Powerup, powerup(p), 0, seconds, 0, 120.0f};
}
constexpr PickupSpec holdable_item(game::Holdable h) {
    return {PickupKind::Holdable, holdable(h), 0, 0.0f, 0, 60.0f};
}

using game::Holdable;
using game::Powerup;
using game::Weapon;

constexpr std::array<PickupRow, 32> kPickups = {{
    {"item_health", health(25, 100)},
    {"item_health_small", health(5, 200)},
    {"item_health_large", health(50, 100)},
    {"item_health_mega", health(100, 200)},
    {"item_armor_shard", armor(5)},
    {"item_armor_combat", armor(50)},
    {"item_armor_body", armor(100)},
    {"weapon_gauntlet", weapon_item(Weapon::Gauntlet, 0)},
    {"weapon_machinegun", weapon_item(Weapon::Machinegun, 100)},
    {"weapon_shotgun", weapon_item(Weapon::Shotgun, 10)},
    {"weapon_grenadelauncher", weapon_item(Weapon::Grenadelauncher, 10)},
    {"weapon_rocketlauncher", weapon_item(Weapon::Rocketlauncher, 10)},
    {"weapon_lightning", weapon_item(Weapon::Lightninggun, 100)},
    {"weapon_railgun", weapon_item(Weapon::Railgun, 10)},
    {"weapon_plasmagun", weapon_item(Weapon::Plasmagun, 50)},
    {"weapon_bfg", weapon_item(Weapon::Bfg, 20)},
    {"ammo_bullets", ammo(Weapon::Machinegun, 50)},
    {"ammo_shells", ammo(Weapon::Shotgun, 10)},
    {"ammo_grenades", ammo(Weapon::Grenadelauncher, 5)},
    {"ammo_rockets", ammo(Weapon::Rocketlauncher, 5)},
    {"ammo_lightning", ammo(Weapon::Lightninggun, 60)},
    {"ammo_slugs", ammo(Weapon::Railgun, 10)},
    {"ammo_cells", ammo(Weapon::Plasmagun, 30)},
    {"ammo_bfg", ammo(Weapon::Bfg, 15)},
    {"item_quad", powerup_item(Powerup::QuadDamage, 30.0f)},
    {"item_haste", powerup_item(Powerup::Haste, 30.0f)},
    {"item_regen", powerup_item(Powerup::Regeneration, 30.0f)},
    {"item_enviro", powerup_item(Powerup::BattleSuit, 30.0f)},
    {"item_invis", powerup_item(Powerup::Invisibility, 30.0f)},
    {"item_flight", powerup_item(Powerup::Flight, 60.0f)},
    {"holdable_medkit", holdable_item(Holdable::Medkit)},
    {"holdable_teleporter", holdable_item(Holdable::Teleporter)},
}};

}  // namespace

std::optional<PickupSpec> pickup_spec(std::string_view classname) {
    for (const PickupRow& row : kPickups) {
        if (row.classname == classname) return row.spec;
    }
    return std::nullopt;
}

std::vector<PickupSite> pickup_sites(const game::World& world) {
    std::vector<PickupSite> sites;
    for (std::size_t i = 0; i < world.entities.size(); ++i) {
        const game::MapEntity& entity = world.entities[i];
        const auto model = game::item_model_path(entity.entity_class);
        if (!model) continue;
        const auto spec = pickup_spec(entity.entity_class.name);
        if (!spec) continue;
        sites.push_back({i, *model, *spec, entity.origin, entity.angles});
    }
    return sites;
}

game::MapPickup make_map_pickup(const PickupSite& site, game::ModelHandle model) {
    game::MapPickup pickup;
    pickup.model = std::move(model);
    pickup.kind = site.spec.kind;
    pickup.sub_kind = site.spec.sub_kind;
    pickup.amount = site.spec.amount;
    if (site.spec.kind == PickupKind::Powerup) pickup.set_powerup_seconds(site.spec.powerup_seconds);
    pickup.cap = site.spec.cap;
    pickup.position = site.position;
    pickup.angles = site.angles;
    pickup.respawn_delay = site.spec.respawn_delay;
    pickup.entity = static_cast<std::int64_t>(site.entity);
    return pickup;
}

}  // namespace kr::engine
