// Phase 5 of the frame: the local player's fixed-step movement, then the world's hazards in
// order (jump pads, teleporters, hurt zones, water and air, falls), the jump and landing sounds
// and the footsteps. While the server or a demo decides damage and deaths, only the movement,
// the pads and the teleporters run here.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/numeric.hpp"
#include "engine/app/app.hpp"
#include "engine/frame/frame.hpp"
#include "engine/match/rules.hpp"
#include "game/weapon_fire.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";

// Seconds per movement step, so 125 steps a second. The flight drag is applied per step, so
// changing this value also changes how fast a flying player comes to rest.
constexpr float kMoveStep = 0.008f;
// One phase simulates at most 8 × 8 ms = 64 ms of movement, which bounds what a slow frame can
// cost.
constexpr int kMaxMoveSteps = 8;
// Equal to eight full steps, so one later phase can work off what a slow frame left behind.
constexpr float kMaxMoveBacklog = 0.064f;
constexpr float kHasteFactor = 1.3f;
constexpr float kFlightSpeed = 300.0f;
// Per step, not per second: with neither key held the vertical speed halves in about eight steps,
// 64 ms.
constexpr float kFlightDrag = 0.92f;
constexpr float kSpectatorSpeed = 640.0f;
constexpr float kFollowEyeLift = 8.0f;  // above the followed player's origin

constexpr std::uint8_t kTriggerPriority = 2;
constexpr std::uint8_t kPainPriority = 3;
constexpr glm::vec4 kTeleportColour{0.6f, 0.9f, 1.0f, 1.0f};

constexpr float kHeadHeight = 40.0f;
constexpr float kFullAir = 12.0f;
constexpr float kBubbleAir = 6.0f;
constexpr std::int32_t kDrownDamage = 2;
constexpr float kDrownInterval = 1.0f;

constexpr float kRespawnDelay = 1.5f;
constexpr float kHurtFlash = 0.35f;
constexpr float kArmorFlash = 0.25f;
// Compared with the vertical speed from before the steps. Up is positive, so a harder landing is
// more negative.
constexpr float kHardLanding = -100.0f;
constexpr float kFootstepSpeed = 30.0f;
// Radians per second at full run speed: a bob cycle of 2π takes about half a second.
constexpr float kBobRate = 12.5f;
constexpr float kRunSpeed = 320.0f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// What the fall and landing rules need of the player before this frame's steps.
struct BeforeSteps {
    // Kept apart from the player's state because a pad or a teleporter later in the phase
    // overwrites the velocity there.
    float vertical_speed = 0.0f;
    bool on_ground = false;
};

// -1, 0 or +1 from a pair of opposite keys.
float axis(bool plus, bool minus) {
    if (plus == minus) return 0.0f;
    return plus ? 1.0f : -1.0f;
}

// The player's box for the trigger tests: the standing movement box.
Box player_bounds(glm::vec3 origin) {
    // Crouching does not shrink this box, so a crouched player touches the same triggers as a
    // standing one.
    const glm::vec3 side{game::kPlayerHalfWidth, game::kPlayerHalfWidth, 0.0f};
    return {origin - side - glm::vec3(0.0f, 0.0f, game::kPlayerFeet),
            origin + side + glm::vec3(0.0f, 0.0f, game::kPlayerTop)};
}

// One step of spectator flight along the view axes. No collision is tested, and the speed is
// either the full 640 or zero, without acceleration.
void fly_freely(game::MoveState& move, const game::MoveCmd& cmd) {
    const game::ViewAxes axes = game::view_axes(move.angles);
    glm::vec3 wish = axes.forward * cmd.forward + axes.right * cmd.right;
    wish.z += (cmd.jump ? 1.0f : 0.0f) - (cmd.crouch ? 1.0f : 0.0f);
    const float length2 = wish.x * wish.x + wish.y * wish.y + wish.z * wish.z;
    // Normalising keeps diagonal flight as fast as straight flight. The threshold avoids a
    // division by zero when no key is held or opposite keys cancel out.
    move.velocity = length2 > 0.0001f ? wish / std::sqrt(length2) * kSpectatorSpeed : glm::vec3(0.0f);
    move.origin += move.velocity * kMoveStep;
    move.on_ground = 0;
}

