// Phase 15 of the frame: the 2-D layer, in a fixed order. Each step is one named call; later
// steps cover earlier ones.
#include "engine/frame/overlays.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/frame/hud_input.hpp"
#include "engine/match/rules.hpp"
#include "engine/net/client.hpp"
#include "engine/net/server.hpp"
#include "engine/ui/br_overlays.hpp"
#include "engine/ui/hud.hpp"
#include "engine/ui/layout2d.hpp"
#include "engine/ui/minimap.hpp"
#include "engine/ui/panels.hpp"
#include "engine/ui/status_overlays.hpp"

namespace kr::engine {

namespace {

// The surface and the game time every step shares.
struct Screen {
    // A reference, so a Screen is valid no longer than the HudTarget it was built from;
    // draw_2d_phase keeps both within one call.
    const HudTarget& target;
    renderer::TextLayer& layer;
    float width;
    float height;
    float t;
};

// Being first, the tint lies under every other overlay. Current health goes in unfiltered, so the
// layout itself settles what a given value looks like.
void low_health_step(const App& app, const Screen& s) {
    queue_layout(s.layer, low_health_tint(s.width, s.height, app.health.current, s.t));
}

void battle_royale_step(const App& app, const Screen& s) {
    // The zone is optional, and this return is what permits the dereference below.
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
    // A named local, so whatever hud_input leaves in it stays alive until draw_hud returns.
    HudTexts texts;
    draw_hud(s.target, hud_input(app, texts));
}

void scope_step(const App& app, const Screen& s) {
    if (scope_shown(app)) queue_layout(s.layer, scope_mask(s.width, s.height, s.t));
}

void status_step(const App& app, const Screen& s) {
    queue_layout(s.layer, network_status(net_line_of(app.net_mode), app.vr_requested));
    queue_layout(s.layer, chat_feed(app.chat_feed, s.width, s.height, s.t));
    // Rebuilt each frame from the app's own message type into the one the layout takes. Expired
    // messages are not filtered here: expires_at and life go along with the current time.
    std::vector<TimedMessage> messages;
    messages.reserve(app.pickup_messages.size());
    for (const PickupMessage& m : app.pickup_messages)
        messages.push_back({m.text, m.colour, m.expires_at, m.life});
    queue_layout(s.layer, pickup_messages(messages, s.width, s.height, s.t));
    // The matrix comes from the target rather than the renderer, so the labels can also be laid
    // out where there is no renderer.
    const ViewInput view{s.width, s.height, s.t, app.player_move.origin, s.target.view_proj};
    queue_layout(s.layer, respawn_labels(app.pickups, view));
    queue_layout(s.layer, item_timers(app.pickups, s.t));
    queue_layout(s.layer,
                 match_countdown(s.width, s.height, s.t, app.match_start, app.match_result.has_value()));
}

void panels_step(const App& app, const Screen& s) {
    if (app.frame_time_overlay) queue_layout(s.layer, frame_time_panel(app.frame_times, s.height));
    if (app.editor_on) {
        // The editor is measured in the window's inner size, as the menu is, and not in the target
        // size that the other steps use.
        const glm::vec2 size = app.inner_size();
        const EditorLayout layout =
            editor_layout(app.editor_panel, size.x, size.y, app.prop_scales, app.placed_props);
        queue_layout(s.layer,
                     editor_side_panel(layout, app.placed_props, app.active_prop, app.selected_prop));
    }
}

void minimap_step(const App& app, const Screen& s) {
    // Health below 1 counts as dead, the same threshold as in scope_shown.
    if (app.menu.open || app.health.current < 1) return;
    const std::vector<PoiMarker> places = poi_markers(app.terrain.get());
    // Without a zone the map is still drawn, with a null zone pointer; battle_royale_step draws
    // nothing in that case.
    const MinimapInput in{s.width, app.player_move.origin, app.player_move.angles.y,
                          app.zone ? &*app.zone : nullptr, places};
    queue_layout(s.layer, minimap(in));
}

void stats_step(const App& app, const Screen& s) {
    if (!app.stats_panel) return;
    queue_layout(s.layer, stats_panel({s.width, s.height, s.t, app.frags, app.deaths, app.hits,
                                       app.shots_fired, app.last_respawn_at, app.match_clock_origin}));
}

void rig_warning_step(const App& app, const Screen& s) {
    queue_layout(s.layer, rig_warning(s.width, app.bots.size(), app.player_rig.has_value()));
}

void quick_chat_step(const App& app, const Screen& s) {
    if (!app.quick_chat_open) return;
    std::array<std::string_view, 8> labels{};
    // Entries are numbered from 1 and labels from 0, so entry 1 fills labels[0] and entry 8 fills
    // labels[7]. The lookup is dereferenced unchecked: entries 1 to 8 must all exist, and a larger
    // array needs as many more entries.
    for (std::uint8_t k = 1; k <= labels.size(); ++k) labels[k - 1] = quick_chat_entry(k)->tag;
    queue_layout(s.layer, quick_chat_wheel(s.width, s.height, s.t, app.quick_chat_opened_at, labels));
}

// The menu's status line from the download job (unless a refusal is still held), then the menu
// itself, last of the layer, in the window's inner size.
void menu_step(App& app, const Screen& s) {
    if (!app.menu.open) return;
    // Refreshed before the draw so the menu shows this frame's download state. While the menu is
    // closed the status keeps its last text.
    refresh_menu_status(app.menu, app.map_downloader.status(), app.game_time);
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
                // A zero total would be a division by zero below, so the count received is shown
                // instead, rounded down: 1536 bytes give 1KB.
                if (s.total == 0) return fmt::format("{} {}KB", s.id, s.received / 1024);
                // In double: received x 100 may not fit 64 bits.
                const double percent = static_cast<double>(s.received) / static_cast<double>(s.total) * 100.0;
                // Clamped before the cast, because converting a double outside the range of the
                // integer type is undefined. The cast drops the fraction: 1999 of 2000 bytes is
                // 99.95 and shows 99%. More bytes than announced go past 100: 300 of 200 shows
                // 150%.
                const auto whole = static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
                return fmt::format("{} {}%", s.id, whole);
            } else if constexpr (std::is_same_v<S, map_dl::Verifying>) {
                return fmt::format("{} verifying", s.id);
            } else if constexpr (std::is_same_v<S, map_dl::Extracting>) {
                return fmt::format("{} extracting", s.id);
            } else if constexpr (std::is_same_v<S, map_dl::Done>) {
                // The file system mounts the archive at the next start only.
                return fmt::format("{} OK → {} (disponible au prochain démarrage)", s.id, s.path.string());
            } else {
                // Takes whatever alternative is left, so a new state type would land here and
                // compile only if it has an id and a message.
                return fmt::format("{} ERR: {}", s.id, s.message);
            }
        },
        state);
}

