// The scene phase's CPU cost on a busy arena frame (60 pickups, a third of them GLB props,
// 3000 placed props, 40 projectiles, 200 particles and 20 flashes of which 5 rails) against
// appending the records it queues (lights, MD3 draws, prop instances and beam vertices) straight
// into the renderer's queues. Opens a hidden window: run it under a display.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "engine/app/app.hpp"
#include "engine/match/test_util.hpp"
#include "model/glb.hpp"
#include "support/glb_writer.hpp"
#include "support/md3_writer.hpp"
#include "support/temp_tree.hpp"

namespace {

using namespace kr;
using engine::App;

constexpr int kPickups = 60;
constexpr int kPlacedProps = 3000;
constexpr int kPropModels = 25;
constexpr int kProjectiles = 40;
constexpr int kParticles = 200;
constexpr int kFlashes = 20;
// The scene's fixed clock: it becomes game_time, and particles and flashes state their end times
// as offsets from it, so they must move together if it changes.
constexpr float kNow = 10.0f;

// Owns the files on disk and the app that reads them. Members are destroyed in reverse order, so
// the app goes before the tree it was mounted from; keep tree declared first.
struct BusyScene {
    testsupport::TempTree tree;
    std::unique_ptr<App> app;

    BusyScene() {
        tree.write("data/models/box.md3",
                   testsupport::write_md3(testsupport::md3_box(8.0f, "models/box.tga")));
        auto vfs = std::make_shared<filesystem::Vfs>();
        (void)vfs->mount(tree.path("data"));
        app = engine::testing_match::make_app_with_renderer(vfs);
        // Without a renderer the scene stays empty and app stays null, so each benchmark has to
        // test app before using it.
        if (!app) return;
        App& a = *app;
        renderer::Renderer& r = *a.renderer;
        a.game_time = kNow;
        const game::ModelHandle box = a.load_md3_cached("models/box.md3").value();
        const auto glb = model::load_glb(testsupport::glb_box({})).value();
        r.load_drone_model("health_pack", glb);
        a.prop_scales["health_pack"] = 1.5f;
        // One GLB is registered under 25 names, prop-0 to prop-24, which are the names the placed
        // props below refer to.
        for (int m = 0; m < kPropModels; ++m) r.load_drone_model(fmt::format("prop-{}", m), glb);

        for (int i = 0; i < kPickups; ++i) {
            game::MapPickup p;
            p.model = box;
            // Every third pickup is Health, 20 of the 60. Since sub_kind cycles through 1 to 9
            // with the same index, Health ones only get 1, 4 and 7.
            p.kind = i % 3 == 0 ? game::PickupKind::Health : game::PickupKind::Ammo;
            p.sub_kind = static_cast<std::uint8_t>(1 + i % 9);
            p.cap = i == 0 ? 200 : 100;
            p.position = {static_cast<float>(i % 10) * 64.0f, static_cast<float>(i / 10) * 64.0f, 24.0f};
            a.pickups.push_back(p);
        }
        // Scattered props come in runs of one model, as a terrain loader makes them.
        for (int i = 0; i < kPlacedProps; ++i) {
            engine::PlacedProp prop;
            // Integer division gives runs of 120 props: 0 to 119 use prop-0, 120 starts prop-1,
            // and 2999 gives 74975 / 3000 = 24, the last registered model.
            prop.name = fmt::format("prop-{}", i * kPropModels / kPlacedProps);
            prop.align = i % 2 == 0 ? 1 : 0;
            prop.normal = glm::normalize(glm::vec3(0.1f * static_cast<float>(i % 5), 0.05f, 1.0f));
            prop.position = {static_cast<float>(i % 60) * 32.0f, static_cast<float>(i / 60) * 32.0f, 0.0f};
            prop.yaw = 0.01f * static_cast<float>(i);
            prop.scale = 1.0f + 0.001f * static_cast<float>(i);
            a.placed_props.push_back(prop);
        }
        for (int i = 0; i < kProjectiles; ++i) {
            game::Projectile p;
            p.model = box;
            // Cycles through the weapon values 3 to 8.
            p.weapon = static_cast<game::Weapon>(3 + i % 6);
            p.position = {static_cast<float>(i) * 10.0f, 0.0f, 40.0f};
            p.velocity = {900.0f, static_cast<float>(i) * 5.0f, -static_cast<float>(i)};
            a.projectiles.push_back(p);
        }
        for (int i = 0; i < kParticles; ++i) {
            engine::Particle p;
            p.position = {static_cast<float>(i), 0.0f, 30.0f};
            p.velocity = {0.0f, 100.0f, 50.0f};
            p.die_time = kNow + 0.5f;
            p.life = 1.0f;
            a.particles.push_back(p);
        }
        for (int i = 0; i < kFlashes; ++i) {
            game::FlashEffect f;
            // Five rails, five lightning bolts and ten plain flashes, laid out as parallel 600
            // unit segments.
            f.kind = i < 5    ? game::FlashKind::Rail
                     : i < 10 ? game::FlashKind::Lightning
                              : game::FlashKind::Flash;
            f.start = {0.0f, static_cast<float>(i) * 16.0f, 40.0f};
            f.end = {600.0f, static_cast<float>(i) * 16.0f, 40.0f};
            f.expires_at = kNow + 0.05f;
            f.life = 0.6f;
            a.flashes.push_back(f);
        }
    }

