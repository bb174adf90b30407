// Phase 15 of the frame: the HUD and the 2-D overlays. The overlays issue (#39) fills it.
#include "engine/app/app.hpp"
#include "engine/frame/hud_input.hpp"
#include "engine/ui/hud.hpp"

namespace kr::engine {

void App::overlays_phase() {
    draw_hud({renderer->text.layer, renderer->width(), renderer->height(), renderer->camera.view_proj()},
             hud_input(*this));
}

}  // namespace kr::engine
