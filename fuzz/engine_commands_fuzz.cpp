// The App's console on arbitrary lines, then the executor on what they queued: a windowless App
// on a small fixture level (spawn points, three placed props, and a sloped height field when the
// first byte is odd). Nothing crashes; editor values stay finite, edits names stay plain file
// names, the integer parsers agree with one another; after the run the queue is empty, props stay
// finite with a scale of at least 0.001, the chat feed holds at most 4 lines, and the loop exits
// exactly when a quit was queued.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bsp/bsp.hpp"
#include "common/command.hpp"
#include "engine/app/app.hpp"
#include "engine/app/commands.hpp"

namespace {

namespace ac = kr::engine::app_command;

void check_numbers(std::string_view token) {
    const auto u8 = kr::engine::parse_command_u8(token);
    const auto usize = kr::engine::parse_command_usize(token);
    const auto i32 = kr::engine::parse_command_i32(token);
    if (u8 && (!usize || *usize != *u8 || !i32 || *i32 != *u8)) std::abort();
    if (i32 && *i32 >= 0 && !token.starts_with('-') && (!usize || *usize != static_cast<std::uint64_t>(*i32)))
        std::abort();
}

// [A-Za-z0-9_.-]+ without a leading '.'; none stands for the level's default.
bool plain_name(const std::optional<std::string>& name) {
    if (!name) return true;
    if (name->empty() || name->front() == '.') return false;
    for (const char c : *name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

void check(const kr::engine::AppCommand& command) {
    if (const auto* m = std::get_if<ac::EdMove>(&command)) {
        if (!std::isfinite(m->dx) || !std::isfinite(m->dy) || !std::isfinite(m->dz)) std::abort();
    } else if (const auto* s = std::get_if<ac::EdScale>(&command)) {
        if (!std::isfinite(s->factor)) std::abort();
    } else if (const auto* r = std::get_if<ac::EdRotate>(&command)) {
        if (!std::isfinite(r->degrees)) std::abort();
    } else if (const auto* sp = std::get_if<ac::EdSpawn>(&command)) {
        if (sp->scale && !std::isfinite(*sp->scale)) std::abort();
    } else if (const auto* save = std::get_if<ac::EdSave>(&command)) {
        if (!plain_name(save->name)) std::abort();
    } else if (const auto* load = std::get_if<ac::EdLoad>(&command)) {
        if (!plain_name(load->name)) std::abort();
    } else if (const auto* say = std::get_if<ac::Say>(&command)) {
        if (say->text.empty()) std::abort();
    }
}

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Four deathmatch points on an empty world.
kr::game::World fixture_world() {
    kr::bsp::Bsp map;
    map.entity_text = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (const char* origin : {"0 0 24", "-200 0 24", "200 0 24", "0 200 24"})
        map.entity_text +=
            std::string("{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"") + origin + "\"\n}\n";
    return kr::game::World::from_bsp(std::move(map));
}

// 8 × 8 samples 16 units apart, rising along x and y.
std::shared_ptr<const kr::terrain::Heightmap> fixture_terrain() {
    auto map = std::make_shared<kr::terrain::Heightmap>();
    map->width = map->height = map->meta.width = map->meta.height = 8;
    map->meta.units_per_sample = 16.0f;
    map->meta.z_max = 65535.0f;
    for (std::uint16_t j = 0; j < 8; ++j) {
        for (std::uint16_t i = 0; i < 8; ++i)
            map->heights.push_back(static_cast<std::uint16_t>(30 * i + 7 * j));
    }
    map->splat.assign(map->heights.size(), kr::terrain::SplatTexel{255, 0, 0, 0});
    return map;
}

struct Fixture {
    std::unique_ptr<kr::engine::App> app;
    kr::game::World world = fixture_world();
    std::shared_ptr<const kr::terrain::Heightmap> terrain = fixture_terrain();

    Fixture() {
        app = std::make_unique<kr::engine::App>(std::make_shared<kr::filesystem::Vfs>(), 640, 480,
                                                std::nullopt, kr::engine::net_request::Solo{}, false, 0,
                                                false, std::nullopt, std::nullopt,
                                                [](const char*) { return std::optional<std::string>(); });
        // No catalogue: a download request never reaches the network.
        app->map_downloader.entries.clear();
    }

    // The level and the match as each input finds them.
    void reset(bool on_terrain) {
        kr::engine::App& a = *app;
        a.world = world;
        a.terrain = on_terrain ? terrain : nullptr;
        a.placed_props.clear();
        for (const float x : {20.0f, 40.0f, 60.0f}) {
            kr::engine::PlacedProp prop;
            prop.name = "rock";
            prop.position = {x, 30.0f, 0.0f};
            a.placed_props.push_back(prop);
        }
        a.selected_prop.reset();
        a.bots.clear();
        a.projectiles.clear();
        a.chat_feed.clear();
        a.powerups.fill(std::nullopt);
        a.holdable.reset();
        a.game_time = 0.0f;
        a.restart_match();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    kr::engine::App& app = *fixture.app;
    fixture.reset(size > 0 && (data[0] & 1) != 0);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        for (const auto& token : kr::common::tokenize_command_line(line)) check_numbers(token);
        app.commands->dispatch(line);
        start = end + 1;
    }
    bool quit = false;
    for (auto& command : app.command_queue->take_all()) {
        check(command);
        quit = quit || std::holds_alternative<ac::Quit>(command);
        // Saving writes under the working folder and a GLB load reads any path: not run here.
        if (std::holds_alternative<ac::EdSave>(command) || std::holds_alternative<ac::EdLoadGlb>(command))
            continue;
        app.command_queue->push(std::move(command));
    }

    kr::engine::EventLoop loop;
    app.run_commands(loop);
    if (!app.command_queue->take_all().empty() || loop.exiting() != quit) std::abort();
    for (const kr::engine::PlacedProp& prop : app.placed_props) {
        if (!finite(prop.position) || !finite(prop.normal) || !std::isfinite(prop.yaw)) std::abort();
        if (!(prop.scale >= 0.001f) || !std::isfinite(prop.scale) || prop.align > 1) std::abort();
    }
    if (app.chat_feed.size() > 4) std::abort();
    for (const auto& expiry : app.powerups) {
        if (expiry && !std::isfinite(*expiry)) std::abort();
    }
    return 0;
}