    // What a frame leaves to draw; the renderer empties these itself after a render.
    void clear_drawn() const {
        // Both queues are appended to, so without this they would grow with every iteration. The
        // MD3 and beam queues are left alone here; BM_AppendSceneRecords clears those itself.
        app->renderer->dlights.clear(renderer::DlightClass::Frame);
        app->renderer->drone_queue.clear();
    }
};

// Built on the first call, which both benchmarks make before their timed loops, and then shared by
// them and by repeated runs. Whatever one run leaves in the queues is still there for the next.
BusyScene& busy_scene() {
    static BusyScene scene;
    return scene;
}

void BM_ScenePhase(benchmark::State& state) {
    BusyScene& scene = busy_scene();
    if (!scene.app) {
        state.SkipWithError("no window");
        return;
    }
    renderer::Renderer& r = *scene.app->renderer;
    for (auto _ : state) {
        // Clearing at the start rather than the end leaves the last iteration's records in place
        // for the counters read after the loop.
        scene.clear_drawn();
        scene.app->scene_phase(0.016f);
        benchmark::DoNotOptimize(r.beams.vertices.data());
    }
    state.counters["lights"] = static_cast<double>(r.dlights.frame.size());
    state.counters["md3"] = static_cast<double>(r.md3->world.size());
    state.counters["props"] = static_cast<double>(r.drone_queue.size());
    state.counters["beam_vertices"] = static_cast<double>(r.beams.vertices.size());
}
BENCHMARK(BM_ScenePhase)->Unit(benchmark::kMicrosecond);

// The same records, made once by the scene, appended again through the same queue calls.
void BM_AppendSceneRecords(benchmark::State& state) {
    BusyScene& scene = busy_scene();
    if (!scene.app) {
        state.SkipWithError("no window");
        return;
    }
    renderer::Renderer& r = *scene.app->renderer;
    // An earlier run may have left its last frame queued; without this the copies below could hold
    // those records as well.
    scene.clear_drawn();
    scene.app->scene_phase(0.016f);
    // Copies, not references: the loop empties the very queues these records come from.
    const std::vector<renderer::TimedDlight> lights(r.dlights.frame.begin(), r.dlights.frame.end());
    const std::vector<renderer::Md3Instance> md3 = r.md3->world;
    const std::vector<renderer::DroneInstance> props = r.drone_queue;
    const std::vector<renderer::BeamVertex> beams(r.beams.vertices.begin(), r.beams.vertices.end());
    for (auto _ : state) {
        scene.clear_drawn();
        // These resets are inside the timed loop, so their cost counts towards the baseline along
        // with the appends.
        r.reset_2d_layer();
        r.md3->clear();
        r.beams.clear();
        for (const auto& light : lights) r.add_dlight(light, renderer::DlightClass::Frame);
        // Only the model, transform and colour are passed back; the other fields of the recorded
        // instance are not replayed.
        for (const auto& draw : md3) r.queue_md3(draw.model, draw.transform, draw.colour);
        for (const auto& prop : props) r.drone_queue.push_back(prop);
        r.beams.vertices.insert(r.beams.vertices.end(), beams.begin(), beams.end());
        benchmark::DoNotOptimize(r.beams.vertices.data());
    }
    // Comparable with the props counter of BM_ScenePhase, as a check that both handle the same
    // number of instances.
    state.counters["props"] = static_cast<double>(r.drone_queue.size());
}
BENCHMARK(BM_AppendSceneRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