// Runs one fixed step: a spectator follows a target or flies freely, and a player moves against
// the level, or the terrain if there is no level. With neither loaded the origin stays where it
// is.
void move_step(App& app, const game::MoveCmd& cmd, const game::MoveParams& params, bool flight) {
    game::MoveState& move = app.player_move;
    if (app.spectating) {
        if (app.following) {
            // Looked up again at each step, so a target that dies or leaves is noticed at once and
            // the same step goes on as free flight.
            const auto target =
                followable_sample(app.remote_tracks, app.followed_slot, std::chrono::steady_clock::now());
            if (target) {
                move.origin = target->origin + glm::vec3(0.0f, 0.0f, kFollowEyeLift);
                move.angles = target->angles;
                move.velocity = glm::vec3(0.0f);
                move.on_ground = 0;
                return;
            }
            // Gone or dead: fly on from here.
            app.following = false;
        }
        fly_freely(move, cmd);
        return;
    }
    if (flight) {
        move.on_ground = 0;
        // The vertical speed is set before the step, which then runs without gravity. Jump wins
        // over crouch when both are held; with neither, 100 becomes 92.
        move.velocity.z = cmd.jump     ? kFlightSpeed
                          : cmd.crouch ? -kFlightSpeed
                                       : move.velocity.z * kFlightDrag;
    }
    if (app.world) {
        move.step(cmd, params, app.world->collision);
    } else if (app.terrain) {
        move.step_on_terrain(cmd, params, *app.terrain);
    }
}

void move_player(App& app, float dt) {
    // A NaN would stay in the accumulator and fail every later comparison with the step length, so
    // movement would stop for good. Negative and infinite times are dropped as well.
    if (std::isfinite(dt) && dt > 0.0f) app.move_accumulator += dt;
    HeldInput& held = app.held;
    game::MoveCmd cmd;
    cmd.forward = axis(held.forward, held.back);
    cmd.right = axis(held.right, held.left);
    cmd.dt = kMoveStep;
    cmd.jump = held.jump ? 1 : 0;
    cmd.crouch = held.crouch ? 1 : 0;
    cmd.walk = held.walk ? 1 : 0;
    cmd.slide = held.slide ? 1 : 0;
    cmd.dash = held.dash ? 1 : 0;

    // A copy, so that haste and flight last for this frame's steps and do not pile up in the app's
    // own parameters. Haste turns a maximum speed of 320 into 416.
    game::MoveParams params = app.move_params;
    if (app.powerup_active(game::Powerup::Haste)) {
        params.accelerate *= kHasteFactor;
        params.max_speed *= kHasteFactor;
    }
    const bool flight = app.powerup_active(game::Powerup::Flight);
    if (flight) params.gravity = 0.0f;

    int steps = 0;
    // A frame of 0.1 s runs eight steps and leaves 0.036 s. Another such frame makes 0.136, runs
    // eight more and leaves 0.072, which the cap below cuts to 0.064.
    for (; steps < kMaxMoveSteps && app.move_accumulator >= kMoveStep; ++steps) {
        move_step(app, cmd, params, flight);
        app.move_accumulator -= kMoveStep;
    }
    app.move_accumulator = std::min(app.move_accumulator, kMaxMoveBacklog);
    // A request waits for a frame that steps: at high frame rates most frames do not.
    if (steps > 0) {
        held.slide = false;
        held.dash = false;
    }
}

