/*
 * Checks which instances the rig posing queues, with what frames, colours and transforms, and that
 * grouping bots changes nothing. Most tests build parts and bots in memory and call the posing
 * functions directly; the last one runs whole scene phases on an App with a renderer. Posing
 * writes motion back into the bots, so the comparing tests give each side its own copy and carry
 * both through several frames. Their comparisons are exact, without a tolerance.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "engine/frame/rig.hpp"
#include "engine/level/assets.hpp"
#include "engine/match/test_util.hpp"
#include "support/md3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

// Makes a part that has a frame count but no tags or surfaces. Its path serves as a label by which
// a test recognises the part in the queued instances.
std::shared_ptr<const renderer::Md3GpuModel> named_part(std::string path, std::uint64_t frames) {
    auto md3 = std::make_shared<model::Md3Model>();
    md3->frames.resize(frames);
    auto gpu = std::make_shared<renderer::Md3GpuModel>();
    gpu->path = std::move(path);
    gpu->model = std::move(md3);
    return gpu;
}

game::ArenaBot bot_with(std::int32_t health, std::optional<float> death_time, bool flung) {
    game::ArenaBot bot;
    bot.health = game::Health{health, 100};
    bot.death_time = death_time;
    bot.corpse_active = flung ? 1 : 0;
    bot.move.on_ground = 1;
    // The standing position and the corpse position differ in height, 100 against 200, so a
    // transform shows which of the two it was built from.
    bot.move.origin = {0, 0, 100};
    bot.corpse_position = {0, 0, 200};
    bot.tint = {1.0f, 1.0f, 1.0f, 1.0f};
    return bot;
}

TEST(RigPose, ThreeInstancesForEachDrawnCharacterInListOrder) {
    const RigModels parts{named_part("lower", 308), named_part("upper", 308), named_part("head", 1)};
    // Even an empty animation set resolves to usable sequences; the frame numbers expected below
    // come from them.
    const RigAnimations anims = resolve_animations({});
    std::vector<game::ArenaBot> bots = {
        bot_with(100, std::nullopt, false),  // alive
        bot_with(0, 10.0f, false),           // dying: 25 fps for 0.5 s
        bot_with(0, 10.0f, true),            // flung
        bot_with(0, std::nullopt, false),    // dead, no death recorded: not drawn
    };
    std::vector<renderer::Md3Instance> out;
    // Each call appends to the same list, so the instances of the separately posed bots follow one
    // another.
    for (auto& bot : bots) pose_bot(parts, anims, bot, 10.5f, 1.0f / 60.0f, nullptr, out);
    // Three drawn bots of three parts make nine; the fourth bot adds nothing.
    ASSERT_EQ(out.size(), 9u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].model->path, (std::array<std::string, 3>{"lower", "upper", "head"}[i % 3])) << i;
    }
    // Heads stand at every third place from 2 on, and keep frame 0 even when the body is animated.
    for (const std::size_t head : {2u, 5u, 8u}) {
        EXPECT_EQ(out[head].frame_a, 0u);
        EXPECT_EQ(out[head].frame_b, 0u);
        EXPECT_EQ(out[head].lerp, 0.0f);
    }
    EXPECT_EQ(out[0].frame_a, 268u);  // idle
    // Death at 10.0 and a pose at 10.5 give 0.5 s, which at 25 frames a second is 12.5: frame 12,
    // part of the way to the next.
    EXPECT_EQ(out[3].frame_a, 12u);   // BOTH_DEATH1 12.5 frames in
    EXPECT_EQ(out[4].frame_a, 12u);
    for (const std::size_t flung : {6u, 7u}) {
        EXPECT_EQ(out[flung].frame_a, 0u);
        EXPECT_EQ(out[flung].frame_b, 0u);
    }
    // Dead bodies are dimmed, the live one is not; the flung one has begun to fall.
    EXPECT_EQ(out[0].colour, glm::vec4(1.0f));
    // The tint is white, so the red channel shows the dimming factor itself.
    EXPECT_NEAR(out[3].colour.r, 0.55f, 1e-6f);
    EXPECT_NEAR(out[6].colour.r, 0.55f, 1e-6f);
    EXPECT_LT(bots[2].corpse_position.z, 200.0f);
    // The drawn height equals the bot's height after the call, which shows that the fall was
    // stepped before the transform was taken.
    EXPECT_NEAR(out[6].transform[3][2], bots[2].corpse_position.z, 1e-4f);
    // The dead animated pose stands at the position itself, the live one 24 units lower.
    EXPECT_EQ(out[3].transform[3][2], 100.0f);
    EXPECT_NEAR(out[0].transform[3][2], 76.0f, 1.5f);
}

// A part whose tag moves and turns from frame to frame, so that a tag taken for the wrong bot
// or frame shows.
std::shared_ptr<const renderer::Md3GpuModel> moving_tag_part(std::string path, std::uint64_t frames,
                                                             std::vector<std::string> tags) {
    auto md3 = std::make_shared<model::Md3Model>();
    md3->frames.resize(frames);
    md3->tags_per_frame = static_cast<std::int64_t>(tags.size());
    // Frame f turns the tags by 0.01 * f radians about the z axis and shifts them a little. Frame
    // 100 gives a = 1: origin (0.1, 0, 17) and a turn of one radian. All tags of one frame get the
    // same place and turn. They are stored frame by frame, so with n tags per frame, tag k of
    // frame f is entry f * n + k.
    for (std::uint64_t f = 0; f < frames; ++f) {
        const float a = 0.01f * static_cast<float>(f);
        for (const std::string& tag : tags)
            md3->tags.push_back(
                {tag,
                 {0.1f * a, 0.0f, 16.0f + a},
                 {{{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}}}});
    }
    auto gpu = std::make_shared<renderer::Md3GpuModel>();
    gpu->path = std::move(path);
    gpu->model = std::move(md3);
    return gpu;
}

RigModels moving_rig() {
    // These parts have 190 frames, so the idle frame 268 seen in the first test lies beyond their
    // end.
    return {moving_tag_part("lower", 190, {"tag_torso"}),
            moving_tag_part("upper", 190, {"tag_weapon", "tag_torso", "tag_head"}), named_part("head", 1)};
}

game::ArenaBot live(std::string name, glm::vec3 velocity, float yaw) {
    game::ArenaBot bot = bot_with(100, std::nullopt, false);
    bot.state.name = std::move(name);
    bot.move.velocity = velocity;
    bot.move.angles = {8.0f, yaw, 0.0f};
    // The legs start 30 degrees off the view, and the enemy below gives the head something to look
    // at, so the posing has motion to work out. A yaw that is not a number makes the legs' yaw one
    // as well.
    bot.legs_yaw = yaw - 30.0f;
    bot.state.enemy = glm::vec3(300.0f, -200.0f, 180.0f);
    return bot;
}

// The motion a bot keeps from frame to frame, the same to the bit.
void expect_same_motion(const game::ArenaBot& a, const game::ArenaBot& b, const std::string& at) {
    // A NaN does not equal itself, so these checks also fail if one gets into the kept motion,
    // even when both bots hold it.
    EXPECT_EQ(a.legs_yaw, b.legs_yaw) << at;
    EXPECT_EQ(a.head_look_yaw, b.head_look_yaw) << at;
    EXPECT_EQ(a.head_look_pitch, b.head_look_pitch) << at;
    EXPECT_EQ(a.flinch_twist, b.flinch_twist) << at;
    EXPECT_EQ(a.flinch_lean, b.flinch_lean) << at;
    EXPECT_EQ(a.legs_anim_start, b.legs_anim_start) << at;
    EXPECT_EQ(a.torso_anim_start, b.torso_anim_start) << at;
    EXPECT_EQ(a.corpse_position, b.corpse_position) << at;
}

TEST(RigPose, BotsPosedTogetherMatchEachPosedAlone) {
    const RigModels parts = moving_rig();
    const RigAnimations anims = resolve_animations({});
    // The order makes groups of different sizes. The dying bot cuts off the first two; five living
    // ones follow up to the flung body, which a width of four splits into four and one; the last
    // two share a group across the bot that is not drawn.
    std::vector<game::ArenaBot> bots;
    bots.push_back(live("runner", {250, 80, 0}, 20));
    bots.push_back(live("strafer", {0, -200, 0}, 95));
    bots.push_back(bot_with(0, 10.0f, false));  // dying where it stands
    bots.push_back(live("jumper", {150, 0, 200}, -170));
    bots.back().move.on_ground = 0;
    bots.push_back(live("flinching", {-60, 0, 0}, 0));
    bots.back().flinch_twist_velocity = 200.0f;
    // The hit lies 0.1 s before the first frame, and the twist velocity gives the flinch something
    // to carry on.
    bots.back().last_hit_time = 10.4f;
    bots.push_back(live("idle", {0, 0, 0}, 270));
    bots.back().state.enemy.reset();
    bots.push_back(live("protected", {100, 100, 0}, 45));
    // Protection runs past the last posed time, 10.7, so it holds in all three frames.
    bots.back().spawn_protection_until = 20.0f;
    bots.push_back(live("close", {0, 0, 0}, 10));
    bots.back().state.enemy = glm::vec3(0.0f, 0.0f, 100.0f);  // within a unit of the head's column
    bots.push_back(bot_with(0, 9.0f, true));                  // flung
    bots.push_back(bot_with(0, std::nullopt, false));         // not drawn
    bots.push_back(live("broken view", {250, 0, 0}, std::numeric_limits<float>::quiet_NaN()));
    // The helper derived the legs' yaw from the NaN view, so it is set back to a finite value. The
    // bad view then reaches the posing while the kept motion starts out valid.
    bots.back().legs_yaw = 40.0f;
    bots.push_back(live("last", {300, -10, 0}, 181));

    // Copied before any posing, so both lists start from the same motion. Each is then carried
    // through the three frames by itself, and a difference in one frame's state can also show in
    // the next.
    std::vector<game::ArenaBot> alone = bots;
    for (int frame = 0; frame < 3; ++frame) {
        const float t = 10.5f + 0.1f * static_cast<float>(frame);
        std::vector<renderer::Md3Instance> together;
        std::vector<renderer::Md3Instance> each;
        pose_bots(parts, anims, bots, t, 0.1f, nullptr, together);
        for (game::ArenaBot& bot : alone) pose_bot(parts, anims, bot, t, 0.1f, nullptr, each);
        // Twelve bots less the one not drawn leave eleven, times three parts. The sizes are
        // asserted because the loop below indexes both lists.
        ASSERT_EQ(together.size(), 33u);
        ASSERT_EQ(together.size(), each.size());
        for (std::size_t i = 0; i < together.size(); ++i) {
            // Instance i is part i % 3 of drawn bot i / 3: number 7 is the upper body of the third
            // one, the dying bot.
            const std::string at = "frame " + std::to_string(frame) + ", instance " + std::to_string(i);
            EXPECT_EQ(together[i].transform, each[i].transform) << at;
            EXPECT_EQ(together[i].colour, each[i].colour) << at;
            EXPECT_EQ(together[i].frame_a, each[i].frame_a) << at;
            EXPECT_EQ(together[i].frame_b, each[i].frame_b) << at;
            EXPECT_EQ(together[i].lerp, each[i].lerp) << at;
            EXPECT_EQ(together[i].model, each[i].model) << at;
        }
        for (std::size_t b = 0; b < bots.size(); ++b)
            expect_same_motion(bots[b], alone[b],
                               "frame " + std::to_string(frame) + ", bot " + std::to_string(b));
    }
    // The aim and the turns did something: the runner's head looks toward its enemy.
    EXPECT_NE(bots[0].head_look_yaw, 0.0f);
    // Bot 4 is the flinching one. Had nothing moved, the two lists would match without proving
    // anything.
    EXPECT_NE(bots[4].flinch_twist, 0.0f);
}

// Where the processor poses eight bots at once, the eight lanes give what two groups of four
// give, to the bit.
TEST(RigPose, EightLanesPoseWhatFourDo) {
    // Calls live_transforms() directly, with spans of eight and of four, instead of going through
    // pose_bots(), whose group width comes from rig_lane_width().
    const RigModels parts = moving_rig();
    const RigAnimations anims = resolve_animations({});
    std::vector<game::ArenaBot> wide_bots = {
        live("runner", {250, 80, 0}, 20),    live("strafer", {0, -200, 0}, 95),
        live("jumper", {150, 0, 200}, -170), live("flinching", {-60, 0, 0}, 0),
        live("idle", {0, 0, 0}, 270),        live("protected", {100, 100, 0}, 45),
        live("broken view", {250, 0, 0}, 0), live("last", {300, -10, 0}, 181),
    };
    wide_bots[2].move.on_ground = 0;
    wide_bots[3].flinch_twist_velocity = 200.0f;
    wide_bots[3].flinch_lean_velocity = -90.0f;
    wide_bots[3].last_hit_time = 10.4f;
    wide_bots[4].state.enemy.reset();
    wide_bots[5].spawn_protection_until = 20.0f;
    // Set after the helper has run, so the legs' yaw keeps its finite start of -30 and just the
    // view is infinite.
    wide_bots[6].move.angles.y = std::numeric_limits<float>::infinity();
    // At 100000 neighbouring floats are about 0.008 apart, so sums taken in another order can
    // round visibly differently here.
    wide_bots[7].move.origin = {1.0e5f, -3.0e4f, 2.0e3f};
    // Copied once the special cases are set, so both lists hold them.
    std::vector<game::ArenaBot> narrow_bots = wide_bots;

    for (int frame = 0; frame < 3; ++frame) {
        // Both widths share one step, so time, frame counts and ground cannot differ between them.
        // The frames fall at 10.5, 10.55 and 10.6.
        const RigStep step = rig_step(parts, 10.5f + 0.05f * static_cast<float>(frame), 0.05f, nullptr);
        std::array<LiveLane, 8> wide;
        std::array<LiveLane, 8> narrow;
        for (std::size_t i = 0; i < 8; ++i) {
            const std::string& name = wide_bots[i].state.name;
            // Each lane points into its own list, since posing writes the motion back through the
            // pointer. With shared bots the second run would start from what the first had left.
            wide[i] = {&wide_bots[i], name_phase(name), size_factor(name), {}};
            narrow[i] = {&narrow_bots[i], name_phase(name), size_factor(name), {}};
        }
        std::array<RigTransforms, 8> wide_at;
        std::array<RigTransforms, 8> narrow_at;
        live_transforms(wide, parts, step, &anims, wide_at);
        // The narrow run takes bots 0 to 3, then 4 to 7, and writes to the matching part of the
        // output, so index i means the same bot on both sides.
        live_transforms(std::span(narrow).first(4), parts, step, &anims, std::span(narrow_at).first(4));
        live_transforms(std::span(narrow).subspan(4), parts, step, &anims, std::span(narrow_at).subspan(4));
        for (std::size_t i = 0; i < 8; ++i) {
            const std::string at = "frame " + std::to_string(frame) + ", bot " + std::to_string(i);
            EXPECT_EQ(wide_at[i].lower, narrow_at[i].lower) << at;
            EXPECT_EQ(wide_at[i].upper, narrow_at[i].upper) << at;
            EXPECT_EQ(wide_at[i].head, narrow_at[i].head) << at;
            EXPECT_EQ(wide[i].frames.lower, narrow[i].frames.lower) << at;
            EXPECT_EQ(wide[i].frames.upper, narrow[i].frames.upper) << at;
            expect_same_motion(wide_bots[i], narrow_bots[i], at);
        }
    }
    EXPECT_NE(wide_bots[0].head_look_yaw, 0.0f);
}

TEST(RigPose, RemotePlayersUnlessHidden) {
    const RigModels parts{named_part("lower", 308), named_part("upper", 308), named_part("head", 1)};
    RemotePose seen;
    seen.team = 2;
    RemotePose hidden;
    hidden.hidden = 1;
    std::vector<renderer::Md3Instance> out;
    // The hidden pose goes first, into an empty list, so anything it queued would show at once.
    pose_remote(parts, hidden, 1.0f, out);
    EXPECT_TRUE(out.empty());
    pose_remote(parts, seen, 1.0f, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].model->path, "head");
    // Team 2 decides the colour of the head; the pose sets nothing else.
    EXPECT_EQ(out[2].colour, glm::vec4(0.3f, 0.55f, 1.0f, 1.0f));
}

// A player folder of three one-surface parts: the lower with "tag_torso", the upper with
// "tag_head", in each of their frames.
void write_rig(testsupport::TempTree& tree, const std::string& folder) {
    // Builds one part's MD3 bytes. An empty tag name gives a part without tags, as the head is.
    const auto part = [](std::int32_t frames, std::string tag) {
        testsupport::Md3Spec spec;
        spec.frames.assign(static_cast<std::size_t>(frames), {});
        if (!tag.empty()) {
            spec.tags_per_frame = 1;
            for (std::int32_t f = 0; f < frames; ++f)
                spec.tags.push_back({.name = tag, .origin = {0.0f, 0.0f, 16.0f}});
        }
        testsupport::Md3SurfaceSpec surface;
        surface.frames = frames;
        // Vertices are stored for each frame, three at a time: 12 for the lower part's four
        // frames, 9 for the upper's three and 3 for the head.
        surface.xyz.assign(static_cast<std::size_t>(3 * frames),
                           testsupport::md3_vertex({1, 2, 3}, {0, 0, 1}));
        spec.surfaces.push_back(surface);
        return testsupport::write_md3(spec);
    };
    tree.write("data/" + folder + "/lower.md3", part(4, "tag_torso"));
    tree.write("data/" + folder + "/upper.md3", part(3, "tag_head"));
    tree.write("data/" + folder + "/head.md3", part(1, ""));
}

TEST(RigPoseGpu, SceneQueuesLowerUpperHeadForEachBotAndRemote) {
    // The App made here has a real renderer, so without a display the test is skipped, not failed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    const std::string folder(kCharacterFolders.front());
    write_rig(tree, folder);
    tree.make_dir("data");
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("data")));
    auto app = testing_match::make_app_with_renderer(vfs);
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->load_player_rig());
    testing_match::add_bot(*app, "a");
    testing_match::add_bot(*app, "b");
    app->game_time = 3.0f;

    // The lists hold one frame's draws: the second scene replaces the first one's.
    for (int frame = 0; frame < 2; ++frame) app->scene_phase(1.0f / 60.0f);
    // A reference, not a copy: the scene phase clears and refills this same vector, so the checks
    // after later scenes read the new contents through it.
    const std::vector<renderer::Md3Instance>& world = app->renderer->md3->world;
    // Two bots of three parts make six. Twelve would mean that the first scene's instances were
    // still there.
    ASSERT_EQ(world.size(), 6u);
    const std::string paths[] = {"lower", "upper", "head"};
    for (std::size_t i = 0; i < world.size(); ++i)
        EXPECT_EQ(world[i].model->path, folder + "/" + paths[i % 3] + ".md3") << i;
    // The upper body sits on the lower one's tag: 16 units up, scaled by the bot's size.
    EXPECT_NEAR(world[1].transform[3][2] - world[0].transform[3][2], 16.0f * size_factor("a"), 1e-3f);

    // The scene rebuilds the remote players from the snapshot tracks.
    RemoteSample sample;
    // Remote poses are built against the steady clock and not the game time, so the sample is
    // stamped with the present moment.
    sample.arrival = std::chrono::steady_clock::now();
    app->remote_tracks[3].push(sample);
    app->scene_phase(1.0f / 60.0f);
    ASSERT_EQ(app->remote_poses.size(), 1u);
    // The remote player's three parts come after the six of the bots, which puts its head last, at
    // 8.
    EXPECT_EQ(world.size(), 9u);
    EXPECT_EQ(world[8].model->path, folder + "/head.md3");

    // Without the rig nothing is posed.
    app->player_rig.reset();
    app->scene_phase(1.0f / 60.0f);
    EXPECT_TRUE(world.empty());
}

}  // namespace
}  // namespace kr::engine
