#pragma once
// What the App asks of its window for the pointer, full screen and size: a small interface so
// the rules that use it (mouse capture, the menu's video actions) run without a display. The
// window folder's SdlWindowOps implements it over SDL; tests give the App a fake.
#include <cstdint>

namespace kr::engine {

class WindowOps {
public:
    virtual ~WindowOps() = default;
    // Pointer locked in place (relative motion) or released; false when refused.
    virtual bool lock_pointer(bool on) = 0;
    // Pointer kept inside the window or let go; false when refused.
    virtual bool confine_pointer(bool on) = 0;
    virtual void show_pointer(bool shown) = 0;
    // Borderless full screen on the window's display, or a normal window again.
    virtual void set_fullscreen(bool on) = 0;
    // An inner size in physical pixels.
    virtual void request_inner_size(std::uint32_t width, std::uint32_t height) = 0;
};

}  // namespace kr::engine
