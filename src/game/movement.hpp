#pragma once
// The shared movement step: one body (the local player, a bot, a client on the listen server,
// the client's predicted player) moved through the world for one time slice from its MoveState
// and one MoveCmd. Arena maps collide a box with the map (MoveState::step); terrain maps follow
// the height field and collide with nothing else (MoveState::step_on_terrain). The state is the
// whole memory of the movement, so the same commands from the same state give the same state
// bit for bit on every machine (kr-game is built without floating-point contraction).
//
//   kr::game::MoveState body;
//   body.origin = kr::game::spawn_origin(world.collision, spawn.origin);
//   body.step({.forward = 1.0f, .dt = 0.008f}, kr::game::MoveParams{}, world.collision);
#include <cstdint>

#include <glm/vec3.hpp>

#include "collision/collision.hpp"

namespace kr::terrain {
struct Heightmap;
}

namespace kr::game {

// Content mask of every movement trace.
inline constexpr std::uint32_t kPlayerMoveMask = collision::kMaskPlayerSolid;

// The player box around the origin; crouched, its top is lower. The feet are 24 units below
// the origin.
inline constexpr float kPlayerHalfWidth = 15.0f;
inline constexpr float kPlayerFeet = 24.0f;
inline constexpr float kPlayerTop = 32.0f;
inline constexpr float kCrouchedTop = 16.0f;

// Special moves.
inline constexpr float kSlideMinSpeed = 220.0f;
inline constexpr float kSlideBoost = 1.35f;
inline constexpr float kSlideMaxSpeed = 700.0f;
inline constexpr float kSlideDuration = 0.6f;
inline constexpr float kSlideCooldown = 1.0f;
inline constexpr float kSlideFrictionScale = 0.15f;
inline constexpr float kDashSpeed = 520.0f;
inline constexpr float kDashDuration = 0.15f;
inline constexpr float kDashCooldown = 0.9f;
inline constexpr float kWallJumpReach = 28.0f;
inline constexpr float kWallJumpPush = 380.0f;
inline constexpr float kWallJumpLift = 320.0f;
inline constexpr float kWallJumpCooldown = 0.5f;
inline constexpr float kLedgeLift = 240.0f;
inline constexpr float kLedgeDuration = 0.25f;
inline constexpr float kLedgeReach = 24.0f;        // how far ahead the wall must be
inline constexpr float kLedgeProbeHeight = 60.0f;  // the look-down starts this far above the origin
inline constexpr float kLedgeProbeDepth = 65.0f;
inline constexpr float kLedgeMinRise = 8.0f;
inline constexpr float kStepHeight = 18.0f;
inline constexpr float kMinWalkNormal = 0.7f;

struct MoveBox {
    glm::vec3 mins;
    glm::vec3 maxs;
};

// (−15, −15, −24) to (15, 15, 32), or to (15, 15, 16) crouched.
MoveBox player_box(bool crouched);

// The input of one step. `up` is carried for the callers and not read by the step.
struct MoveCmd {
    float forward = 0.0f;  // −1..1
    float right = 0.0f;    // −1..1
    float up = 0.0f;
    float dt = 0.0f;  // seconds
    std::uint8_t jump = 0;
    std::uint8_t crouch = 0;
    std::uint8_t walk = 0;
    std::uint8_t slide = 0;
    std::uint8_t dash = 0;
};

struct MoveParams {
    float accelerate = 10.0f;
    float air_accelerate = 1.0f;
    float friction = 6.0f;
    float max_speed = 320.0f;
    float walk_speed = 160.0f;
    float crouch_speed = 100.0f;
    float jump_velocity = 270.0f;
    float gravity = 800.0f;
    float stop_speed = 100.0f;
    float idle_friction = 3.0f;
};
static_assert(sizeof(MoveParams) == 40);

struct MoveState {
    std::uint32_t jump_kind = 0;  // 1 after a wall jump until the body stands again
    glm::vec3 wall_normal{0.0f};  // the wall of the last wall jump
    glm::vec3 origin{0.0f};
    glm::vec3 velocity{0.0f};
    glm::vec3 angles{0.0f};  // pitch, yaw, roll in degrees
    // Seconds left, counting down to 0.
    float slide_time = 0.0f;
    float slide_cooldown = 0.0f;
    float dash_time = 0.0f;
    float dash_cooldown = 0.0f;
    float walljump_cooldown = 0.0f;
    float ledge_time = 0.0f;
    std::uint8_t on_ground = 0;
    std::uint8_t crouched = 0;

    // Standing still at `origin`, facing `angles`: no jump, no velocity, every timer 0, on the
    // ground and not crouched. The wall normal stays.
    void stand_at(glm::vec3 at, glm::vec3 facing);
    // One step on an arena map. A time slice that is negative or not finite changes nothing.
    void step(const MoveCmd& cmd, const MoveParams& params, const collision::CollisionWorld& world);
    // One step on a terrain map: the body follows height_at and collides with nothing else.
    void step_on_terrain(const MoveCmd& cmd, const MoveParams& params, const terrain::Heightmap& terrain);
    // Sets on_ground from a short trace down; lifts a stuck body by at most 4 units.
    void check_ground(const collision::CollisionWorld& world, const MoveBox& box);
    // The part shared by both steps: slide and dash starts, timers, friction, acceleration,
    // jump and gravity.
    void accelerate(const MoveCmd& cmd, const MoveParams& params);
};

}  // namespace kr::game
