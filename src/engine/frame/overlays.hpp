#pragma once
// The frame's 2-D phase (App::overlays_phase, frame/overlays.cpp): the frame's own overlays
// around draw_hud, in a fixed order, then the menu. The layouts are engine/ui's; this side
// picks their inputs from the App.
#include <string>

#include "engine/app/app.hpp"

namespace kr::engine {

// The menu's status line for a map download: empty when idle, "{} {}%" (or "{} {}KB" without an
// announced size), "{} verifying", "{} extracting", "{} OK", "{} ERR: {}".
std::string menu_status_text(const MapDlState& state);

// The railgun's scope shows: zoom held with the railgun, alive, menu and console closed.
bool scope_shown(const App& app);

}  // namespace kr::engine
