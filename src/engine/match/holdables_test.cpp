/*
 * Runs holdables, random drops and the MD3 model cache through a whole App and checks the state
 * each call leaves behind. The holdable tests set fields on a solo App, call use_holdable and
 * compare health, position, flashes and log lines; a use that does nothing must leave the item
 * held. The drop tests share the global GameRng, so they reset it before relying on its state or
 * its first draw. The two model tests build a renderer over a temporary data folder and are
 * skipped when DISPLAY is unset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/match/rules.hpp"
#include "engine/match/test_util.hpp"
#include "game/rng.hpp"
#include "support/log_capture.hpp"
#include "support/md3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testing_match::make_solo_app;
using testing_match::numbered_points;
using testing_match::spawn_world;

// The medkit sets health to a fixed 125 whatever the maximum: 1 of 100 becomes 125, while 180 of
// 200 stays at 180 and the item is kept. A dead player at 0 is not revived.
TEST(Medkit, HealsTo125UnlessAlreadyThere) {
    struct Case {
        game::Health before;
        std::int32_t after;
        bool consumed;
    };
    const Case cases[] = {
        {{124, 100}, 125, true},  {{100, 100}, 125, true},  // over the maximum
        {{1, 100}, 125, true},    {{125, 100}, 125, false},
        {{180, 200}, 180, false}, {{0, 100}, 0, false},  // dead
    };
    for (const auto& c : cases) {
        auto app = make_solo_app();
        app->holdable = game::Holdable::Medkit;
        app->health = c.before;
        // Made anew for each case, so a log line from an earlier case cannot satisfy the check
        // below.
        testsupport::LogCapture capture(LogLevel::Info);
        app->use_holdable();
        EXPECT_EQ(app->health.current, c.after) << c.before.current;
        EXPECT_EQ(app->health.max, c.before.max);
        EXPECT_EQ(app->holdable.has_value(), !c.consumed) << c.before.current;
        // Compared with consumed rather than expected true, so a refused use must also stay out of
        // the log.
        EXPECT_EQ(capture.contains(LogLevel::Info, fmt::format("use medkit: {} → 125 HP", c.before.current)),
                  c.consumed);
    }
}

TEST(Medkit, NotDuringTheMatchOverBanner) {
    auto app = make_solo_app();
    app->holdable = game::Holdable::Medkit;
    app->health.current = 10;
    // A filled match_result is what marks the match as over here; health of 10 would otherwise
    // make the medkit usable.
    app->match_result = killer::Player{};
    app->use_holdable();
    EXPECT_EQ(app->health.current, 10);
    EXPECT_TRUE(app->holdable);
}

TEST(Teleporter, StaysHeldWithoutDeathmatchPoints) {
    auto app = make_solo_app();
    app->holdable = game::Holdable::Teleporter;
    app->player_move.origin = {1, 2, 3};
    app->use_holdable();  // no level
    // The start lies at (50, 50, 0), so falling back on it would show as a move away from (1, 2,
    // 3).
    app->world = spawn_world({}, game::SpawnPoint{{50, 50, 0}, {}});
    app->use_holdable();  // only a player start
    EXPECT_EQ(app->holdable, game::Holdable::Teleporter);
    EXPECT_EQ(app->player_move.origin, glm::vec3(1, 2, 3));
    EXPECT_TRUE(app->flashes.empty());
}

TEST(Teleporter, LandsWhereARespawnWouldInTheSameMillisecond) {
    auto app = make_solo_app();
    app->world = spawn_world(numbered_points(16));
    app->game_time = 21.004f;
    app->deaths = 2;
    app->player_move.origin = {-5, -5, 30};
    app->player_move.velocity = {100, 0, 50};
    app->player_move.on_ground = 1;
    app->holdable = game::Holdable::Teleporter;

    testsupport::LogCapture capture(LogLevel::Info);
    app->use_holdable();
    // The expected index is worked out by the respawn rule from the same time, death count and
    // number of points, which ties the teleporter to that rule instead of to a fixed number.
    const auto point = player_spawn_index(21.004f, 2, 16);
    // Point i is expected at x = 100·i with a yaw of 10·i, so index 3 would give x 300 and yaw 30,
    // and both values reveal which point was taken.
    const glm::vec3 want{100.0f * static_cast<float>(point), 0.0f, 40.0f};
    EXPECT_EQ(app->player_move.origin, want);
    EXPECT_EQ(app->player_move.angles.y, 10.0f * static_cast<float>(point));
    EXPECT_EQ(app->player_move.velocity, glm::vec3(0.0f));
    EXPECT_EQ(app->player_move.on_ground, 0);
    EXPECT_FALSE(app->holdable);
    // Stops the test before the indexing below if a flash is missing. The first flash marks the
    // place left, the second the place reached.
    ASSERT_EQ(app->flashes.size(), 2u);
    EXPECT_EQ(app->flashes[0].start, glm::vec3(-5, -5, 30));
    EXPECT_EQ(app->flashes[1].start, want);
    EXPECT_EQ(app->flashes[1].colour, glm::vec4(0.5f, 0.3f, 1.0f, 1.0f));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "use teleporter: [-5.0, -5.0, 30.0] → " + point_text(want)));

    // Again within the same millisecond and death count: the same point.
    app->holdable = game::Holdable::Teleporter;
    // The first use spent the item, hence the refill. The player now stands elsewhere, which must
    // not affect the pick.
    app->use_holdable();
    EXPECT_EQ(app->player_move.origin, want);
}

TEST(DropRandomPickup, NothingWithoutARenderer) {
    auto app = make_solo_app();
    // Puts the generator at its initial state, so that even one draw would make the last check
    // fail.
    game::GameRng::reset();
    app->drop_random_pickup({10, 10, 0});
    EXPECT_TRUE(app->pickups.empty());
    EXPECT_EQ(game::GameRng::state(), game::GameRng::kInitialState);  // no draw either
}

// An App with a renderer over a data folder holding a small MD3 model at each path.
struct ModelApp {
    // Declared before app and therefore destroyed after it, so the tree outlives the App that
    // reads from it.
    testsupport::TempTree tree;
    std::unique_ptr<App> app;

    // Writes the models, mounts the folder and only then builds the App. False means the mount
    // failed or no App could be made, so callers assert on it before touching app.
    bool start(const std::vector<std::string>& models) {
        testsupport::Md3Spec spec;
        spec.surfaces.push_back({});
        for (const std::string& path : models) tree.write("data/" + path, testsupport::write_md3(spec));
        auto vfs = std::make_shared<filesystem::Vfs>();
        // With an empty model list no write has created the folder, and the mount below needs one.
        tree.make_dir("data");
        if (!vfs->mount(tree.path("data"))) return false;
        app = testing_match::make_app_with_renderer(vfs);
        return app != nullptr;
    }
};

TEST(Md3ModelsGpu, LoadOncePerPathAndRetryWhatFailed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ModelApp m;
    ASSERT_TRUE(m.start({"models/a.md3", "models/gone.md3"}));
    App& app = *m.app;
    const auto a = app.load_md3_cached("models/a.md3");
    ASSERT_TRUE(a);
    const auto model = std::static_pointer_cast<const renderer::Md3GpuModel>(a.value());
    EXPECT_EQ(model->path, "models/a.md3");
    // Equal pointers show that the second call returned the cached model instead of loading
    // another.
    EXPECT_EQ(app.load_md3_cached("models/a.md3").value(), a.value());
    EXPECT_EQ(app.md3_cache.size(), 1u);

    // The renderer's error, not cached; the file is read again on the next call.
    const auto gone_file = m.tree.path("data/models/gone.md3");
    std::filesystem::remove(gone_file);
    const auto gone = app.load_md3_cached("models/gone.md3");
    ASSERT_FALSE(gone);
    // A direct load through the renderer gives the reference error, which the cached path must
    // pass on unchanged.
    EXPECT_EQ(gone.error(), app.renderer->load_md3(*app.vfs, "models/gone.md3").error());
    EXPECT_TRUE(gone.error().text().starts_with("md3 read models/gone.md3: ")) << gone.error().text();
    EXPECT_FALSE(app.md3_cache.contains("models/gone.md3"));
    m.tree.write("data/models/gone.md3", testsupport::write_md3({}));
    EXPECT_TRUE(app.load_md3_cached("models/gone.md3"));
}

TEST(Md3ModelsGpu, ABotsDropAppearsOnceItsModelLoads) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The item the first draw picks, and only its model in the data.
    game::GameRng::reset();
    // Makes the draw the drop will make, to learn which model it will ask for.
    const DropItem item =
        choose_drop(game::centred_magnitude(game::GameRng::next()), game::Weapon::Machinegun);
    ModelApp m;
    ASSERT_TRUE(m.start({std::string(item.model)}));
    App& app = *m.app;
    // Must be the weapon given to choose_drop above, since ammo and weapon drops depend on it.
    app.weapon = game::Weapon::Machinegun;
    // Rewinds the generator so the drop repeats the draw that chose item; the second draw could
    // pick an item whose model is not in the folder.
    game::GameRng::reset();
    app.drop_random_pickup({10, 10, 0});
    ASSERT_EQ(app.pickups.size(), 1u);
    EXPECT_EQ(app.pickups[0].kind, item.kind);
    EXPECT_EQ(app.pickups[0].model, app.md3_cache.at(std::string(item.model)));
    EXPECT_EQ(app.pickups[0].position, glm::vec3(10, 10, kDropLift));
    // A restart of the match takes it back.
    EXPECT_TRUE(app.pickups[0].dropped);
}

}  // namespace
}  // namespace kr::engine
