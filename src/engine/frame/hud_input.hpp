#pragma once
// The HUD's view of the App for one frame: the record draw_hud reads, pointing into the App's
// lists and texts, so it lives no longer than this frame's 2-D phase.
#include "engine/app/app.hpp"
#include "engine/ui/hud.hpp"

namespace kr::engine {

HudInput hud_input(const App& app);

}  // namespace kr::engine