// Fires when the touched pad differs from the one remembered from the last phase. Standing in a
// pad therefore launches once, and stepping straight from one pad into another launches again.
void run_jump_pads(App& app) {
    const std::optional<std::size_t> touched =
        app.jump_pads.first_touching(player_bounds(app.player_move.origin));
    if (touched && touched != app.last_jump_pad) {
        const JumpPad& pad = std::as_const(app.jump_pads)[*touched];
        const glm::vec3 v = pad.launch_velocity;
        // The launch replaces the player's velocity instead of adding to it, so the speed on entry
        // does not change the flight.
        app.player_move.velocity = v;
        app.player_move.on_ground = 0;
        // Arms the fall damage and the landing sound for the end of this flight, as a jump would.
        app.airborne = true;
        app.play_sound(app.sfx_jumppad, pad.centre, kTriggerPriority);
        KR_DEBUG(kTarget, "jump pad #{}: v = ({:.0f}, {:.0f}, {:.0f})", *touched, v.x, v.y, v.z);
    }
    // Stored on every path: when nothing is touched this clears the latch, and the same pad can
    // fire again.
    app.last_jump_pad = touched;
}

// Uses the same latch as the pads, but sets it after the move from the new position.
void run_teleports(App& app) {
    TriggerList<TeleportTrigger>& list = app.teleports;
    const std::optional<std::size_t> touched = list.first_touching(player_bounds(app.player_move.origin));
    if (!touched || touched == app.last_teleport) {
        app.last_teleport = touched;
        return;
    }
    const TeleportTrigger& tele = std::as_const(list)[*touched];
    game::MoveState& move = app.player_move;
    move.origin = tele.destination;
    move.angles = tele.destination_angles;
    move.velocity = glm::vec3(0.0f);
    move.on_ground = 0;
    app.airborne = true;
    // Forgets the pad left behind, so a pad at the destination can fire in the next phase even if
    // it is the one used last.
    app.last_jump_pad.reset();
    app.play_sound(app.sfx_telein, tele.centre, kTriggerPriority);
    app.play_sound(app.sfx_teleout, tele.destination, kTriggerPriority);
    app.flash_effect(tele.centre, kTeleportColour);
    app.flash_effect(tele.destination, kTeleportColour);
    KR_INFO(kTarget, "teleport #{}: {} → {}", *touched, point_text(tele.centre),
            point_text(tele.destination));
    // A destination inside a trigger waits for the player to leave it: two facing teleporters
    // would otherwise throw the player back and forth every frame.
    app.last_teleport = list.first_touching(player_bounds(move.origin));
}

// Sound, number and tint of a hit the player took.
void pain_response(App& app, std::int32_t applied) {
    const glm::vec3 origin = app.player_move.origin;
    app.play_sound(app.sfx_pain25, origin, kPainPriority);
    app.push_damage_number(origin + glm::vec3(0.0f, 0.0f, kHeadHeight), applied);
    app.hurt_flash_until = app.game_time + kHurtFlash;
}

// A hit from the world, armour already taken off: the pain response when some was taken, the
// hazard death with `cause` and the text `message(deaths)` when it killed. True when it killed.
template <typename Message>
bool world_hit(App& app, std::int32_t damage, std::string cause, const Message& message) {
    const std::int32_t applied = app.health.take_damage(damage);
    if (applied >= 1) pain_response(app, applied);
    if (app.health.current >= 1) return false;
    // Counted before the message is built, so the text includes this death. At its maximum the
    // counter stays put instead of wrapping to zero.
    app.deaths = common::saturating_inc(app.deaths);
    app.respawn_at = app.game_time + kRespawnDelay;
    KR_INFO(kTarget, "{}", message(app.deaths));
    app.push_kill_feed(killer::World{}, killer::Player{}, std::move(cause));
    return true;
}

