// Phase 15 of the frame: the 2-D layer, in a fixed order. Each step is one named call; later
// steps cover earlier ones.
#include "engine/frame/overlays.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/frame/hud_input.hpp"
#include "engine/ui/br_overlays.hpp"
#include "engine/ui/hud.hpp"
#include "engine/ui/layout2d.hpp"

namespace kr::engine {

namespace {

// The surface and the game time every step shares.
struct Screen {
    renderer::TextLayer& layer;
    float width;
    float height;
    float t;
};

void low_health_step(const App& app, const Screen& s) {
    queue_layout(s.layer, low_health_tint(s.width, s.height, app.health.current, s.t));
}

void battle_royale_step(const App& app, const Screen& s) {
    if (!app.zone) return;
    const BrOverlayInput in{s.width,
                            s.height,
                            s.t,
                            app.player_move.origin,
                            app.player_move.angles.y,
                            survivor_count(app.bots, app.health.current)};
    queue_layout(s.layer, br_overlays(in, *app.zone));
}

void hud_step(const App& app, const Screen& s) {
    HudTexts texts;
    const renderer::Renderer& r = *app.renderer;
    draw_hud({s.layer, r.width(), r.height(), r.camera.view_proj()}, hud_input(app, texts));
}

void scope_step(const App& app, const Screen& s) {
    if (scope_shown(app)) queue_layout(s.layer, scope_mask(s.width, s.height, s.t));
}

// The menu's status line from the download job, then the menu itself, last of the layer, in
// the window's inner size.
void menu_step(App& app, const Screen& s) {
    if (!app.menu.open) return;
    app.menu.status = menu_status_text(app.map_downloader.status());
    const glm::vec2 size = app.inner_size();
    app.menu.draw(s.layer, *app.cvars, size.x, size.y);
}

}  // namespace

std::string menu_status_text(const MapDlState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, map_dl::Idle>) {
                return {};
            } else if constexpr (std::is_same_v<S, map_dl::Downloading>) {
                if (s.total == 0) return fmt::format("{} {}KB", s.id, s.received / 1024);
                // In double: received x 100 may not fit 64 bits.
                const double percent = static_cast<double>(s.received) / static_cast<double>(s.total) * 100.0;
                const auto whole = static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
                return fmt::format("{} {}%", s.id, whole);
            } else if constexpr (std::is_same_v<S, map_dl::Verifying>) {
                return fmt::format("{} verifying", s.id);
            } else if constexpr (std::is_same_v<S, map_dl::Extracting>) {
                return fmt::format("{} extracting", s.id);
            } else if constexpr (std::is_same_v<S, map_dl::Done>) {
                return fmt::format("{} OK", s.id);
            } else {
                return fmt::format("{} ERR: {}", s.id, s.message);
            }
        },
        state);
}

bool scope_shown(const App& app) {
    return !app.menu.open && !app.console.open && app.health.current >= 1 && app.held.zoom &&
           app.weapon == game::Weapon::Railgun;
}

void App::overlays_phase() {
    const Screen s{renderer->text.layer, static_cast<float>(renderer->width()),
                   static_cast<float>(renderer->height()), game_time};
    low_health_step(*this, s);
    battle_royale_step(*this, s);
    hud_step(*this, s);
    scope_step(*this, s);
    // 5-10: the status overlays, the panels, the minimap, the rig warning and the quick-chat
    // wheel come here, in that order.
    menu_step(*this, s);
}

}  // namespace kr::engine
