// The rig posing of 16 running bots with enemies in sight (each: the animation choice, two
// sampled halves, the body motion, two tag interpolations and three instances), on an arena
// level and on a terrain level (four height samples more per bot), against the bare cost of
// what it cannot avoid: 32 tag interpolations and 48 instance appends.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/frame/rig.hpp"
#include "support/terrain_fixtures.hpp"

namespace {

using kr::engine::RigModels;

constexpr int kBots = 16;

// A part of 190 frames (a common short rig), with the tags a player model carries.
std::shared_ptr<const kr::renderer::Md3GpuModel> part(std::vector<std::string> tags) {
    auto md3 = std::make_shared<kr::model::Md3Model>();
    md3->frames.resize(190);
    md3->tags_per_frame = static_cast<std::int64_t>(tags.size());
    for (std::size_t f = 0; f < md3->frames.size(); ++f)
        for (const std::string& tag : tags)
            md3->tags.push_back({tag, {0.0f, 0.0f, 16.0f}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}});
    auto gpu = std::make_shared<kr::renderer::Md3GpuModel>();
    gpu->model = std::move(md3);
    return gpu;
}

RigModels rig() { return {part({"tag_torso"}), part({"tag_weapon", "tag_torso", "tag_head"}), part({})}; }

std::vector<kr::game::ArenaBot> running_bots() {
    std::vector<kr::game::ArenaBot> bots;
    for (int i = 0; i < kBots; ++i) {
        kr::game::ArenaBot bot;
        bot.state.name = "bot" + std::to_string(i + 1);
        bot.health = kr::game::Health{100, 100};
        bot.move.origin = {100.0f + 10.0f * static_cast<float>(i), 200.0f, 40.0f};
        bot.move.velocity = {250.0f, 80.0f, 0.0f};
        bot.move.angles = {5.0f, 20.0f * static_cast<float>(i), 0.0f};
        bot.move.on_ground = 1;
        bot.state.enemy = glm::vec3(600.0f, 600.0f, 80.0f);
        bot.last_fire = 0.0f;
        bots.push_back(std::move(bot));
    }
    return bots;
}

void pose_all(benchmark::State& state, const kr::terrain::Heightmap* heightmap) {
    const RigModels parts = rig();
    std::vector<kr::game::ArenaBot> bots = running_bots();
    std::vector<kr::renderer::Md3Instance> world;
    float t = 1.0f;
    for (auto _ : state) {
        world.clear();
        t += 1.0f / 120.0f;
        const kr::engine::RigAnimations anims = kr::engine::resolve_animations({});
        kr::engine::pose_bots(parts, anims, bots, t, 1.0f / 120.0f, heightmap, world);
        benchmark::DoNotOptimize(world.data());
    }
}

void BM_PoseRigArena(benchmark::State& state) { pose_all(state, nullptr); }
BENCHMARK(BM_PoseRigArena);

void BM_PoseRigTerrain(benchmark::State& state) {
    kr::testsupport::HeightmapSpec spec;
    spec.width = 128;
    spec.height = 128;
    spec.units_per_sample = 8.0f;
    for (std::uint64_t j = 0; j < spec.height; ++j)
        for (std::uint64_t i = 0; i < spec.width; ++i)
            spec.samples.push_back(static_cast<std::uint16_t>((i * 7 + j * 3) % 50));
    const kr::terrain::Heightmap map = kr::testsupport::make_heightmap(spec);
    pose_all(state, &map);
}
BENCHMARK(BM_PoseRigTerrain);

// What posing 16 bots cannot do without: two tags and three appends each.
void BM_TagsAndAppendsOnly(benchmark::State& state) {
    const RigModels parts = rig();
    std::vector<kr::renderer::Md3Instance> world;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        world.clear();
        frame = (frame + 1) % 180;
        for (int i = 0; i < kBots; ++i) {
            const auto torso = parts.lower->model->lerp_tag(frame, frame + 1, 0.5f, "tag_torso");
            const auto head = parts.upper->model->lerp_tag(frame, frame + 1, 0.5f, "tag_head");
            world.push_back({*torso, glm::vec4(1.0f), frame, frame + 1, parts.lower, 0.5f});
            world.push_back({*head, glm::vec4(1.0f), frame, frame + 1, parts.upper, 0.5f});
            world.push_back({*head, glm::vec4(1.0f), 0, 0, parts.head, 0.0f});
        }
        benchmark::DoNotOptimize(world.data());
    }
}
BENCHMARK(BM_TagsAndAppendsOnly);

}  // namespace
