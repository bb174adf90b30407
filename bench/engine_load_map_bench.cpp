// Loading a BSP level without a renderer or sound system: App::load_map on the generated map of
// about 10 MB, given 20,000 entities (2,500 jump pads and 2,500 teleporters, each with its own
// target, lights and items), against what it cannot do without: reading the file, parsing it
// and building its World.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "bsp/entity.hpp"
#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "game/world.hpp"
#include "support/bsp_builder.hpp"
#include "support/generated_map.hpp"
#include "support/temp_tree.hpp"

namespace {

using namespace kr;

constexpr std::size_t kMapBytes = 8'500'000;  // rooms; the entities bring the file to about 10 MB
constexpr std::size_t kEntities = 20'000;
constexpr std::size_t kTriggers = 5'000;
constexpr const char* kPath = "maps/bench.bsp";

// Each trigger gets its own inline model in a room and a target 200 units above it; the rest of
// the entities are lights and items.
bsp::Bsp bench_map() {
    bsp::Bsp map = testsupport::generated_map(kMapBytes);
    const std::size_t rooms = testsupport::generated_map_rooms(kMapBytes);
    std::string& text = map.entity_text;
    const std::size_t existing = bsp::parse_entities(text).size();
    for (std::size_t i = 0; i < kTriggers; ++i) {
        const glm::vec3 corner = testsupport::room_origin(i % rooms, rooms) + glm::vec3(64.0f, 64.0f, 16.0f);
        const glm::vec3 top = corner + glm::vec3(16.0f, 16.0f, 200.0f);
        map.models.push_back({corner, corner + glm::vec3(32.0f), 0, 0, 0, 0});
        text += fmt::format("{{\n\"classname\" \"{}\"\n\"model\" \"*{}\"\n\"target\" \"t{}\"\n}}\n",
                            i % 2 == 0 ? "trigger_push" : "trigger_teleport", map.models.size() - 1, i);
        text += fmt::format(
            "{{\n\"classname\" \"target_position\"\n\"targetname\" \"t{}\"\n\"origin\" \"{} {} {}\"\n}}\n", i,
            top.x, top.y, top.z);
    }
    for (std::size_t i = existing + 2 * kTriggers; i < kEntities; ++i) {
        const glm::vec3 at = testsupport::room_origin(i % rooms, rooms) + glm::vec3(100.0f, 100.0f, 32.0f);
        text += fmt::format("{{\n\"classname\" \"{}\"\n\"origin\" \"{} {} {}\"\n\"light\" \"300\"\n}}\n",
                            i % 4 == 0 ? "item_health" : "light", at.x, at.y, at.z);
    }
    return map;
}

struct BenchLevel {
    testsupport::TempTree tree;
    std::shared_ptr<filesystem::Vfs> vfs = std::make_shared<filesystem::Vfs>();
    std::size_t file_bytes = 0;

    BenchLevel() {
        // Only the warnings: a load's info lines would be most of what is measured otherwise.
        common::init_logging();
        common::LogDirectives quiet;
        quiet.default_level = common::LogLevel::Warn;
        common::set_log_directives(quiet);
        const auto bytes = testsupport::build_bsp(bench_map());
        file_bytes = bytes.size();
        tree.write(fmt::format("data/{}", kPath), bytes);
        if (!vfs->mount(tree.path("data"))) std::abort();
    }
};

const BenchLevel& level() {
    static const BenchLevel loaded;
    return loaded;
}

void BM_ReadParseWorld(benchmark::State& state) {
    const BenchLevel& l = level();
    std::size_t entities = 0;
    for (auto _ : state) {
        auto bytes = l.vfs->read(kPath).value();
        auto map = bsp::parse_bsp(bytes).value();
        const game::World world = game::World::from_bsp(std::move(map));
        entities = world.entities.size();
        benchmark::DoNotOptimize(entities);
    }
    state.counters["file_MB"] = static_cast<double>(l.file_bytes) / 1e6;
    state.counters["entities"] = static_cast<double>(entities);
}
BENCHMARK(BM_ReadParseWorld)->Unit(benchmark::kMillisecond);

void BM_LoadMap(benchmark::State& state) {
    const BenchLevel& l = level();
    engine::App app(l.vfs, 640, 480, std::string(kPath), engine::net_request::Solo{}, false, 0, false,
                    std::nullopt, std::nullopt, [](const char*) { return std::optional<std::string>(); });
    for (auto _ : state) {
        if (!app.load_map(kPath)) std::abort();
    }
    state.counters["jump_pads"] = static_cast<double>(app.jump_pads.size());
    state.counters["teleports"] = static_cast<double>(app.teleports.size());
}
BENCHMARK(BM_LoadMap)->Unit(benchmark::kMillisecond);

}  // namespace
