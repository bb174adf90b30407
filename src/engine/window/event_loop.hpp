#pragma once
// The window event loop on SDL: it polls SDL's events, translates them (translate.hpp) and hands
// them to the App, coalesces redraw requests into at most one frame per turn, and tells the App
// once that the loop ends. SDL's video subsystem must be initialised on the calling thread
// (main) before run_event_loop.
namespace kr::engine {

class App;

// What the App's handlers may ask of the loop.
class EventLoop {
public:
    // The loop stops at its next check; the exit event still runs.
    void exit() { exit_requested_ = true; }
    bool exiting() const { return exit_requested_; }

    void request_redraw() { redraw_pending_ = true; }
    // True once per request: the loop draws at most one frame per turn.
    bool take_redraw() {
        const bool pending = redraw_pending_;
        redraw_pending_ = false;
        return pending;
    }

private:
    bool exit_requested_ = false;
    bool redraw_pending_ = false;
};

// Runs until the App asks to exit (window closed, quit, creation failure, the automatic
// screenshot). The first resume runs before any input; the loop-exiting event (config save)
// runs exactly once at the end.
void run_event_loop(App& app);

}  // namespace kr::engine