void run_hurt_zones(App& app) {
    const float now = app.game_time;
    const bool protected_now = now < app.spawn_protection_until;
    const bool suited = app.powerup_active(game::Powerup::BattleSuit);
    // Every zone due this frame starts its next interval, even after a hit that killed.
    bool dead = false;
    for (const std::uint32_t touched : app.hurt_zones.touching(player_bounds(app.player_move.origin))) {
        HurtZone& zone = app.hurt_zones.edit_keeping_box(touched);
        // Skipped before the timer is touched: a zone held off by protection or the suit stays due
        // and hits in the first frame after that ends.
        if (!zone.silent && (protected_now || suited)) continue;
        if (!(now >= zone.next_hit_time)) continue;
        // Counted from now and not from the time it was due, so a late frame causes one hit and no
        // burst of missed ones.
        zone.next_hit_time = now + zone.interval;
        if (dead) continue;
        std::int32_t damage = zone.damage;
        // Lava (a silent zone) ignores armour as it ignores protection.
        if (!zone.silent) {
            // With damage 5 and armour 10 the armour takes 2 and health loses 3. Damage 1 halves
            // to 0, so the armour neither pays nor flashes.
            const std::int32_t absorbed = absorb_armour(app.armor, damage);
            if (absorbed >= 1) app.armor_flash_until = now + kArmorFlash;
            damage -= absorbed;
        }
        dead = world_hit(app, damage, zone.label, [&](std::uint32_t deaths) {
            return fmt::format("mort par {} — respawn dans {:.1f}s (deaths={})", zone.label, kRespawnDelay,
                               deaths);
        });
    }
}

// Finds out whether the head is under water, plays the change, then spends the air. Once the air
// is gone, damage comes at a fixed interval.
void water_and_air(App& app, float dt) {
    if (!app.world || app.health.current < 1) return;
    const float now = app.game_time;
    // Sampled at head height, so wading with the head above the surface uses no air.
    const glm::vec3 head = app.player_move.origin + glm::vec3(0.0f, 0.0f, kHeadHeight);
    const bool in_water = (app.world->collision.point_contents(head) & collision::kContentsWater) != 0;
    if (in_water != app.underwater) {
        const auto& wanted = in_water ? app.sfx_water_in : app.sfx_water_out;
        const auto& other = in_water ? app.sfx_water_out : app.sfx_water_in;
        // If the wanted sound is not loaded, the opposite one is played in its place.
        app.play_sound(wanted ? wanted : other, head, kTriggerPriority);
        app.water_splash(head);
        // The audio phase lowers the master volume while this is set.
        app.underwater = in_water;
    }
    if (!in_water) {
        app.air = kFullAir;
        app.next_drown_at = 0.0f;
        return;
    }
    if (app.air < kBubbleAir && now >= app.next_bubble_at) {
        app.bubble_burst(head);
        // The gap shrinks as the air runs out: 0.5 s at 6 s of air, 0.325 s at 3 s and 0.15 s with
        // none left.
        app.next_bubble_at = now + 0.5f - 0.35f * (1.0f - std::clamp(app.air / kBubbleAir, 0.0f, 1.0f));
    }
    if (app.powerup_active(game::Powerup::BattleSuit)) {
        app.air = kFullAir;
        app.next_drown_at = 0.0f;
    } else if (app.air > 0.0f) {
        // Clamped to exactly zero, which the comparison below and the drowning branch rely on. The
        // first hit then comes a full interval later.
        app.air = std::max(app.air - dt, 0.0f);
        if (app.air == 0.0f) app.next_drown_at = now + kDrownInterval;
    } else if (!(now < app.spawn_protection_until) && now >= app.next_drown_at) {
        app.next_drown_at = now + kDrownInterval;
        world_hit(app, kDrownDamage, "drowning", [](std::uint32_t deaths) {
            return fmt::format("mort par noyade — respawn dans {:.1f}s (deaths={})", kRespawnDelay, deaths);
        });
    }
}

void fall_damage(App& app, const BeforeSteps& before) {
    // Only flights armed by the airborne flag can hurt. The health test keeps a player killed by a
    // zone or by drowning earlier in this phase from dying a second time.
    if (!app.airborne || app.player_move.on_ground == 0 || app.health.current < 1) return;
    if (app.game_time < app.spawn_protection_until || app.powerup_active(game::Powerup::BattleSuit)) return;
    const float speed = std::fabs(before.vertical_speed);
    const std::int32_t damage = fall_damage_for(speed);
    if (damage < 1) return;
    world_hit(app, damage, "FALL", [speed](std::uint32_t deaths) {
        return fmt::format("mort par chute (|vz|={:.0f}) — respawn dans {:.1f}s (deaths={})", speed,
                           kRespawnDelay, deaths);
    });
}

