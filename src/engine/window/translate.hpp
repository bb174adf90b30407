#pragma once
// The pure SDL translation that turns SDL's events into the App's (app/events.hpp).
#include <optional>
#include <string_view>
#include <vector>

#include "engine/app/events.hpp"

union SDL_Event;

namespace kr::engine {

// The W3C code of an SDL scancode; none for SDL_SCANCODE_UNKNOWN and keys without a name here.
std::optional<std::string_view> key_code_name(int sdl_scancode);

// Physical pixels per window coordinate (drawable size / window size); 1 on X11.
struct PixelScale {
    double x = 1.0;
    double y = 1.0;
};

// What one SDL event means to the App, in order: nothing for events the App ignores (focus,
// moves, drops, touch, IME composition...), two for a mouse motion (cursor and raw delta).
// Pure: needs neither SDL_Init nor a display.
std::vector<LoopEvent> translate_event(const SDL_Event& event, PixelScale scale = {});

}  // namespace kr::engine
