#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "collision/collision.hpp"
#include "game/movement.hpp"
#include "game/movement_detail.hpp"
#include "game/movement_test_util.hpp"
#include "support/brush_world.hpp"

namespace kr::game {
namespace {

using move_detail::dot;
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

// Two 80-degree slopes meeting in a crease along y at x = 0, z = 0, walled in at y = ±128.
collision::CollisionWorld v_valley() {
    testsupport::BrushWorld w;
    const float s = std::sin(80.0f * 3.14159265f / 180.0f), c = std::cos(80.0f * 3.14159265f / 180.0f);
    // Each slope's solid: behind its slanted plane through the crease, cut by axial sides.
    const float foot = 16.0f * c / s + 0.01f;  // where the slanted plane meets z = -16
    const bsp::BspPlane left[] = {{{s, 0, c}, 0},    {{-1, 0, 0}, 128}, {{1, 0, 0}, foot}, {{0, 1, 0}, 128},
                                  {{0, -1, 0}, 128}, {{0, 0, -1}, 16},  {{0, 0, 1}, 800}};
    const bsp::BspPlane right[] = {{{-s, 0, c}, 0},   {{1, 0, 0}, 128}, {{-1, 0, 0}, foot}, {{0, 1, 0}, 128},
                                   {{0, -1, 0}, 128}, {{0, 0, -1}, 16}, {{0, 0, 1}, 800}};
    w.brush(left, {{-128, -128, -16}, {foot, 128, 800}});
    w.brush(right, {{-foot, -128, -16}, {128, 128, 800}});
    w.box({-128, 128, -16}, {128, 144, 800});
    w.box({-128, -144, -16}, {128, -128, 800});
    return collision::CollisionWorld::from_bsp(w.build());
}

TEST(BspMovement, ABodyWedgedBetweenTwoSteepSlopesSlidesAlongTheCreaseAndGainsNoSpeed) {
    const collision::CollisionWorld world = v_valley();
    // From just above where the box wedges, with forward held for 10 s: across the crease the
    // body stays put; along it or aslant it runs along the crease to the end wall.
    const float end_wall = 128.0f - kPlayerHalfWidth;
    struct Case {
        float yaw;
        float end_y;
    };
    for (const Case c : {Case{0.0f, 0.0f}, Case{90.0f, end_wall}, Case{30.0f, end_wall}}) {
        MoveState s;
        s.origin = {3.0f, 0.0f, 140.0f};
        s.angles = {0.0f, c.yaw, 0.0f};
        float fastest = 0.0f;
        for (int i = 0; i < 1250; ++i) {
            s.step(run_cmd(1.0f), MoveParams{}, world);
            fastest = std::fmax(fastest, std::sqrt(dot(s.velocity, s.velocity)));
            ASSERT_EQ(world.point_contents(s.origin) & collision::kContentsSolid, 0u)
                << c.yaw << " step " << i;
        }
        EXPECT_LT(fastest, 320.0f) << c.yaw;
        EXPECT_NEAR(s.origin.y, c.end_y, 0.5f) << c.yaw;
        EXPECT_LT(std::sqrt(dot(s.velocity, s.velocity)), 1.0f) << c.yaw;
    }
}

}  // namespace
}  // namespace kr::game