// A client without a connection, or a server without state, falls through to the last return and
// gives the same empty line as solo play.
NetLine net_line_of(const NetMode& mode) {
    if (const auto* demo = std::get_if<net_mode::DemoPlayback>(&mode)) return net_line::Demo{demo->path};
    if (const auto* client = std::get_if<net_mode::Client>(&mode); client != nullptr && client->conn)
        return net_line::Client{net::to_string(client->conn->server_addr), client->conn->ping_ms};
    if (const auto* host = std::get_if<net_mode::Server>(&mode); host != nullptr && host->state)
        return net_line::Host{net::to_string(host->state->local_addr)};
    return std::monostate{};
}

void refresh_menu_status(Menu& menu, const MapDlState& state, float now) {
    // With a hold until 12.0, the text stays at 11.9 and is replaced at 12.0. An idle download
    // then clears the line.
    if (now >= menu.status_hold_until) menu.status = menu_status_text(state);
}

bool scope_shown(const App& app) {
    return !app.menu.open && !app.console.open && app.health.current >= 1 && app.held.zoom &&
           app.weapon == game::Weapon::Railgun;
}

// The app is mutable only for menu_step, which writes the menu's status; the other steps read it.
// The call order is the paint order, so moving a call changes what covers what.
void draw_2d_phase(App& app, const HudTarget& target) {
    const Screen s{target, target.layer, static_cast<float>(target.width), static_cast<float>(target.height),
                   app.game_time};
    low_health_step(app, s);     // 1
    battle_royale_step(app, s);  // 2
    hud_step(app, s);            // 3
    // After the HUD, so the mask covers it, and before the status step, so chat and pickup
    // messages stay on top of the mask.
    scope_step(app, s);          // 4
    status_step(app, s);         // 5: network line, chat, pickups, timers, countdown
    panels_step(app, s);         // 6: frame times, editor
    minimap_step(app, s);        // 7
    stats_step(app, s);          // 8
    rig_warning_step(app, s);    // 9
    quick_chat_step(app, s);     // 10
    menu_step(app, s);           // 11: the status line and the menu
}

void App::overlays_phase() {
    // The braced target is a temporary that lives until the call returns, long enough for the
    // reference held in Screen. The renderer must exist here, since it is dereferenced without a
    // test.
    draw_2d_phase(
        *this, {renderer->text.layer, renderer->width(), renderer->height(), renderer->camera.view_proj()});
}

}  // namespace kr::engine
