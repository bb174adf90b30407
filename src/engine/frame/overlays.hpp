#pragma once
// The frame's 2-D phase (App::overlays_phase, frame/overlays.cpp): the frame's own overlays
// around draw_hud, in a fixed order, then the menu. The layouts are engine/ui's; this side
// picks their inputs from the App.
#include <string>

#include <glm/vec2.hpp>

#include "engine/app/app.hpp"
#include "engine/ui/hud.hpp"
#include "engine/ui/status_overlays.hpp"

namespace kr::engine {

// The whole phase into `target`: App::overlays_phase draws into the renderer's layer; without
// a renderer, tests and benchmarks draw into a plain one.
void draw_2d_phase(App& app, const HudTarget& target);

// The menu's status line for a map download: empty when idle, "{} {}%" (or "{} {}KB" without an
// announced size), "{} verifying", "{} extracting", "{} OK → {} (disponible au prochain
// démarrage)" with the installed file, "{} ERR: {}".
std::string menu_status_text(const MapDlState& state);
// The open menu's status line from the download state at game time `now`, unless a refusal's
// message is still held (now < status_hold_until).
void refresh_menu_status(Menu& menu, const MapDlState& state, float now);

// The network line of the mode: none solo, the demo's file in playback.
NetLine net_line_of(const NetMode& mode);

// The railgun's scope shows: zoom held with the railgun, alive, menu and console closed.
bool scope_shown(const App& app);

}  // namespace kr::engine
