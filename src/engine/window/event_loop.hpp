#pragma once
// The window event loop on SDL: it polls SDL's events, translates them (translate.hpp) and hands
// them to the App, coalesces redraw requests into at most one frame per turn, and tells the App
// once that the loop ends. SDL's video subsystem must be initialised on the calling thread
// (main) before run_event_loop. The handle the App's handlers talk to, EventLoop, is one of the
// App's own records (app/events.hpp).
#include "engine/app/events.hpp"

namespace kr::engine {

class App;

// Runs until the App asks to exit (window closed, quit, creation failure, the automatic
// screenshot). The first resume runs before any input; the loop-exiting event (config save)
// runs exactly once at the end.
void run_event_loop(App& app);

}  // namespace kr::engine