// The airborne flag follows the player with or without a sound system; only the sounds need one.
void jump_and_landing(App& app, const BeforeSteps& before) {
    const game::MoveState& move = app.player_move;
    const bool on_ground = move.on_ground != 0;
    if (before.on_ground) {
        if (!on_ground && app.held.jump) {
            app.play_sound(app.sfx_jump, move.origin, kTriggerPriority);
            app.airborne = true;
        }
    } else if (before.vertical_speed < kHardLanding && on_ground) {
        app.landed_at = app.game_time;
    }
    if (app.airborne && on_ground) {
        app.play_sound(app.sfx_fall, move.origin, kTriggerPriority);
        app.airborne = false;
    }
}

void footsteps(App& app, float dt) {
    const game::MoveState& move = app.player_move;
    const float h = std::hypot(move.velocity.x, move.velocity.y);
    // Written so that a NaN speed also returns, before it can reach the bob phase.
    if (!(h > kFootstepSpeed) || move.on_ground == 0) return;
    const float old = app.bob_phase;
    // At 320 units a second an 8 ms frame adds 0.1 radian, at 160 half of that. Haste does not
    // quicken the steps, because the ratio stops at 1.
    app.bob_phase += std::min(h / kRunSpeed, 1.0f) * kBobRate * dt;
    if (app.held.walk || move.crouched != 0) {
        // Moves the step phase along silently, so steps taken while walking or crouched are not
        // left over for the next run.
        app.step_phase = app.bob_phase;
    } else {
        app.footstep(old, app.bob_phase);
    }
    if (app.bob_phase > kTwoPi) {
        // Both phases drop by the same 2π, which keeps the distance between them.
        app.bob_phase -= kTwoPi;
        app.step_phase -= kTwoPi;
    }
}

}  // namespace

bool touches_player(glm::vec3 origin, glm::vec3 mins, glm::vec3 maxs) {
    return overlaps(player_bounds(origin), Box{mins, maxs});
}

// Takes up to half the damage, rounded down, out of `armor` and returns that amount; the caller
// charges the rest to health. Damage 10 against armour 2 absorbs 2. Negative input absorbs
// nothing.
std::int32_t absorb_armour(std::int32_t& armor, std::int32_t damage) {
    const std::int32_t absorbed = std::max(std::min(armor, damage / 2), 0);
    armor -= absorbed;
    return absorbed;
}

std::int32_t fall_damage_for(float speed) {
    // Each limit belongs to the higher band: 549 costs 5 and 550 costs 10. The negated test also
    // sends a NaN speed to zero damage.
    if (!(speed >= 400.0f)) return 0;
    if (speed < 550.0f) return 5;
    if (speed < 700.0f) return 10;
    if (speed < 900.0f) return 25;
    return 50;
}

void App::local_player_phase(float dt) {
    // Must be taken before the movement, since the fall and landing rules compare the player's
    // state on both sides of it.
    const BeforeSteps before{player_move.velocity.z, player_move.on_ground != 0};
    move_player(*this, dt);
    if (jump_pads.empty()) {
        last_jump_pad.reset();
    } else {
        run_jump_pads(*this);
    }
    // Runs after the pads: a player touching both is launched first, then arrives at the
    // destination at rest.
    run_teleports(*this);
    // Damage and deaths come from the server (or the demo).
    if (remote_authority()) return;
    run_hurt_zones(*this);
    water_and_air(*this, dt);
    // Must come before the landing code, which clears the airborne flag this test needs.
    fall_damage(*this, before);
    jump_and_landing(*this, before);
    footsteps(*this, dt);
}

}  // namespace kr::engine
