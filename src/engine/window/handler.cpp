// The App as the event loop's handler: window lifecycle, mouse look, config save at exit.
#include <SDL.h>

#include <fmt/format.h>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/app/version.hpp"
#include "engine/window/event_loop.hpp"
#include "engine/window/lifecycle.hpp"
#include "engine/window/sdl_window_ops.hpp"
#include "image/image_cache.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

gpu::InstanceOptions instance_options() {
    gpu::InstanceOptions options;
#ifdef NDEBUG
    options.debug = false;
#endif
    return options;
}

}  // namespace

void App::dispatch_event(EventLoop& loop, const LoopEvent& event) {
    std::visit(Overloaded{
                   [&](const loop_event::Resumed&) {
                       if (!window) first_resume(loop);
                   },
                   [&](const loop_event::AboutToWait&) {
                       if (window) loop.request_redraw();
                   },
                   [&](const loop_event::LoopExiting&) {
                       save_config(config_file_path(env), cvars->write_config(), &unreadable_config);
                   },
                   [&](const loop_event::RawMouseMotion& motion) { mouse_look(motion.dx, motion.dy); },
                   [&](const WindowEvent& window_ev) { window_event(loop, window_ev); },
               },
               event);
}

void App::window_event(EventLoop& loop, const WindowEvent& event) {
    std::visit(Overloaded{
                   [&](const window_event::Resized& size) {
                       if (renderer) renderer->resize(size.width, size.height);
                   },
                   [&](const window_event::CloseRequested&) {
                       KR_INFO(kTarget, "fermeture demandée");
                       loop.exit();
                   },
                   [&](const window_event::RedrawRequested&) { frame(loop); },
                   [&](const window_event::KeyboardInput& key) { key_input(loop, key); },
                   [&](const window_event::TextInput& text) { text_input(text); },
                   [&](const window_event::CursorMoved& cursor) { cursor_moved(cursor); },
                   [&](const window_event::MouseWheel& wheel) { mouse_wheel(wheel); },
                   [&](const window_event::MouseInput& button) { mouse_input(loop, button); },
               },
               event);
}

void App::first_resume(EventLoop& loop) {
    // 1. Window size: the video cvars win over the command line's defaults only.
    const WindowRequest size = decide_window_size(window_width, window_height, cvars->get_int("r_width"),
                                                  cvars->get_int("r_height"), cvars->get_int("r_fullscreen"));

    // 2. Window (its GL attributes are set before it exists; sides are clamped for SDL).
    const gpu::InstanceOptions options = instance_options();
    auto created = gpu::Window::create({.title = fmt::format("{} v{}", product_title(), kVersion),
                                        .width = size.width,
                                        .height = size.height,
                                        .fullscreen = size.fullscreen},
                                       options);
    if (!created) {
        fatal_error = fmt::format("create_window: {}", created.error());
        KR_ERROR(kTarget, "{}", *fatal_error);
        loop.exit();
        return;
    }
    std::shared_ptr<gpu::Window> new_window = std::move(created).value();

    // 3. The menu's video row follows the request.
    menu.resolution_index = nearest_resolution(size.width, size.height);
    menu.fullscreen = size.fullscreen;

    // 4. Renderer; without it the program cannot run.
    auto made = renderer::Renderer::create(new_window, options);
    if (!made) {
        fatal_error = fmt::format("renderer: {}", made.error());
        KR_ERROR(kTarget, "{}", *fatal_error);
        loop.exit();
        return;
    }

    // 5. Materials. The registry always builds (an empty file system gives an empty one), so the
    // world never falls back to lightmaps only here.
    renderer::attach_materials(made.value(), renderer::load_shader_registry(*vfs), image::ImageCache(vfs));

    // 6. Window and renderer belong to the App from now on.
    window = std::move(new_window);
    window_ops = std::make_unique<SdlWindowOps>(window);
    renderer.emplace(std::move(made).value());
    // SDL starts with text input on; the console turns it on while it is open.
    set_text_input(false);

    // 7. Audio; without a device the game runs on silent.
    start_audio();

    // 8. Start map, or the menu.
    if (start_map) {
        menu.open = false;
        load_map(*start_map);
        const std::uint8_t test_bots = spawn_bot_count(env("KR_SPAWN_BOTS"));
        for (std::uint8_t i = 0; i < test_bots; ++i) add_bot(fmt::format("testbot{}", i), std::nullopt);
    } else {
        menu.open = true;
        menu.page = MenuPage::Main;
        menu.selection = 0;
        menu.list_scroll = 0;
    }

    // 9-11.
    KR_INFO(kTarget, "menu: {} maps disponibles dans le VFS", menu.maps.size());
    set_mouse_grab(!menu.open);
    frame_clock = std::chrono::steady_clock::now();
}

void App::mouse_look(double dx, double dy) {
    if (!mouse_captured || console_open()) return;
    const LookSettings look = look_settings(cvars->get_float("sensitivity"), cvars->get_float("m_pitch"),
                                            cvars->get_float("m_yaw"));
    const bool zoomed = weapon == game::Weapon::Railgun && held.zoom && health.current > 0 && !menu.open;
    apply_mouse_look(player_move.angles, dx, dy, look, zoomed);
}

glm::vec2 App::inner_size() const {
    if (!window) return {static_cast<float>(window_width), static_cast<float>(window_height)};
    const auto [w, h] = window->drawable_size();
    return {static_cast<float>(w), static_cast<float>(h)};
}

void App::set_text_input(bool on) {
    if (!window) return;
    if (on) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

bool App::console_open() const { return console.open; }

}  // namespace kr::engine
