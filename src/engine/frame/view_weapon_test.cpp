// The view weapon's rules: the tint, the sway, the point it hangs at, its frames, its GLB
// conventions, its muzzle and the Quad Damage light.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/frame/scene.hpp"

namespace kr::engine {
namespace {

// Serves twice: it makes the bob's phase out of seconds, and it turns 30 degrees into radians as
// 30 * kTwoPi / 360.
constexpr float kTwoPi = 6.2831855f;

// Compares axis by axis, so eps bounds each component and not the distance between the points. The
// what text tells apart the several calls made within one test.
void expect_vec_near(glm::vec3 got, glm::vec3 want, float eps, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, eps) << what;
    EXPECT_NEAR(got.y, want.y, eps) << what;
    EXPECT_NEAR(got.z, want.z, eps) << what;
}

// A part that is no finite number counts as 1, and the clamp to 0..1.5 applies to the rest. So
// "2,0.5,x" gives 1.5, 0.5 and 1, and inf gives 1 rather than the upper bound. Two or four parts
// discard the whole text, even where single parts are readable.
TEST(SceneViewWeapon, TintPartsAreClampedNumbersAndAWrongCountIsWhite) {
    struct Case {
        std::string text;
        glm::vec3 want;
    };
    const Case cases[] = {
        {"1.0,1.0,1.0", {1, 1, 1}},
        {"2,0.5", {1, 1, 1}},
        {"2,0.5,x", {1.5f, 0.5f, 1.0f}},
        {"nan,1,1", {1, 1, 1}},
        {"inf,-inf,0.25", {1, 1, 0.25f}},
        {" 0.2 , -3 ,1.2 ", {0.2f, 0.0f, 1.2f}},
        {"1,1,1,1", {1, 1, 1}},
        {"", {1, 1, 1}},
        {",,", {1, 1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_player_tint(c.text), c.want) << '"' << c.text << '"';
}

// The arguments are the old sway, the old yaw and pitch, the new yaw and pitch, then dt. With dt 0
// nothing decays, so the result shows the gain alone: 2 degrees of yaw give 0.12, which is 0.06 a
// degree.
TEST(SceneViewWeapon, SwayTakesTheShortWayRoundAndStaysWithinThree) {
    // 359 to 1 degrees is a turn of 2 to the left.
    EXPECT_NEAR(update_view_sway({0, 0}, 359.0f, 0.0f, 1.0f, 0.0f, 0.0f).x, 0.12f, 1e-5f);
    EXPECT_NEAR(update_view_sway({0, 0}, 1.0f, 0.0f, 359.0f, 0.0f, 0.0f).x, -0.12f, 1e-5f);
    // Pitch has its own gain: 5 degrees give 0.2, which is 0.04 a degree.
    EXPECT_NEAR(update_view_sway({0, 0}, 0.0f, 10.0f, 0.0f, 15.0f, 0.0f).y, 0.2f, 1e-5f);
    // The old sway decays by e^(-6 dt).
    EXPECT_NEAR(update_view_sway({1, -2}, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f).x, std::exp(-0.6f), 1e-5f);
    // Unclamped, these turns would give 170 * 0.06 = 10.2 and -89 * 0.04 = -3.56. The yaw step
    // stays below 180 so that the short way round keeps its sign.
    EXPECT_EQ(update_view_sway({0, 0}, 0.0f, 0.0f, 170.0f, -89.0f, 0.0f), glm::vec2(3.0f, -3.0f));
    // A broken view angle leaves a bounded sway behind.
    const glm::vec2 broken = update_view_sway({1, 1}, 0.0f, 0.0f, NAN, NAN, 0.016f);
    // A comparison with NaN is false, so these two checks reject a NaN sway as well as one that is
    // too large.
    EXPECT_LE(std::fabs(broken.x), 3.0f);
    EXPECT_LE(std::fabs(broken.y), 3.0f);
}

// The expected point is built up from the resting one: the dip and the kick are added to the same
// want, so now, eye and axes must stay unchanged through the test.
TEST(SceneViewWeapon, ThePointAtRestTheDipAndTheRecoil) {
    ViewWeaponInput in;
    in.eye = {10, 20, 30};
    in.axes = view_axes({0, 90, 0});  // forward +y, right +x
    // A time away from zero brings both bob terms into play: here the weapon hangs about 6.65 to
    // the right and 7.54 down, not 7 and 7.
    in.now = 1.7f;
    const float t = in.now * kTwoPi;
    const glm::vec3 want = in.eye + 10.0f * in.axes.forward +
                           (7.0f + 0.4f * std::sin(0.27f * t + 1.3f)) * in.axes.right -
                           (7.0f - 0.6f * std::sin(0.4f * t)) * in.axes.up;
    expect_vec_near(view_weapon_point(in), want, 1e-4f, "at rest");

    // The current time comes first and the landing time second. The dip is 1.875 at 0.075 s after
    // landing and gone by 0.3 s; kNever stands for no landing and gives exactly 0.
    EXPECT_NEAR(landing_dip(10.075f, 10.0f), 1.875f, 1e-5f);
    EXPECT_EQ(landing_dip(10.3f, 10.0f), 0.0f);
    EXPECT_EQ(landing_dip(10.0f, game::kNever), 0.0f);
    // The same age of 0.075 s as in the direct call above, so the point must sink by the same
    // 1.875 along the up axis.
    in.landed_at = in.now - 0.075f;
    expect_vec_near(view_weapon_point(in), want - 1.875f * in.axes.up, 1e-4f, "dip");

    // A full kick pulls it 3 back and lifts it 1.5.
    in.landed_at = game::kNever;
    in.recoil_kick = 1.0f;
    expect_vec_near(view_weapon_point(in), want - 3.0f * in.axes.forward + 1.5f * in.axes.up, 1e-4f, "kick");

    // Leaning moves the camera, not the weapon's eye (see SceneCamera); the camera's roll still
    // turns the weapon.
    const ViewAxes rolled = view_axes({0, 90, 30});
    // Roll turns the axes about forward, so forward stays put while up tilts by 30 degrees, a dot
    // product of about 0.866.
    EXPECT_NEAR(glm::dot(rolled.forward, in.axes.forward), 1.0f, 1e-5f);
    EXPECT_NEAR(glm::dot(rolled.up, in.axes.up), std::cos(30.0f * kTwoPi / 360.0f), 1e-5f);
}

// The position in the animation is now * 5, taken modulo the frame count. For 3 frames at 0.5 s it
// is 2.5: frame 2 blends halfway into frame 0, as the successor wraps too. With no frame or a
// single one the result is all zeros, whatever the time.
TEST(SceneViewWeapon, FramesRunAtFiveASecond) {
    struct Case {
        std::size_t count;
        float now;
        std::uint64_t a, b;
        float lerp;
    };
    const Case cases[] = {
        {0, 3.3f, 0, 0, 0.0f}, {1, 3.3f, 0, 0, 0.0f}, {2, 0.3f, 1, 0, 0.5f},
        {2, 0.1f, 0, 1, 0.5f}, {4, 1.0f, 1, 2, 0.0f}, {3, 0.5f, 2, 0, 0.5f},
    };
    for (const auto& c : cases) {
        const WeaponFrames f = view_weapon_frames(c.count, c.now);
        EXPECT_EQ(f.a, c.a) << c.count << " " << c.now;
        EXPECT_EQ(f.b, c.b) << c.count << " " << c.now;
        EXPECT_NEAR(f.lerp, c.lerp, 1e-5f) << c.count << " " << c.now;
    }
}

TEST(SceneViewWeapon, ColourUnderSpawnProtectionAndInvisibility) {
    const glm::vec3 tint{1.0f, 0.5f, 0.25f};
    // With neither effect active the tint passes through unchanged and opaque, so an exact
    // comparison holds.
    EXPECT_EQ(view_weapon_colour(tint, 5.0f, 0.0f, false), glm::vec4(tint, 1.0f));
    // At now = 1/12 s, g = 1.
    const glm::vec4 pulsing = view_weapon_colour(tint, 1.0f / 12.0f, 3.0f, false);
    EXPECT_NEAR(pulsing.r, 0.6f, 1e-5f);
    EXPECT_NEAR(pulsing.g, 0.45f, 1e-5f);
    EXPECT_NEAR(pulsing.b, 0.35f, 1e-5f);
    const glm::vec4 faint = view_weapon_colour(tint, 5.0f, 0.0f, true);
    EXPECT_FLOAT_EQ(faint.r, 0.55f);
    EXPECT_FLOAT_EQ(faint.g, 0.425f);
    EXPECT_FLOAT_EQ(faint.b, 0.25f);
    EXPECT_FLOAT_EQ(faint.a, 0.18f);
}

// The matrix columns are the images of the model's axes and the fourth is the position. Pitch, yaw
// and roll are all nonzero, so a swapped or negated axis cannot pass by lining up with a world
// axis.
TEST(SceneViewWeapon, GlbConventionsAAndBAndTheMd3Axes) {
    const ViewAxes axes = view_axes({20, 40, 10});
    const glm::vec3 p{1, 2, 3};
    const glm::mat4 a = glb_view_weapon_transform(glb_view_weapon(game::Weapon::Railgun), axes, p);
    EXPECT_EQ(glb_view_weapon(game::Weapon::Railgun).prop, "railgun_pickup");
    expect_vec_near(glm::vec3(a[0]), -14.0f * axes.right, 1e-5f, "A x is left");
    expect_vec_near(glm::vec3(a[1]), 14.0f * axes.up, 1e-5f, "A y is up");
    expect_vec_near(glm::vec3(a[2]), 14.0f * axes.forward, 1e-5f, "A z is forward");
    EXPECT_EQ(glm::vec3(a[3]), p);
    const GlbViewWeapon shotgun = glb_view_weapon(game::Weapon::Shotgun);
    EXPECT_EQ(shotgun.convention, GlbConvention::B);
    const glm::mat4 b = glb_view_weapon_transform(shotgun, axes, p);
    expect_vec_near(glm::vec3(b[0]), 14.0f * axes.forward, 1e-5f, "B x is forward");
    expect_vec_near(glm::vec3(b[1]), 14.0f * axes.up, 1e-5f, "B y is up");
    expect_vec_near(glm::vec3(b[2]), 14.0f * axes.right, 1e-5f, "B z is right");
    // Both keep the model's handedness.
    EXPECT_GT(glm::determinant(a), 0.0f);
    // A negative determinant would mean a mirrored model, whose triangles wind the other way. The
    // MD3 matrix below must give 1, as it has no scale, while a scale of 14 multiplies volume by
    // 14 cubed.
    EXPECT_GT(glm::determinant(b), 0.0f);
    const glm::mat4 md3 = md3_view_weapon_transform(axes, p);
    EXPECT_NEAR(glm::determinant(md3), 1.0f, 1e-5f);
    expect_vec_near(glm::vec3(md3[1]), -axes.right, 1e-5f, "MD3 y is left");
}

// Builds a two-frame model with nothing but tags. They are stored frame after frame, so tag i of
// frame f sits at f * tags_per_frame + i, and the loops must keep that nesting.
model::Md3Model weapon_model(std::vector<std::string> tag_names) {
    model::Md3Model m;
    m.frames.resize(2);
    m.tags_per_frame = static_cast<std::int64_t>(tag_names.size());
    for (int frame = 0; frame < 2; ++frame) {
        for (std::size_t i = 0; i < tag_names.size(); ++i) {
            model::Md3Tag tag;
            tag.name = tag_names[i];
            // tag_flash sits 20 forward, tag_barrel 12; the second frame 2 further.
            const float forward =
                (tag.name == "tag_flash" ? 20.0f : 12.0f) + 2.0f * static_cast<float>(frame);
            tag.origin = {forward, 0.0f, 1.0f};
            // Identity axes keep the tag's own rotation out of the result; the 1 in the origin's z
            // becomes the axes.up term in the check below.
            tag.axes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
            m.tags.push_back(tag);
        }
    }
    return m;
}

TEST(SceneViewWeapon, TheMuzzleFromTagFlashElseTagBarrelElseNone) {
    const ViewAxes axes = view_axes({0, 90, 0});  // forward +y
    const glm::vec3 p{100, 0, 50};
    const glm::mat4 transform = md3_view_weapon_transform(axes, p);
    // Halfway between the two frames the 2 units of extra reach count half: 20 becomes 21 for the
    // flash tag and 12 becomes 13 for the barrel tag.
    const WeaponFrames halfway{0, 1, 0.5f};
    struct Case {
        std::string name;
        std::vector<std::string> tags;
        std::optional<float> forward;
    };
    // The first case lists the barrel before the flash, so the choice must rest on the name and
    // not on the order of the tags. The tag_weapon case has a tag with a valid position that must
    // still not be used.
    const Case cases[] = {
        {"flash and barrel", {"tag_barrel", "tag_flash"}, 21.0f},
        {"barrel only", {"tag_barrel"}, 13.0f},
        {"neither", {"tag_weapon"}, std::nullopt},
        {"no tags", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = md3_muzzle_point(weapon_model(c.tags), halfway, transform);
        // This has to stop the test on a mismatch, because the next line dereferences c.forward
        // whenever a point was found. For the flash case that point is {100, 21, 51}.
        ASSERT_EQ(m.has_value(), c.forward.has_value()) << c.name;
        if (m) expect_vec_near(*m, p + *c.forward * axes.forward + axes.up, 1e-4f, c.name);
    }

    // The flare tables: none for the gauntlet and the lightning gun.
    EXPECT_FALSE(muzzle_flare(game::Weapon::Gauntlet));
    EXPECT_FALSE(muzzle_flare(game::Weapon::Lightninggun));
    EXPECT_EQ(muzzle_flare(game::Weapon::Bfg)->size, 48.0f);
    EXPECT_EQ(glb_muzzle_offset(game::Weapon::Machinegun), glm::vec3(28, 4, 4));
    const FlareDraw draw = muzzle_flare_draw(*muzzle_flare(game::Weapon::Railgun), 0.0f);  // h = 0.5
    EXPECT_NEAR(draw.size, 26.0f, 1e-4f);
    EXPECT_NEAR(draw.colour.a, 1.14f, 1e-5f);
}

// At time 0 the sine term vanishes, which leaves 0.85 * 2 = 1.7.
TEST(SceneViewWeapon, TheQuadLightOnlyForTheLiving) {
    EXPECT_FALSE(quad_damage_light(false, true, 1.0f));
    EXPECT_FALSE(quad_damage_light(true, false, 1.0f));
    const auto light = quad_damage_light(true, true, 0.0f);
    ASSERT_TRUE(light);
    EXPECT_EQ(light->radius, 220.0f);
    EXPECT_FLOAT_EQ(light->intensity, 1.7f);
}

}  // namespace
}  // namespace kr::engine
