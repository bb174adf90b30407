// The pickups of a map's item entities (one row per item classname) and the battle-royale
// pickup sets of a terrain level's places (one set per place tier).
#include <array>
#include <cmath>
#include <numbers>

#include "common/text.hpp"
#include "engine/level/level.hpp"
#include "game/entity_class.hpp"

namespace kr::engine {

namespace {

using game::PickupKind;

// One classname and what it gives. The view points to a string literal, so a row owns nothing.
struct PickupRow {
    std::string_view classname;
    PickupSpec spec;
};

// Keyed by model path, because these items are placed by terrain and have no map entity whose
// class could supply a model.
struct BrPickupRow {
    std::string_view model;
    PickupSpec spec;
};

constexpr float kTau = 2.0f * std::numbers::pi_v<float>;

constexpr std::uint8_t weapon(game::Weapon w) { return game::value_of(w); }
// The ammunition slot that feeds a weapon.
constexpr std::uint8_t ammo_slot(game::Weapon w) { return static_cast<std::uint8_t>(game::value_of(w) + 1); }
constexpr std::uint8_t powerup(game::Powerup p) { return game::value_of(p); }
constexpr std::uint8_t holdable(game::Holdable h) { return game::value_of(h); }

// The values follow the order kind, sub-kind, amount, power-up seconds, cap, respawn delay, as in
// the helpers below. Fields that a kind does not use are 0.
constexpr PickupSpec health(std::int32_t amount, std::int32_t cap) {
    return {PickupKind::Health, 0, amount, 0.0f, cap, 35.0f};
}
constexpr PickupSpec armor(std::int32_t amount) { return {PickupKind::Armor, 0, amount, 0.0f, 0, 25.0f}; }
constexpr PickupSpec weapon_item(game::Weapon w, std::int32_t amount) {
    return {PickupKind::Weapon, weapon(w), amount, 0.0f, 0, 5.0f};
}
// The sub-kind here is the ammunition slot, one above the weapon's own value, so it must not be
// compared with the sub-kind of a weapon item.
constexpr PickupSpec ammo(game::Weapon w, std::int32_t amount) {
    return {PickupKind::Ammo, ammo_slot(w), amount, 0.0f, 0, 40.0f};
}
// The duration goes into its own field and the amount stays 0.
constexpr PickupSpec powerup_item(game::Powerup p, float seconds) {
    return {PickupKind::Powerup, powerup(p), 0, seconds, 0, 120.0f};
}
constexpr PickupSpec holdable_item(game::Holdable h) {
    return {PickupKind::Holdable, holdable(h), 0, 0.0f, 0, 60.0f};
}

using game::Holdable;
using game::Powerup;
using game::Weapon;

// Keep the size equal to the number of rows. Too many rows do not compile, but too few leave
// entries with an empty classname at the end, which a lookup of an empty name would match.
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

// Exact, case-sensitive comparison; an unknown classname gives nullopt, which callers take as "not
// a pickup".
std::optional<PickupSpec> pickup_spec(std::string_view classname) {
    for (const PickupRow& row : kPickups) {
        if (row.classname == classname) return row.spec;
    }
    return std::nullopt;
}

// Keeps the entity order. An entity needs both a model path and a row in the table, and is dropped
// silently if either is missing.
std::vector<PickupSite> pickup_sites(const game::World& world) {
    std::vector<PickupSite> sites;
    // Counted by index because the site stores the index as its link back to the entity.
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

// Unpacks the site and hands over to the overload below, so both ways of making a pickup fill the
// fields in one place.
game::MapPickup make_map_pickup(const PickupSite& site, game::ModelHandle model) {
    return make_map_pickup(site.spec, site.position, site.angles, static_cast<std::int64_t>(site.entity),
                           std::move(model));
}

game::MapPickup make_map_pickup(const PickupSpec& spec, glm::vec3 position, glm::vec3 angles,
                                std::int64_t entity, game::ModelHandle model) {
    game::MapPickup pickup;
    pickup.model = std::move(model);
    pickup.kind = spec.kind;
    pickup.sub_kind = spec.sub_kind;
    pickup.amount = spec.amount;
    // Set through the method and for power-ups only; other kinds keep what a new MapPickup starts
    // with.
    if (spec.kind == PickupKind::Powerup) pickup.set_powerup_seconds(spec.powerup_seconds);
    pickup.cap = spec.cap;
    pickup.position = position;
    pickup.angles = angles;
    pickup.respawn_delay = spec.respawn_delay;
    pickup.entity = entity;
    return pickup;
}

namespace {

// A battle-royale item: taken once per match.
constexpr float kBrRespawnDelay = 9999.0f;
// Takes the spec by value, so the shared helpers can be reused: a shotgun's delay of 5 becomes
// 9999 here and stays 5 in the classname table.
constexpr BrPickupRow br(std::string_view model, PickupSpec spec) {
    spec.respawn_delay = kBrRespawnDelay;
    return {model, spec};
}

// The position in a tier's list decides where the item stands around its place. Four entries lie a
// quarter turn apart, so adding or reordering rows moves the items.
constexpr std::array<BrPickupRow, 4> kTier2 = {{
    br("models/weapons2/shotgun/shotgun.md3", weapon_item(Weapon::Shotgun, 10)),
    br("models/weapons2/machinegun/machinegun.md3", weapon_item(Weapon::Machinegun, 100)),
    br("models/powerups/health/medium_cross.md3", health(25, 100)),
    br("models/powerups/armor/shard.md3", armor(5)),
}};
constexpr std::array<BrPickupRow, 4> kTier3 = {{
    br("models/powerups/health/large_cross.md3", health(50, 100)),
    br("models/powerups/armor/armor_yel.md3", armor(50)),
    br("models/weapons2/plasma/plasma.md3", weapon_item(Weapon::Plasmagun, 50)),
    br("models/weapons2/rocketl/rocketl.md3", weapon_item(Weapon::Rocketlauncher, 10)),
}};
// Five entries, hence 72 degrees apart.
constexpr std::array<BrPickupRow, 5> kTier4 = {{
    br("models/powerups/instant/quad.md3", powerup_item(Powerup::QuadDamage, 30.0f)),
    br("models/powerups/health/mega_cross.md3", health(100, 200)),
    br("models/weapons2/railgun/railgun.md3", weapon_item(Weapon::Railgun, 10)),
    br("models/weapons2/rocketl/rocketl.md3", weapon_item(Weapon::Rocketlauncher, 10)),
    br("models/powerups/armor/armor_red.md3", armor(100)),
}};

// The spans refer to the constant tables above and stay valid for the whole run. A tier outside 2
// to 4 gives an empty span and so no items.
std::span<const BrPickupRow> br_tier_set(std::uint8_t tier) {
    switch (tier) {
        case 2:
            return kTier2;
        case 3:
            return kTier3;
        case 4:
            return kTier4;
        default:
            return {};
    }
}

// Both parts are needed, since sub-kind numbers are only meaningful within one kind.
bool is_quad(const PickupSpec& spec) {
    return spec.kind == PickupKind::Powerup && spec.sub_kind == powerup(Powerup::QuadDamage);
}

}  // namespace

// Walks the places in order and sets each tier's items on a circle around them. The result depends
// only on the terrain and the flag, with no random numbers, so equal input gives equal places.
std::vector<BrPickupPlace> br_pickup_places(const terrain::Heightmap& terrain, bool bots_enabled) {
    constexpr float kAboveGround = 30.0f;
    // The island of that name is dressed without quad damage.
    const bool no_quad = common::ascii_lower(terrain.meta.name) == "reunion";
    std::vector<BrPickupPlace> places;
    const auto& pois = terrain.meta.pois;
    for (std::size_t k = 0; k < pois.size(); ++k) {
        const std::span<const BrPickupRow> set = br_tier_set(pois[k].tier);
        // The radius varies with the index of the place between 70 and 130: place 0 gets 100,
        // place 1 about 125.
        const float r = std::sin(static_cast<float>(k)) * 30.0f + 100.0f;
        for (std::size_t j = 0; j < set.size(); ++j) {
            const PickupSpec& spec = set[j].spec;
            // Without bots only power-ups remain. The quad in tier 4 is the only one in the
            // tables, so tiers 2 and 3 then stay empty.
            if (!bots_enabled && spec.kind != PickupKind::Powerup) continue;
            if (no_quad && is_quad(spec)) continue;
            // Uses the row index and the full set size, so skipped rows leave a gap and the others
            // keep their spots: row 2 of 5 is at 144 degrees either way. The casts prevent an
            // integer division, which would give 0 for every row.
            const float a = static_cast<float>(j) / static_cast<float>(set.size()) * kTau;
            const float x = pois[k].x + std::cos(a) * r;
            const float y = pois[k].y + std::sin(a) * r;
            // The ground height is taken under the item itself, not at the centre of the place, so
            // items on a slope follow it.
            places.push_back({set[j].model, spec, {x, y, terrain.height_at(x, y) + kAboveGround}});
        }
    }
    return places;
}

}  // namespace kr::engine
