#pragma once
// kr-game: the game rules, independent of the App, the window and the renderer.
//
//   game/world.hpp         the World of an arena map: collision world, classified entities,
//                          deathmatch spawn points and the player start (World::from_bsp),
//                          and spawn_origin, where a body set down at a point stands
//   game/map_entity.hpp    MapEntity, SpawnPoint and the entity reading behind World::from_bsp
//   game/entity_class.hpp  classify_entity and item_model_path
//   game/movement.hpp      the shared movement step (MoveState::step, step_on_terrain) with
//                          MoveCmd, MoveParams and the movement constants
//   game/health.hpp        Health and its damage rule
//   game/items.hpp         Weapon, Powerup, Holdable and ItemKind with their values and names
//   game/rng.hpp           GameRng, the per-thread random source of the game rules
//   game/arena_bot.hpp     the App's own bots (ArenaBot), projectiles, level pickups and beams
//   game/bot_driver.hpp    bot goals, tiers and drive_bots, the solo bot driver
//   game/weapon_fire.hpp   weapon tables, muzzle points, shot rays against bots, damage rules
//   game/projectiles.hpp   projectile flight, hits, detonations and trails (step_projectile)
//
// Movement must agree bit for bit between client and server: the component is built without
// floating-point contraction, and the step keeps no memory outside its MoveState.
#include "game/arena_bot.hpp"
#include "game/bot_driver.hpp"
#include "game/entity_class.hpp"
#include "game/health.hpp"
#include "game/items.hpp"
#include "game/map_entity.hpp"
#include "game/movement.hpp"
#include "game/projectiles.hpp"
#include "game/rng.hpp"
#include "game/weapon_fire.hpp"
#include "game/world.hpp"
