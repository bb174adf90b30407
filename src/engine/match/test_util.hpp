#pragma once
// Small App fixtures for the match-rule tests: a solo App without window (or with a renderer, for
// the MD3 models), one executor batch, bots, a level made only of spawn points (no geometry), and a sound
// system on the loopback device.
#include <memory>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "support/log_capture.hpp"
#include "support/sound_writer.hpp"

namespace kr::engine::testing_match {

// Pushes the requests and runs one batch of the executor; the lines it logged at info and above.
inline std::vector<testsupport::LogLine> run_batch(App& app, std::vector<AppCommand> commands) {
    for (auto& command : commands) app.command_queue->push(std::move(command));
    EventLoop loop;
    testsupport::LogCapture capture(common::LogLevel::Info);
    app.run_commands(loop);
    return capture.lines();
}

inline std::unique_ptr<App> make_solo_app() {
    return std::make_unique<App>(std::make_shared<filesystem::Vfs>(), 640, 480, std::string("maps/test.bsp"),
                                 net_request::Solo{}, false, 0, false, std::nullopt, std::nullopt,
                                 // No environment: the real per-user config stays untouched.
                                 [](const char*) { return std::optional<std::string>(); });
}

// A solo App over `vfs` with the renderer of a hidden 32 x 24 window, its materials attached so
// MD3 models load; null when no window opens (no display).
inline std::unique_ptr<App> make_app_with_renderer(std::shared_ptr<const filesystem::Vfs> vfs) {
    auto window =
        gpu::Window::create({.title = "kr-engine-test", .width = 32, .height = 24, .hidden = true}, {});
    if (!window) return nullptr;
    auto made = renderer::Renderer::create(window.value());
    if (!made) return nullptr;
    auto app = std::make_unique<App>(vfs, 32, 24, std::string("maps/test.bsp"), net_request::Solo{}, false, 0,
                                     false, std::nullopt, std::nullopt,
                                     [](const char*) { return std::optional<std::string>(); });
    app->renderer.emplace(std::move(made).value());
    renderer::attach_materials(*app->renderer, renderer::load_shader_registry(*vfs), image::ImageCache(vfs));
    return app;
}

inline game::ArenaBot& add_bot(App& app, std::string name, std::int32_t health = 100) {
    game::ArenaBot bot;
    bot.id = static_cast<std::uint32_t>(app.bots.size() + 1);
    bot.state.name = std::move(name);
    bot.health = game::Health{health, 100};
    app.bots.push_back(std::move(bot));
    return app.bots.back();
}

inline game::World spawn_world(std::vector<game::SpawnPoint> points,
                               std::optional<game::SpawnPoint> player_start = std::nullopt) {
    game::World world;
    world.spawn_points = std::move(points);
    world.player_start = player_start;
    return world;
}

// Points 0..count-1 at x = 100·i, facing yaw 10·i.
inline std::vector<game::SpawnPoint> numbered_points(std::size_t count) {
    std::vector<game::SpawnPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        const float f = static_cast<float>(i);
        points.push_back({{100.0f * f, 0.0f, 0.0f}, {0.0f, 10.0f * f, 0.0f}});
    }
    return points;
}

// Gives the App a sound system that renders on demand, with the 0.2 s half-scale sine of the
// sound writer registered; returns the sine's handle.
inline sound::SoundHandle give_loopback_sound(App& app) {
    app.sound = sound::SoundSystem::create(64, {.loopback = true}).value();
    return app.sound->register_sound("sound/sine.wav", testsupport::write_sine(testsupport::SoundFormat::Wav))
        .value();
}

}  // namespace kr::engine::testing_match
