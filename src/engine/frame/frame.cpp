// One frame of the App: timing, the game clock, and the frame's end (render, the automatic
// screenshot, the next redraw). The phases between them join as their parts land.
#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/window/event_loop.hpp"
#include "engine/window/lifecycle.hpp"

namespace kr::engine {

namespace {
constexpr std::string_view kTarget = "kr::app";
}  // namespace

float App::advance_frame_clock(std::chrono::steady_clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - frame_clock).count();
    frame_clock = now;
    const float dt = frame_time_step(elapsed);
    frame_times[frame_time_cursor] = dt;
    frame_time_cursor = (frame_time_cursor + 1) % kFrameTimeCount;
    return dt;
}

void App::frame(EventLoop& loop) {
    // 1. Timing.
    const float dt = advance_frame_clock(std::chrono::steady_clock::now());
    // 2-3. The network step and the recoil decay join here.
    // 4. The console requests queued since the last frame.
    run_commands(loop);
    // 5. The local player joins here.
    // 6. The audio listener, whatever the gates decided.
    update_audio();
    // 7. The game clock: everything later in the frame sees the new value.
    game_time += dt;
    // 8-14. Zone, bots, firing, projectiles, pickups, shadows and the scene join here. The
    // scene's per-frame reset starts with the 2-D layer's, before any overlay queues into it.
    if (renderer) renderer->reset_2d_layer();
    // 15. Overlays join here; the menu gets the track list of a finished walk; then the frame's end.
    poll_music_walk();
    frame_end(loop);
}

void App::frame_end(EventLoop& loop) {
    // The open menu draws itself here, last of the 2-D layer, once it lands.
    // The automatic screenshot is asked for before this frame's render, which writes it: a
    // second render would lack the props and coronas the first one consumed.
    const std::optional<float> autoshot = autoshot_time(env("KR_AUTOSHOT"));
    const bool take_autoshot = autoshot && game_time >= *autoshot && !auto_shot_taken;
    if (take_autoshot) {
        auto_shot_taken = true;
        request_screenshot();
    }
    if (renderer) {
        if (auto rendered = renderer->render(game_time); !rendered) {
            KR_WARN(kTarget, "render: {}", rendered.error());
        }
        // A frame skipped for a lost surface keeps the request: draw it now, before the exit.
        if (take_autoshot && renderer->pending_screenshot) (void)renderer->render(game_time);
    }
    if (take_autoshot) loop.exit();
    if (window) loop.request_redraw();
}

void App::request_screenshot() {
    if (!renderer) {
        KR_WARN(kTarget, "screenshot: renderer pas encore initialisé");
        return;
    }
    const std::optional<std::filesystem::path> folder = screenshot_folder(config_file_path(env));
    if (!folder) {
        KR_WARN(kTarget, "screenshot: impossible de résoudre le répertoire user");
        return;
    }
    std::filesystem::path path = *folder / screenshot_file_name(next_screenshot_number(*folder));
    KR_INFO(kTarget, "screenshot: capture demandée → {}", path.string());
    renderer->pending_screenshot = std::move(path);
}

}  // namespace kr::engine
