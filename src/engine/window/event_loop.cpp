#include "engine/window/event_loop.hpp"

#include <SDL.h>

#include "engine/app/app.hpp"
#include "engine/window/translate.hpp"

namespace kr::engine {

namespace {

PixelScale pixel_scale(const gpu::Window* window) {
    if (!window) return {};
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window->sdl(), &w, &h);
    const auto [dw, dh] = window->drawable_size();
    PixelScale scale;
    if (w > 0 && dw > 0) scale.x = static_cast<double>(dw) / w;
    if (h > 0 && dh > 0) scale.y = static_cast<double>(dh) / h;
    return scale;
}

}  // namespace

void run_event_loop(App& app) {
    EventLoop loop;
    app.dispatch_event(loop, loop_event::Resumed{});
    while (!loop.exiting()) {
        const PixelScale scale = pixel_scale(app.window.get());
        SDL_Event event;
        while (!loop.exiting() && SDL_PollEvent(&event)) {
            for (const LoopEvent& translated : translate_event(event, scale)) {
                app.dispatch_event(loop, translated);
                if (loop.exiting()) break;
            }
        }
        if (loop.exiting()) break;
        if (loop.take_redraw() && app.window)
            app.dispatch_event(loop, WindowEvent{window_event::RedrawRequested{}});
        app.dispatch_event(loop, loop_event::AboutToWait{});
    }
    app.dispatch_event(loop, loop_event::LoopExiting{});
}

}  // namespace kr::engine
