/*
 * Carries out the App's pointer and window requests through SDL calls on the shared window. Sizes
 * arrive in physical pixels and are converted with the ratio SDL reports at the time of the
 * request.
 */
#include "engine/window/sdl_window_ops.hpp"

#include <algorithm>
#include <cmath>

#include <SDL.h>

#include "common/numeric.hpp"

namespace kr::engine {

namespace {

// With a 2560 drawable on a 1280 window, 1600 gives 1600 * 1280 / 2560 = 800. The product is taken
// in double because it can exceed an int.
int scaled_side(std::uint32_t physical, int drawable, int window) {
    if (drawable <= 0 || window <= 0) return common::saturating_cast<int>(static_cast<double>(physical));
    const double units = std::round(static_cast<double>(physical) * window / drawable);
    return std::max(1, common::saturating_cast<int>(units));
}

}  // namespace

std::array<int, 2> screen_units(std::uint32_t width, std::uint32_t height, std::array<int, 2> drawable,
                                std::array<int, 2> window) {
    return {scaled_side(width, drawable[0], window[0]), scaled_side(height, drawable[1], window[1])};
}

bool SdlWindowOps::lock_pointer(bool on) { return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0; }

bool SdlWindowOps::confine_pointer(bool on) {
    SDL_SetWindowGrab(window_->sdl(), on ? SDL_TRUE : SDL_FALSE);
    // SDL_SetWindowGrab returns nothing, so success is found by reading the state back.
    return (SDL_GetWindowGrab(window_->sdl()) == SDL_TRUE) == on;
}

void SdlWindowOps::show_pointer(bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

void SdlWindowOps::set_fullscreen(bool on) {
    SDL_SetWindowFullscreen(window_->sdl(), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void SdlWindowOps::request_inner_size(std::uint32_t width, std::uint32_t height) {
    SDL_Window* w = window_->sdl();
    std::array<int, 2> drawable{};
    std::array<int, 2> units{};
    // Both sizes are read before the resize, since the ratio comes from the current window.
    SDL_GL_GetDrawableSize(w, &drawable[0], &drawable[1]);
    SDL_GetWindowSize(w, &units[0], &units[1]);
    const std::array<int, 2> size = screen_units(width, height, drawable, units);
    SDL_SetWindowSize(w, size[0], size[1]);
}

}  // namespace kr::engine
