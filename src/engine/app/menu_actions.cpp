// What the menu asks of the App: close, load a map, quit, resize, full screen, vsync, music,
// downloads and the editor; and the pointer capture they share with the console and the
// window.
#include <fmt/format.h>

#include "common/log.hpp"
#include "engine/app/app.hpp"
#include "engine/app/window_ops.hpp"
#include "sound/music.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kTarget = "kr::app";
// How long a refused download's status stays before the frame's rewrite takes over.
constexpr float kRefusalHold = 3.0f;

std::string_view flag_text(bool on) { return on ? "1" : "0"; }

class MenuActionRunner {
public:
    MenuActionRunner(App& app, EventLoop& loop) : app_(app), loop_(loop) {}

    void operator()(const menu_action::None&) {}

    void operator()(const menu_action::Resume&) {
        app_.menu.open = false;
        app_.set_mouse_grab(true);
    }

    void operator()(const menu_action::LoadMap& a) {
        // A failed load keeps the previous level, if any: only a success counts.
        if (!app_.load_map(a.path)) return;
        app_.menu.open = false;
        app_.menu.set_in_game(true);
        app_.set_mouse_grab(true);
    }

    void operator()(const menu_action::Quit&) { loop_.exit(); }

    void operator()(const menu_action::ApplyResolution& a) {
        if (!app_.window_ops) return;
        app_.window_ops->request_inner_size(a.width, a.height);
        set_cvar("r_width", fmt::format("{}", a.width));
        set_cvar("r_height", fmt::format("{}", a.height));
        KR_INFO(kTarget, "menu: résolution → {}×{} (persisté)", a.width, a.height);
    }

    void operator()(const menu_action::ToggleFullscreen&) {
        if (!app_.window_ops) return;
        const bool on = !app_.menu.fullscreen;
        app_.window_ops->set_fullscreen(on);
        app_.menu.fullscreen = on;
        set_cvar("r_fullscreen", flag_text(on));
        KR_INFO(kTarget, "menu: fullscreen → {} (persisté)", on);
    }

    void operator()(const menu_action::ToggleVsync&) {
        const bool on = !app_.menu.vsync;
        app_.menu.vsync = on;
        set_cvar("r_vsync", flag_text(on));
        KR_INFO(kTarget, "menu: vsync → {} (effet au prochain redémarrage)", on);
    }

    void operator()(const menu_action::PlayTrack& a) {
        // Only a track that started is drawn as playing.
        if (sound::play_music_file(app_.sound.get(), a.path.string())) app_.menu.now_playing = a.path;
    }

    void operator()(const menu_action::StopMusic&) {
        if (app_.sound) app_.sound->stop_music();
        app_.menu.now_playing.reset();
        KR_INFO(kTarget, "menu: music stopped");
    }

    void operator()(const menu_action::DownloadMap& a) {
        if (app_.map_downloader.start(a.id)) {
            app_.menu.status = fmt::format("downloading {}", a.id);
            return;
        }
        // Held, or the frame's rewrite (Idle: empty) would erase it before it is ever drawn.
        app_.menu.status = "queue full or invalid id";
        app_.menu.status_hold_until = app_.game_time + kRefusalHold;
    }

    void operator()(const menu_action::ToggleEditor&) {
        app_.editor_on = !app_.editor_on;
        KR_INFO(kTarget, "menu/editor: {} ({} props placeables)", app_.editor_on ? "ON" : "OFF",
                edited_prop_count(app_.placed_props));
        if (!app_.world && !app_.terrain) return;
        app_.menu.open = false;
        app_.set_mouse_grab(!app_.editor_on);
    }

private:
    void set_cvar(std::string_view name, std::string_view value) {
        // A refused write is dropped.
        (void)app_.cvars->set(name, value);
    }

    App& app_;
    EventLoop& loop_;
};

}  // namespace

void App::apply_menu_action(const MenuAction& action, EventLoop& loop) {
    std::visit(MenuActionRunner(*this, loop), action);
}

void App::set_mouse_grab(bool grab) {
    if (!window_ops) return;
    if (grab && !editor_on) {
        // Locked in place for mouse look; confined when locking is refused (that may fail too).
        if (!window_ops->lock_pointer(true)) (void)window_ops->confine_pointer(true);
        window_ops->show_pointer(false);
        mouse_captured = true;
        return;
    }
    (void)window_ops->lock_pointer(false);
    (void)window_ops->confine_pointer(false);
    window_ops->show_pointer(true);
    mouse_captured = false;
}

}  // namespace kr::engine
