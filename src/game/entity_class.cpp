/*
 * Turns a map classname into a tagged EntityClass, and a pickup's EntityClass into the path of its
 * MD3 model. classify_entity tries the exact fixed names, then prefixes and exact powerup names,
 * and falls through to Other, so every string gets a class. item_model_path switches on that tag
 * and scans just the matching table for the stored name. The tables are constant and there is no
 * mutable state, so calls do not affect each other.
 */
#include "game/entity_class.hpp"

#include <array>
#include <span>

namespace kr::game {
namespace {

struct FixedName {
    std::string_view classname;
    EntityClassKind kind;
};

// A match here returns the kind with an empty name. The size must equal the number of rows: a
// larger one would add rows with an empty classname and kind 0, and "" would then classify as
// Worldspawn.
constexpr std::array<FixedName, 14> kFixedNames = {{
    {"worldspawn", EntityClassKind::Worldspawn},
    {"info_player_start", EntityClassKind::PlayerStart},
    {"info_player_deathmatch", EntityClassKind::PlayerDeathmatch},
    {"info_player_intermission", EntityClassKind::PlayerIntermission},
    {"light", EntityClassKind::Light},
    {"target_position", EntityClassKind::TargetPosition},
    {"trigger_multiple", EntityClassKind::TriggerMultiple},
    {"trigger_push", EntityClassKind::TriggerPush},
    {"trigger_teleport", EntityClassKind::TriggerTeleport},
    {"misc_teleporter_dest", EntityClassKind::MiscTeleporterDest},
    {"trigger_hurt", EntityClassKind::TriggerHurt},
    {"func_door", EntityClassKind::FuncDoor},
    {"func_button", EntityClassKind::FuncButton},
    {"func_plat", EntityClassKind::FuncPlat},
}};

// These share the "item_" start with health and armor, so they are matched as whole names. A
// powerup needs an entry both here and in kPowerupModels: with only the model row it would be
// tagged Other and its row never searched.
constexpr std::array<std::string_view, 6> kPowerupNames = {
    "item_quad", "item_haste", "item_regen", "item_invis", "item_flight", "item_enviro",
};

// Indexed by the numeric value of EntityClassKind, so the order must follow the enum: Weapon is 14
// and Other is 20, the last entry.
constexpr std::array<std::string_view, 21> kKindNames = {
    "Worldspawn",
    "PlayerStart",
    "PlayerDeathmatch",
    "PlayerIntermission",
    "Light",
    "TargetPosition",
    "TriggerMultiple",
    "TriggerPush",
    "TriggerTeleport",
    "MiscTeleporterDest",
    "TriggerHurt",
    "FuncDoor",
    "FuncButton",
    "FuncPlat",
    "Weapon",
    "Health",
    "Armor",
    "Ammo",
    "Powerup",
    "Holdable",
    "Other",
};

// Both views refer to string literals, so a model path handed out from a row stays valid for the
// whole run.
struct ModelRow {
    std::string_view classname;
    std::string_view model;
};

constexpr ModelRow kWeaponModels[] = {
    {"weapon_gauntlet", "models/weapons2/gauntlet/gauntlet.md3"},
    {"weapon_machinegun", "models/weapons2/machinegun/machinegun.md3"},
    {"weapon_shotgun", "models/weapons2/shotgun/shotgun.md3"},
    {"weapon_grenadelauncher", "models/weapons2/grenadel/grenadel.md3"},
    {"weapon_rocketlauncher", "models/weapons2/rocketl/rocketl.md3"},
    {"weapon_lightning", "models/weapons2/lightning/lightning.md3"},
    {"weapon_railgun", "models/weapons2/railgun/railgun.md3"},
    {"weapon_plasmagun", "models/weapons2/plasma/plasma.md3"},
    {"weapon_bfg", "models/weapons2/bfg/bfg.md3"},
};
constexpr ModelRow kHealthModels[] = {
    {"item_health_small", "models/powerups/health/small_cross.md3"},
    {"item_health", "models/powerups/health/medium_cross.md3"},
    {"item_health_large", "models/powerups/health/large_cross.md3"},
    {"item_health_mega", "models/powerups/health/mega_cross.md3"},
};
constexpr ModelRow kArmorModels[] = {
    {"item_armor_shard", "models/powerups/armor/shard.md3"},
    {"item_armor_combat", "models/powerups/armor/armor_yel.md3"},
    {"item_armor_body", "models/powerups/armor/armor_red.md3"},
};
constexpr ModelRow kAmmoModels[] = {
    {"ammo_bullets", "models/powerups/ammo/machinegunam.md3"},
    {"ammo_shells", "models/powerups/ammo/shotgunam.md3"},
    {"ammo_grenades", "models/powerups/ammo/grenadeam.md3"},
    {"ammo_rockets", "models/powerups/ammo/rocketam.md3"},
    {"ammo_lightning", "models/powerups/ammo/lightningam.md3"},
    {"ammo_slugs", "models/powerups/ammo/railgunam.md3"},
    {"ammo_cells", "models/powerups/ammo/plasmaam.md3"},
    {"ammo_bfg", "models/powerups/ammo/bfgam.md3"},
};
constexpr ModelRow kPowerupModels[] = {
    {"item_quad", "models/powerups/instant/quad.md3"},
    {"item_haste", "models/powerups/instant/haste.md3"},
    {"item_regen", "models/powerups/instant/regen.md3"},
    {"item_invis", "models/powerups/instant/invis.md3"},
    {"item_flight", "models/powerups/instant/flight.md3"},
    {"item_enviro", "models/powerups/instant/enviro.md3"},
};
constexpr ModelRow kHoldableModels[] = {
    {"holdable_medkit", "models/holdable/medkit.md3"},
    {"holdable_teleporter", "models/holdable/teleporter.md3"},
};

// Linear scan for an exact, case-sensitive match. The result views the table's literal and not the
// argument, so it may outlive the EntityClass that was looked up.
std::optional<std::string_view> find_model(std::span<const ModelRow> rows, std::string_view classname) {
    for (const auto& row : rows)
        if (row.classname == classname) return row.model;
    return std::nullopt;
}

}  // namespace

std::string_view to_string(EntityClassKind kind) {
    // An enum can hold a byte outside its enumerators, so a value of 21 or more gives "?" instead
    // of an out-of-range read.
    const auto index = static_cast<std::size_t>(kind);
    return index < kKindNames.size() ? kKindNames[index] : std::string_view{"?"};
}

EntityClass classify_entity(std::string_view classname) {
    for (const auto& fixed : kFixedNames)
        if (fixed.classname == classname) return {fixed.kind, {}};
    // Copies the classname into an owned string, so the result does not depend on the caller's
    // buffer.
    const auto named = [&](EntityClassKind kind) { return EntityClass{kind, std::string(classname)}; };
    if (classname.starts_with("weapon_")) return named(EntityClassKind::Weapon);
    // A prefix match promises no model: "item_healthpack" becomes Health here, and item_model_path
    // later finds no row for it.
    if (classname.starts_with("item_health")) return named(EntityClassKind::Health);
    if (classname.starts_with("item_armor")) return named(EntityClassKind::Armor);
    if (classname.starts_with("ammo_")) return named(EntityClassKind::Ammo);
    for (const auto powerup : kPowerupNames)
        if (powerup == classname) return named(EntityClassKind::Powerup);
    if (classname.starts_with("holdable_")) return named(EntityClassKind::Holdable);
    // Unknown names, the empty string included, keep their text under Other.
    return named(EntityClassKind::Other);
}

std::optional<std::string_view> item_model_path(const EntityClass& entity_class) {
    switch (entity_class.kind) {
        case EntityClassKind::Weapon:
            return find_model(kWeaponModels, entity_class.name);
        case EntityClassKind::Health:
            return find_model(kHealthModels, entity_class.name);
        case EntityClassKind::Armor:
            return find_model(kArmorModels, entity_class.name);
        case EntityClassKind::Ammo:
            return find_model(kAmmoModels, entity_class.name);
        case EntityClassKind::Powerup:
            return find_model(kPowerupModels, entity_class.name);
        case EntityClassKind::Holdable:
            return find_model(kHoldableModels, entity_class.name);
        // Covers the fixed kinds and Other, which have no model table.
        default:
            return std::nullopt;
    }
}

}  // namespace kr::game
