/*
 * Checks classification and model lookup together, by passing each classname through
 * classify_entity and handing the result to item_model_path. One table drives the main test and
 * covers the fixed names, the rows of every model table, and names that miss by a suffix, a
 * letter's case or a missing character. A second test builds EntityClass values by hand, to reach
 * pairs of kind and name that classify_entity would not produce.
 */
#include "game/entity_class.hpp"

#include <gtest/gtest.h>

namespace kr::game {
namespace {

TEST(ClassifyEntity, ClassAndModelOfEachClassname) {
    using K = EntityClassKind;
    struct Case {
        std::string_view classname;
        K kind;
        // False for the fixed names, whose EntityClass must come back with an empty name.
        bool carries_name;
        // Written as {} in the rows, which is an empty optional: no model is expected.
        std::optional<std::string_view> model;
    };
    // A new row in a model table or in the fixed names needs a row here too, because the cases are
    // written out and not read from the tables under test.
    const Case cases[] = {
        {"worldspawn", K::Worldspawn, false, {}},
        {"info_player_start", K::PlayerStart, false, {}},
        {"info_player_deathmatch", K::PlayerDeathmatch, false, {}},
        {"info_player_intermission", K::PlayerIntermission, false, {}},
        {"light", K::Light, false, {}},
        {"target_position", K::TargetPosition, false, {}},
        {"trigger_multiple", K::TriggerMultiple, false, {}},
        {"trigger_push", K::TriggerPush, false, {}},
        {"trigger_teleport", K::TriggerTeleport, false, {}},
        {"misc_teleporter_dest", K::MiscTeleporterDest, false, {}},
        {"trigger_hurt", K::TriggerHurt, false, {}},
        {"func_door", K::FuncDoor, false, {}},
        {"func_button", K::FuncButton, false, {}},
        {"func_plat", K::FuncPlat, false, {}},
        {"weapon_gauntlet", K::Weapon, true, "models/weapons2/gauntlet/gauntlet.md3"},
        {"weapon_machinegun", K::Weapon, true, "models/weapons2/machinegun/machinegun.md3"},
        {"weapon_shotgun", K::Weapon, true, "models/weapons2/shotgun/shotgun.md3"},
        {"weapon_grenadelauncher", K::Weapon, true, "models/weapons2/grenadel/grenadel.md3"},
        {"weapon_rocketlauncher", K::Weapon, true, "models/weapons2/rocketl/rocketl.md3"},
        {"weapon_lightning", K::Weapon, true, "models/weapons2/lightning/lightning.md3"},
        {"weapon_railgun", K::Weapon, true, "models/weapons2/railgun/railgun.md3"},
        {"weapon_plasmagun", K::Weapon, true, "models/weapons2/plasma/plasma.md3"},
        {"weapon_bfg", K::Weapon, true, "models/weapons2/bfg/bfg.md3"},
        {"item_health_small", K::Health, true, "models/powerups/health/small_cross.md3"},
        {"item_health", K::Health, true, "models/powerups/health/medium_cross.md3"},
        {"item_health_large", K::Health, true, "models/powerups/health/large_cross.md3"},
        {"item_health_mega", K::Health, true, "models/powerups/health/mega_cross.md3"},
        {"item_armor_shard", K::Armor, true, "models/powerups/armor/shard.md3"},
        {"item_armor_combat", K::Armor, true, "models/powerups/armor/armor_yel.md3"},
        {"item_armor_body", K::Armor, true, "models/powerups/armor/armor_red.md3"},
        {"ammo_bullets", K::Ammo, true, "models/powerups/ammo/machinegunam.md3"},
        {"ammo_shells", K::Ammo, true, "models/powerups/ammo/shotgunam.md3"},
        {"ammo_grenades", K::Ammo, true, "models/powerups/ammo/grenadeam.md3"},
        {"ammo_rockets", K::Ammo, true, "models/powerups/ammo/rocketam.md3"},
        {"ammo_lightning", K::Ammo, true, "models/powerups/ammo/lightningam.md3"},
        {"ammo_slugs", K::Ammo, true, "models/powerups/ammo/railgunam.md3"},
        {"ammo_cells", K::Ammo, true, "models/powerups/ammo/plasmaam.md3"},
        {"ammo_bfg", K::Ammo, true, "models/powerups/ammo/bfgam.md3"},
        {"item_quad", K::Powerup, true, "models/powerups/instant/quad.md3"},
        {"item_haste", K::Powerup, true, "models/powerups/instant/haste.md3"},
        {"item_regen", K::Powerup, true, "models/powerups/instant/regen.md3"},
        {"item_invis", K::Powerup, true, "models/powerups/instant/invis.md3"},
        {"item_flight", K::Powerup, true, "models/powerups/instant/flight.md3"},
        {"item_enviro", K::Powerup, true, "models/powerups/instant/enviro.md3"},
        {"holdable_medkit", K::Holdable, true, "models/holdable/medkit.md3"},
        {"holdable_teleporter", K::Holdable, true, "models/holdable/teleporter.md3"},
        // Prefix classes whose exact name has no model.
        {"item_healthpack", K::Health, true, {}},
        {"weapon_", K::Weapon, true, {}},
        {"holdable_", K::Holdable, true, {}},
        {"ammo_", K::Ammo, true, {}},
        {"item_armor", K::Armor, true, {}},
        // Powerups are exact names only; near misses and other cases are Other.
        {"item_quadx", K::Other, true, {}},
        {"item_qua", K::Other, true, {}},
        {"Weapon_railgun", K::Other, true, {}},
        {"WORLDSPAWN", K::Other, true, {}},
        {"worldspawn ", K::Other, true, {}},
        {"item_armo", K::Other, true, {}},
        {"", K::Other, true, {}},
    };
    // The classname is streamed into each expectation, so a failure in this shared loop names the
    // row that caused it.
    for (const auto& c : cases) {
        const EntityClass cls = classify_entity(c.classname);
        EXPECT_EQ(cls.kind, c.kind) << c.classname;
        // The explicit std::string_view{} gives both branches one type. For the "" row both
        // branches are empty, so its flag makes no difference there.
        EXPECT_EQ(cls.name, c.carries_name ? c.classname : std::string_view{}) << c.classname;
        // Optionals of string_view compare by presence and then by characters, so the literals
        // here need not share storage with the tables.
        EXPECT_EQ(item_model_path(cls), c.model) << c.classname;
    }
}

// Shows that the kind picks the table before the name is compared, so a known name under the wrong
// kind has no model.
TEST(ItemModelPath, LooksUpOnlyAmongTheRowsOfTheClass) {
    // A weapon name filed under another class finds nothing.
    EXPECT_EQ(item_model_path({EntityClassKind::Ammo, "weapon_railgun"}), std::nullopt);
    // The name has a row among the powerup models, but Other takes the default branch and no table
    // is searched.
    EXPECT_EQ(item_model_path({EntityClassKind::Other, "item_quad"}), std::nullopt);
    // Same idea between two kinds that both have tables: the powerup rows are scanned to the end
    // without a match.
    EXPECT_EQ(item_model_path({EntityClassKind::Powerup, "item_health"}), std::nullopt);
    // The same name under its own kind is found, so the miss above comes from the kind and not
    // from the name.
    EXPECT_EQ(item_model_path({EntityClassKind::Health, "item_health"}),
              std::optional<std::string_view>{"models/powerups/health/medium_cross.md3"});
}

}  // namespace
}  // namespace kr::game
