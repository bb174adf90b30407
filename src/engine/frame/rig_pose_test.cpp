#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "engine/frame/rig.hpp"
#include "engine/level/assets.hpp"
#include "engine/match/test_util.hpp"
#include "support/md3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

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
    bot.move.origin = {0, 0, 100};
    bot.corpse_position = {0, 0, 200};
    bot.tint = {1.0f, 1.0f, 1.0f, 1.0f};
    return bot;
}

TEST(RigPose, ThreeInstancesForEachDrawnCharacterInListOrder) {
    const RigModels parts{named_part("lower", 308), named_part("upper", 308), named_part("head", 1)};
    const RigAnimations anims = resolve_animations({});
    std::vector<game::ArenaBot> bots = {
        bot_with(100, std::nullopt, false),  // alive
        bot_with(0, 10.0f, false),           // dying: 25 fps for 0.5 s
        bot_with(0, 10.0f, true),            // flung
        bot_with(0, std::nullopt, false),    // dead, no death recorded: not drawn
    };
    std::vector<renderer::Md3Instance> out;
    for (auto& bot : bots) pose_bot(parts, anims, bot, 10.5f, 1.0f / 60.0f, nullptr, out);
    ASSERT_EQ(out.size(), 9u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].model->path, (std::array<std::string, 3>{"lower", "upper", "head"}[i % 3])) << i;
    }
    for (const std::size_t head : {2u, 5u, 8u}) {
        EXPECT_EQ(out[head].frame_a, 0u);
        EXPECT_EQ(out[head].frame_b, 0u);
        EXPECT_EQ(out[head].lerp, 0.0f);
    }
    EXPECT_EQ(out[0].frame_a, 268u);  // idle
    EXPECT_EQ(out[3].frame_a, 12u);   // BOTH_DEATH1 12.5 frames in
    EXPECT_EQ(out[4].frame_a, 12u);
    for (const std::size_t flung : {6u, 7u}) {
        EXPECT_EQ(out[flung].frame_a, 0u);
        EXPECT_EQ(out[flung].frame_b, 0u);
    }
    // Dead bodies are dimmed, the live one is not; the flung one has begun to fall.
    EXPECT_EQ(out[0].colour, glm::vec4(1.0f));
    EXPECT_NEAR(out[3].colour.r, 0.55f, 1e-6f);
    EXPECT_NEAR(out[6].colour.r, 0.55f, 1e-6f);
    EXPECT_LT(bots[2].corpse_position.z, 200.0f);
    EXPECT_NEAR(out[6].transform[3][2], bots[2].corpse_position.z, 1e-4f);
    // The dead animated pose stands at the position itself, the live one 24 units lower.
    EXPECT_EQ(out[3].transform[3][2], 100.0f);
    EXPECT_NEAR(out[0].transform[3][2], 76.0f, 1.5f);
}

TEST(RigPose, RemotePlayersUnlessHidden) {
    const RigModels parts{named_part("lower", 308), named_part("upper", 308), named_part("head", 1)};
    RemotePose seen;
    seen.team = 2;
    RemotePose hidden;
    hidden.hidden = 1;
    std::vector<renderer::Md3Instance> out;
    pose_remote(parts, hidden, 1.0f, out);
    EXPECT_TRUE(out.empty());
    pose_remote(parts, seen, 1.0f, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].model->path, "head");
    EXPECT_EQ(out[2].colour, glm::vec4(0.3f, 0.55f, 1.0f, 1.0f));
}

// A player folder of three one-surface parts: the lower with "tag_torso", the upper with
// "tag_head", in each of their frames.
void write_rig(testsupport::TempTree& tree, const std::string& folder) {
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
    const std::vector<renderer::Md3Instance>& world = app->renderer->md3->world;
    ASSERT_EQ(world.size(), 6u);
    const std::string paths[] = {"lower", "upper", "head"};
    for (std::size_t i = 0; i < world.size(); ++i)
        EXPECT_EQ(world[i].model->path, folder + "/" + paths[i % 3] + ".md3") << i;
    // The upper body sits on the lower one's tag: 16 units up, scaled by the bot's size.
    EXPECT_NEAR(world[1].transform[3][2] - world[0].transform[3][2], 16.0f * size_factor("a"), 1e-3f);

    // The scene rebuilds the remote players from the snapshot tracks.
    RemoteSample sample;
    sample.arrival = std::chrono::steady_clock::now();
    app->remote_tracks[3].push(sample);
    app->scene_phase(1.0f / 60.0f);
    ASSERT_EQ(app->remote_poses.size(), 1u);
    EXPECT_EQ(world.size(), 9u);
    EXPECT_EQ(world[8].model->path, folder + "/head.md3");

    // Without the rig nothing is posed.
    app->player_rig.reset();
    app->scene_phase(1.0f / 60.0f);
    EXPECT_TRUE(world.empty());
}

}  // namespace
}  // namespace kr::engine
