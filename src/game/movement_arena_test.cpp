#include <gtest/gtest.h>

#include <cmath>

#include "collision/collision.hpp"
#include "game/movement.hpp"
#include "game/movement_test_util.hpp"
#include "support/brush_world.hpp"

namespace kr::game {
namespace {

using testing::kSlice;
using testing::run_cmd;
using testing::state_bytes;
namespace layout = testsupport::arena_layout;

// Standing on a surface at height `floor`: the box's bottom sits one trace epsilon above it,
// where a landing trace leaves it.
constexpr float kStand = kPlayerFeet + 0.125f;

class ArenaMovement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ =
            new collision::CollisionWorld(collision::CollisionWorld::from_bsp(testsupport::arena().build()));
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    static MoveState standing(float x, float y, float yaw = 0.0f, float floor = 0.0f) {
        MoveState s;
        s.origin = {x, y, floor + kStand};
        s.angles = {0.0f, yaw, 0.0f};
        s.on_ground = 1;
        return s;
    }
    static MoveState flying(float x, float y, float z, float yaw = 0.0f) {
        MoveState s;
        s.origin = {x, y, z};
        s.angles = {0.0f, yaw, 0.0f};
        return s;
    }
    static void run(MoveState& s, const MoveCmd& cmd, int steps) {
        for (int i = 0; i < steps; ++i) s.step(cmd, MoveParams{}, *world_);
    }
    static const collision::CollisionWorld& world() { return *world_; }

private:
    static inline collision::CollisionWorld* world_ = nullptr;
};

TEST_F(ArenaMovement, RunsUpToTheRunSpeedAndFrictionStopsItExactly) {
    MoveState s = standing(-470.0f, -450.0f);
    run(s, run_cmd(1.0f), 125);
    EXPECT_EQ(s.velocity, glm::vec3(320.0f, 0.0f, 0.0f));
    EXPECT_EQ(s.origin.z, kStand);
    EXPECT_EQ(s.on_ground, 1);

    int steps = 0;
    while (s.velocity != glm::vec3(0.0f) && steps < 1000) {
        s.step(run_cmd(), MoveParams{}, world());
        ++steps;
    }
    EXPECT_EQ(s.velocity, glm::vec3(0.0f));
    EXPECT_LT(steps, 60);
    const glm::vec3 rest = s.origin;
    run(s, run_cmd(), 10);
    EXPECT_EQ(s.origin, rest);
}

TEST_F(ArenaMovement, ClimbsASixteenUnitStepButNotATwentyFourUnitOne) {
    MoveState low = standing(0.0f, 0.0f);
    run(low, run_cmd(1.0f), 100);
    EXPECT_GT(low.origin.x, layout::kStep16.mins.x + kPlayerHalfWidth);
    EXPECT_NEAR(low.origin.z, layout::kStep16.maxs.z + kStand, 0.01f);
    EXPECT_EQ(low.on_ground, 1);
    EXPECT_GT(low.velocity.x, 300.0f);

    MoveState high = standing(0.0f, 192.0f);
    run(high, run_cmd(1.0f), 100);
    EXPECT_NEAR(high.origin.x, layout::kStep24.mins.x - kPlayerHalfWidth, 0.2f);
    EXPECT_LT(high.origin.x, layout::kStep24.mins.x - kPlayerHalfWidth);
    EXPECT_EQ(high.origin.z, kStand);

    // One jump clears it (holding the key against its face would wall-jump off it instead).
    MoveCmd jump = run_cmd(1.0f);
    jump.jump = 1;
    high.step(jump, MoveParams{}, world());
    run(high, run_cmd(1.0f), 100);
    EXPECT_GT(high.origin.x, layout::kStep24.mins.x + kPlayerHalfWidth);
}

TEST_F(ArenaMovement, ACornerStopsTheBody) {
    // Running diagonally into the corner where the south and west walls meet.
    MoveState s = standing(-400.0f, -400.0f, 225.0f);
    run(s, run_cmd(1.0f), 100);
    const float corner = layout::kWallWest.maxs.x + kPlayerHalfWidth;
    EXPECT_NEAR(s.origin.x, corner, 0.2f);
    EXPECT_NEAR(s.origin.y, layout::kWallSouth.maxs.y + kPlayerHalfWidth, 0.2f);
    const glm::vec3 stuck = s.origin;
    for (int i = 0; i < 50; ++i) {
        s.step(run_cmd(1.0f), MoveParams{}, world());
        EXPECT_LT(std::hypot(s.velocity.x, s.velocity.y), 1.0f);
    }
    EXPECT_NEAR(s.origin.x, stuck.x, 0.01f);
    EXPECT_NEAR(s.origin.y, stuck.y, 0.01f);

    // Along one wall only, the body keeps running.
    MoveState along = standing(-400.0f, -470.0f, 200.0f);
    run(along, run_cmd(1.0f), 30);
    EXPECT_LT(along.velocity.x, -200.0f);
}

TEST_F(ArenaMovement, WallJumpPushesOffAndRefusesTheSameWallTwice) {
    // Near the north wall, in the air: whichever probe finds it, the push is off its normal.
    for (const float yaw : {90.0f, 270.0f, 0.0f, 180.0f}) {
        MoveState s = flying(0.0f, layout::kWallNorth.mins.y - kPlayerHalfWidth - 10.0f, 200.0f, yaw);
        MoveCmd jump = run_cmd();
        jump.jump = 1;
        s.step(jump, MoveParams{}, world());
        EXPECT_NEAR(s.velocity.y, -kWallJumpPush, 0.01f) << yaw;
        EXPECT_NEAR(s.velocity.z, kWallJumpLift - 800.0f * kSlice, 0.01f) << yaw;
        EXPECT_EQ(s.jump_kind, 1u) << yaw;
        EXPECT_EQ(s.wall_normal, glm::vec3(0.0f, -1.0f, 0.0f)) << yaw;
        EXPECT_NEAR(s.walljump_cooldown, kWallJumpCooldown - kSlice, 1e-6f) << yaw;
    }

    MoveState s = flying(0.0f, layout::kWallNorth.mins.y - kPlayerHalfWidth - 10.0f, 200.0f, 90.0f);
    MoveCmd jump = run_cmd();
    jump.jump = 1;
    s.step(jump, MoveParams{}, world());
    // Within the cooldown, nothing.
    s.origin = {0.0f, layout::kWallNorth.mins.y - kPlayerHalfWidth - 10.0f, 300.0f};
    s.velocity = glm::vec3(0.0f);
    s.step(jump, MoveParams{}, world());
    EXPECT_EQ(s.velocity.y, 0.0f);

    // After it, the same wall is still refused ...
    s.walljump_cooldown = 0.0f;
    s.origin = {0.0f, layout::kWallNorth.mins.y - kPlayerHalfWidth - 10.0f, 300.0f};
    s.velocity = glm::vec3(0.0f);
    s.step(jump, MoveParams{}, world());
    EXPECT_EQ(s.velocity.y, 0.0f);
    EXPECT_EQ(s.velocity.z, -800.0f * kSlice);

    // ... while a perpendicular one is taken.
    s.origin = {layout::kWallEast.mins.x - kPlayerHalfWidth - 10.0f, 0.0f, 300.0f};
    s.angles.y = 0.0f;
    s.step(jump, MoveParams{}, world());
    EXPECT_NEAR(s.velocity.x, -kWallJumpPush, 0.01f);
    EXPECT_EQ(s.wall_normal, glm::vec3(-1.0f, 0.0f, 0.0f));

    // Too far from any wall: an ordinary fall.
    MoveState open = flying(0.0f, 300.0f, 300.0f);
    open.step(jump, MoveParams{}, world());
    EXPECT_EQ(open.jump_kind, 0u);
    EXPECT_EQ(open.velocity.z, -800.0f * kSlice);
}

TEST_F(ArenaMovement, TouchingGroundAllowsTheSameWallAgain) {
    MoveState s = flying(0.0f, layout::kWallNorth.mins.y - kPlayerHalfWidth - 10.0f, 200.0f, 90.0f);
    s.jump_kind = 1;
    s.wall_normal = {0.0f, -1.0f, 0.0f};
    // Land first: standing resets the wall-jump memory.
    s.origin.z = kStand;
    s.on_ground = 1;
    s.step(run_cmd(), MoveParams{}, world());
    EXPECT_EQ(s.jump_kind, 0u);
    s.origin.z = 200.0f;
    MoveCmd jump = run_cmd();
    jump.jump = 1;
    s.step(jump, MoveParams{}, world());
    EXPECT_NEAR(s.velocity.y, -kWallJumpPush, 0.01f);
}

TEST_F(ArenaMovement, ClimbsALedgeItRunsIntoInTheAir) {
    // In front of the ledge's east face, its top 96 units up, facing west.
    MoveState s = flying(layout::kLedge.maxs.x + kPlayerHalfWidth + 0.5f, 376.0f, 70.0f, 180.0f);
    s.velocity = {-200.0f, 0.0f, 0.0f};
    s.step(run_cmd(1.0f), MoveParams{}, world());
    EXPECT_EQ(s.ledge_time, kLedgeDuration);
    // Lifted at 240 units/s for 0.25 s, then carried over the edge by air control.
    run(s, run_cmd(1.0f), 30);
    EXPECT_GT(s.origin.z, layout::kLedge.maxs.z + kStand);
    for (int i = 0; i < 200 && !s.on_ground; ++i) s.step(run_cmd(1.0f), MoveParams{}, world());
    EXPECT_LT(s.origin.x, layout::kLedge.maxs.x - kPlayerHalfWidth);
    EXPECT_NEAR(s.origin.z, layout::kLedge.maxs.z + kStand, 0.01f);
    EXPECT_EQ(s.on_ground, 1);

    // Without forward input there is no climb.
    MoveState idle = flying(layout::kLedge.maxs.x + kPlayerHalfWidth + 0.5f, 376.0f, 70.0f, 180.0f);
    idle.velocity = {-200.0f, 0.0f, 0.0f};
    idle.step(run_cmd(), MoveParams{}, world());
    EXPECT_EQ(idle.ledge_time, 0.0f);
}

TEST_F(ArenaMovement, AStuckBodyIsLiftedAtMostFourUnits) {
    MoveState shallow = standing(0.0f, -300.0f);
    shallow.origin.z = kPlayerFeet - 2.0f;  // feet 2 units inside the floor
    shallow.check_ground(world(), player_box(false));
    EXPECT_EQ(shallow.origin.z, kPlayerFeet + 2.0f);
    EXPECT_EQ(shallow.on_ground, 0);

    MoveState deep = standing(0.0f, -300.0f);
    deep.origin.z = 10.0f;
    deep.velocity = {5.0f, 0.0f, -50.0f};
    deep.on_ground = 0;
    deep.check_ground(world(), player_box(false));
    EXPECT_EQ(deep.origin.z, 10.0f);
    EXPECT_EQ(deep.on_ground, 1);
    EXPECT_EQ(deep.velocity, glm::vec3(5.0f, 0.0f, 0.0f));
}

TEST_F(ArenaMovement, SlidingKeepsTheBodyLowAndLetsItStandWhereThereIsRoom) {
    MoveState s = standing(-470.0f, -450.0f);
    s.velocity = {300.0f, 0.0f, 0.0f};
    MoveCmd slide = run_cmd(1.0f);
    slide.slide = 1;
    s.step(slide, MoveParams{}, world());
    EXPECT_EQ(s.crouched, 1);
    EXPECT_GT(s.velocity.x, 400.0f);
    run(s, run_cmd(1.0f), 10);
    EXPECT_EQ(s.crouched, 0);  // open air above: stands up as soon as crouch is not held
}

TEST_F(ArenaMovement, SameCommandsFromTheSameStateGiveTheSameBytes) {
    const auto play = [&] {
        MoveState s = standing(-100.0f, 50.0f, 10.0f);
        for (const MoveCmd& cmd : testing::mixed_commands()) {
            s.angles.y += 2.25f;
            s.step(cmd, MoveParams{}, world());
        }
        return state_bytes(s);
    };
    EXPECT_EQ(play(), play());
}

// A room with a low roof: a crouched body fits under it, a standing one does not.
TEST(BspMovementLowRoof, ACrouchedBodyStaysDownUnderARoof) {
    testsupport::BrushWorld w;
    w.box({-256, -256, -16}, {256, 256, 0});
    w.box({-256, -256, 50}, {0, 256, 60});  // roof over x < 0
    const auto world = collision::CollisionWorld::from_bsp(w.build());
    MoveState s;
    s.origin = {-100.0f, 0.0f, kStand};
    s.on_ground = 1;
    s.crouched = 1;
    s.step(run_cmd(), MoveParams{}, world);
    EXPECT_EQ(s.crouched, 1);
    // Crouched speed is capped at 100; the body stands once its full height clears the roof.
    for (int i = 0; i < 400 && s.crouched; ++i) {
        s.step(run_cmd(1.0f), MoveParams{}, world);
        if (s.crouched) {
            EXPECT_LE(std::hypot(s.velocity.x, s.velocity.y), 100.0f);
        }
    }
    EXPECT_GT(s.origin.x, kPlayerHalfWidth);
    EXPECT_LT(s.origin.x, kPlayerHalfWidth + 2.0f);
    EXPECT_EQ(s.crouched, 0);
}

}  // namespace
}  // namespace kr::game
