// One frame of the App: timing, then the fixed order of phases with their gates, and the
// frame's end (render, the automatic screenshot, the next redraw).
#include "engine/frame/frame.hpp"

#include <cmath>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/window/event_loop.hpp"
#include "engine/window/lifecycle.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";

constexpr float kKickRate = 10.0f;
constexpr float kPitchRate = 2.8f;
constexpr float kYawRate = 4.6f;
constexpr float kKickFloor = 0.0001f;
constexpr float kAngleActive = 0.001f;
constexpr float kAngleFloor = 0.01f;

void decay_angle(float& value, float rate, float dt) {
    if (!(std::fabs(value) > kAngleActive)) return;
    value *= std::exp(-rate * dt);
    if (std::fabs(value) < kAngleFloor) value = 0.0f;
}

}  // namespace

void decay_recoil(float& kick, float& pitch, float& yaw, float dt) {
    if (kick > 0.0f) {
        kick *= std::exp(-kKickRate * dt);
        if (kick < kKickFloor) kick = 0.0f;
    }
    decay_angle(pitch, kPitchRate, dt);
    decay_angle(yaw, kYawRate, dt);
}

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
    run_frame(loop, advance_frame_clock(std::chrono::steady_clock::now()));
}

void App::expire_effects() {
    const float now = game_time;
    std::erase_if(flashes, [now](const game::FlashEffect& f) { return f.expires_at <= now; });
    std::erase_if(recent_explosions, [now](const RecentExplosion& e) { return e.expires_at <= now; });
}

bool App::local_player_gate() const { return !console_open() && health.current >= 1 && !match_result; }

void App::run_frame(EventLoop& loop, float dt) {
    // 2. The client, demo or server step.
    network_phase(dt);
    // 3.
    decay_recoil(recoil_kick, recoil_pitch, recoil_yaw, dt);
    // 4. The console requests queued since the last frame: a map change acts before phase 5.
    run_commands(loop);
    // 5. While the gate fails the player waits where it is, and its latches let go.
    if (local_player_gate()) {
        local_player_phase(dt);
    } else {
        last_jump_pad.reset();
        last_teleport.reset();
    }
    // 6. The audio listener, whatever the gates decided.
    update_audio();
    // 7. The game clock: everything later in the frame sees the new value.
    game_clock += dt;
    game_time = static_cast<float>(game_clock);
    // 8-9.
    zone_phase(dt);
    const bool match_running = !match_result && game_time >= match_start;
    if (match_running) bots_phase(dt);
    // 10.
    firing_phase();
    // 11.
    if (world || terrain) {
        projectiles_phase(dt);
        update_particles(dt);
    }
    // Whatever the level and the mode, so that neither list grows without a map or a renderer.
    expire_effects();
    // 12-13.
    pickups_phase(dt);
    ground_shadows();
    // 14. The scene starts with the per-frame reset of the 2-D layer, before any overlay queues
    // into it.
    if (renderer) scene_phase(dt);
    // 15. Overlays; the menu gets the track list of a finished walk, the editor the file its
    // import dialog returned; then the frame's end.
    if (renderer) overlays_phase();
    poll_music_walk();
    poll_import_dialog();
    frame_end(loop);
}

void App::frame_end(EventLoop& loop) {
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
