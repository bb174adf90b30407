// The scene of a client: pickups the server reports taken, the remote players' poses and the
// snapshot entities with their lights and models.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "support/md3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

TEST(SceneClientGpu, TakenPickupsRemotePlayersAndSnapshotEntities) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    testsupport::TempTree tree;
    tree.write("data/models/test/box.md3",
               testsupport::write_md3(testsupport::md3_box(4.0f, "models/test/skin.tga")));
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("data")));
    auto app = testing_match::make_app_with_renderer(vfs);
    if (!app) GTEST_SKIP() << "no window";
    app->net_mode = net_mode::DemoPlayback{};
    renderer::Renderer& r = *app->renderer;
    const auto box = app->load_md3_cached("models/test/box.md3");
    ASSERT_TRUE(box);
    app->rocket_model = box.value();

    // Two present pickups; the server reports the first one's entity taken.
    for (const std::int64_t entity : {3, 4}) {
        game::MapPickup pickup;
        pickup.entity = entity;
        pickup.model = box.value();
        pickup.position = {static_cast<float>(entity) * 100.0f, 0.0f, 24.0f};
        app->pickups.push_back(pickup);
    }
    app->taken_pickups = {3};

    const auto now = std::chrono::steady_clock::now();
    RemoteSample sample;
    sample.arrival = now;
    sample.origin = {50.0f, 60.0f, 24.0f};
    sample.angles = {0.0f, 135.0f, 0.0f};
    sample.velocity = {10.0f, -20.0f, 5.0f};
    sample.dead = 1;
    sample.team = 2;
    app->remote_tracks[6].push(sample);
    app->remote_tracks[8] = {};  // no sample yet: no pose

    // A rocket that arrived a second ago is carried 0.25 s at most; kind 4 draws nothing.
    app->remote_entities[1] = {now - 1s, 1, {0.0f, 0.0f, 100.0f}, {400.0f, 0.0f, 0.0f}, 1};
    app->remote_entities[2] = {now, 2, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 4};
    app->scene_phase(0.016f);

    ASSERT_EQ(app->remote_poses.size(), 1u);
    const RemotePose& pose = app->remote_poses[0];
    EXPECT_EQ(pose.position, glm::vec3(50.0f, 60.0f, 24.0f));
    EXPECT_EQ(pose.yaw, 135.0f);
    EXPECT_EQ(pose.velocity, glm::vec2(10.0f, -20.0f));
    EXPECT_EQ(pose.colour_index, 6);
    EXPECT_EQ(pose.team, 2);
    EXPECT_EQ(pose.hidden, 1);

    // The second pickup and the rocket: one MD3 each, one light each.
    ASSERT_TRUE(r.md3);
    ASSERT_EQ(r.md3->world.size(), 2u);
    EXPECT_NEAR(r.md3->world[0].transform[3].x, 400.0f, 1e-3f);
    const glm::vec3 rocket_at = glm::vec3(r.md3->world[1].transform[3]);
    EXPECT_NEAR(rocket_at.x, 100.0f, 1e-3f);
    EXPECT_EQ(r.md3->world[1].colour, glm::vec4(1.0f, 0.7f, 0.4f, 1.0f));
    ASSERT_EQ(r.dlights.frame.size(), 2u);
    EXPECT_NEAR(r.dlights.frame[1].position.x, 100.0f, 1e-3f);

    // Outside the mirrored modes the taken set is not read.
    app->net_mode = net_mode::Solo{};
    app->remote_entities.clear();
    app->scene_phase(0.016f);
    EXPECT_EQ(r.md3->world.size(), 2u);
}

}  // namespace
}  // namespace kr::engine
