#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "collision/collision.hpp"
#include "game/movement.hpp"
#include "game/movement_test_util.hpp"

namespace kr::game {
namespace {

using testing::kSlice;
using testing::run_cmd;
using testing::state_bytes;

TEST(BspMovement, AWorldWithoutNodesLetsTheBodyFallAndStand) {
    const collision::CollisionWorld empty = collision::CollisionWorld::from_bsp({});
    MoveState s;
    s.origin = {0.0f, 0.0f, 100.0f};
    s.crouched = 1;
    s.on_ground = 1;
    s.step(run_cmd(), MoveParams{}, empty);
    EXPECT_EQ(s.on_ground, 0);
    EXPECT_EQ(s.crouched, 0);
    EXPECT_EQ(s.velocity.z, -800.0f * kSlice);
    EXPECT_EQ(s.origin.z, 100.0f - 800.0f * kSlice * kSlice);
}

TEST(BspMovement, ABadTimeSliceChangesNothing) {
    const collision::CollisionWorld empty = collision::CollisionWorld::from_bsp({});
    MoveState s;
    s.origin = {10.0f, 0.0f, 100.0f};
    s.velocity = {100.0f, 0.0f, 0.0f};
    s.dash_cooldown = 0.3f;
    const auto before = state_bytes(s);
    for (const float dt : {-0.008f, -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        MoveCmd cmd = run_cmd(1.0f, 0.0f, dt);
        cmd.dash = 1;
        s.step(cmd, MoveParams{}, empty);
        EXPECT_EQ(state_bytes(s), before) << dt;
    }
    // A zero slice still runs the step: the dash starts, nothing moves.
    MoveCmd zero = run_cmd(0.0f, 0.0f, 0.0f);
    zero.dash = 1;
    s.step(zero, MoveParams{}, empty);
    EXPECT_EQ(s.velocity.x, 100.0f);
    EXPECT_EQ(s.dash_cooldown, 0.3f);
    s.dash_cooldown = 0.0f;
    s.step(zero, MoveParams{}, empty);
    EXPECT_EQ(s.velocity.x, 520.0f);
    EXPECT_EQ(s.dash_cooldown, kDashCooldown);
    EXPECT_EQ(s.origin, glm::vec3(10.0f, 0.0f, 100.0f));
}

}  // namespace
}  // namespace kr::game
