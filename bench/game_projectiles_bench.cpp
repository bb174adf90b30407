// One frame of 200 projectiles against 16 bots per iteration: every projectile steps once from
// its start (one level trace plus a pass over the bots), on the test arena and on the built-in
// island. The items count projectiles, so the time per item is the time per projectile step.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/projectiles.hpp"
#include "game/world.hpp"
#include "support/brush_world.hpp"
#include "terrain/terrain.hpp"

namespace {

using kr::game::Projectile;

constexpr int kProjectiles = 200;
constexpr int kBots = 16;
constexpr float kFrame = 1.0f / 60.0f;

const kr::game::World& arena() {
    static const auto world = kr::game::World::from_bsp(kr::testsupport::arena().build());
    return world;
}

const kr::terrain::Heightmap& island() {
    static const auto map = kr::terrain::generate_synthetic_island();
    return map;
}

// Bots on a ring around `centre`; projectiles from the centre outward, a few homing, a few
// grenades and plasma balls, so every path of the step runs.
struct Scene {
    std::vector<kr::game::ArenaBot> bots;
    std::vector<Projectile> projectiles;
};

Scene scene(glm::vec3 centre, float ring) {
    Scene s;
    for (int i = 0; i < kBots; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / kBots;
        kr::game::ArenaBot bot;
        bot.id = static_cast<std::uint32_t>(i + 1);
        bot.move.origin = centre + glm::vec3(ring * std::cos(a), ring * std::sin(a), 0.0f);
        s.bots.push_back(bot);
    }
    for (int i = 0; i < kProjectiles; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / kProjectiles;
        Projectile p;
        p.position = centre + glm::vec3(0.0f, 0.0f, 30.0f + static_cast<float>(i % 5));
        p.velocity = glm::vec3(900.0f * std::cos(a), 900.0f * std::sin(a), -40.0f);
        p.expire_time = 100.0f;
        p.damage = 100;
        switch (i % 4) {
            case 0:
                p.weapon = kr::game::Weapon::Rocketlauncher;
                p.homing_target = static_cast<std::uint32_t>(i % kBots + 1);
                break;
            case 1:
                p.weapon = kr::game::Weapon::Grenadelauncher;
                p.gravity = 800.0f;
                p.bounce = 1;
                break;
            case 2:
                p.weapon = kr::game::Weapon::Plasmagun;
                break;
            default:
                p.weapon = kr::game::Weapon::Bfg;
                break;
        }
        // Far out along the path, so most steps fly on rather than detonate.
        p.position += glm::normalize(p.velocity) * ring * 0.5f;
        s.projectiles.push_back(p);
    }
    return s;
}

void run(benchmark::State& state, const Scene& s, const kr::collision::CollisionWorld* world,
         const kr::terrain::Heightmap* terrain) {
    std::vector<kr::game::Detonation> detonations;
    std::vector<kr::game::TrailPuff> puffs;
    std::vector<glm::vec3> spiral;
    kr::game::ProjectileContext ctx{
        1.0f, kFrame, s.bots, {0.0f, 0.0f, -5000.0f}, 100, 0.0f, world, terrain, detonations, puffs, spiral};
    std::vector<Projectile> flying;
    for (auto _ : state) {
        flying = s.projectiles;
        detonations.clear();
        puffs.clear();
        spiral.clear();
        std::size_t kept = 0;
        for (auto& p : flying) kept += kr::game::step_projectile(p, ctx) ? 1 : 0;
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * kProjectiles);
}

void BM_ProjectilesArena(benchmark::State& state) {
    const Scene s = scene({0.0f, 0.0f, 0.0f}, 300.0f);
    run(state, s, &arena().collision, nullptr);
}
BENCHMARK(BM_ProjectilesArena);

void BM_ProjectilesIsland(benchmark::State& state) {
    const auto& map = island();
    const float x = map.meta.origin_x + static_cast<float>(map.width) * map.meta.units_per_sample * 0.5f;
    const float y = map.meta.origin_y + static_cast<float>(map.height) * map.meta.units_per_sample * 0.5f;
    const Scene s = scene({x, y, map.height_at(x, y) + 20.0f}, 600.0f);
    run(state, s, nullptr, &map);
}
BENCHMARK(BM_ProjectilesIsland);

}  // namespace
