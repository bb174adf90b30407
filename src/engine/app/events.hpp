#pragma once
// The window and event-loop events the App answers, independent of SDL. The event loop
// (window/event_loop.hpp) polls SDL, translates each event (window/translate.hpp) and hands the
// results to App::dispatch_event, together with the loop handle below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kr::engine {

// Logical keys the console reacts to; every other key is Other.
enum class NamedKey : std::uint8_t { Other, Enter, Tab, ArrowUp, ArrowDown, Backspace, Escape, Space };

enum class MouseButton : std::uint8_t { Left, Right, Other };

namespace window_event {
// The client area changed size, in physical pixels.
struct Resized {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Resized&) const = default;
};
struct CloseRequested {
    bool operator==(const CloseRequested&) const = default;
};
struct KeyboardInput {
    // The physical key as a W3C UI Events "code" value (KeyW, Digit1, Backquote...); none for
    // keys this table does not know.
    std::optional<std::string_view> code;
    NamedKey logical = NamedKey::Other;
    bool pressed = false;
    bool repeat = false;
    bool operator==(const KeyboardInput&) const = default;
};
// The text a key produced (a separate event in SDL).
struct TextInput {
    std::string text;
    bool operator==(const TextInput&) const = default;
};
// Cursor position in physical pixels.
struct CursorMoved {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const CursorMoved&) const = default;
};
// Vertical wheel motion in lines, positive away from the user.
struct MouseWheel {
    float lines = 0.0f;
    bool operator==(const MouseWheel&) const = default;
};
struct MouseInput {
    MouseButton button = MouseButton::Other;
    bool pressed = false;
    bool operator==(const MouseInput&) const = default;
};
struct RedrawRequested {
    bool operator==(const RedrawRequested&) const = default;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::CloseRequested, window_event::KeyboardInput,
                 window_event::TextInput, window_event::CursorMoved, window_event::MouseWheel,
                 window_event::MouseInput, window_event::RedrawRequested>;

namespace loop_event {
// The loop started: the window is created on the first one.
struct Resumed {
    bool operator==(const Resumed&) const = default;
};
// The loop has handled every pending event of this turn.
struct AboutToWait {
    bool operator==(const AboutToWait&) const = default;
};
// The loop ends; runs exactly once.
struct LoopExiting {
    bool operator==(const LoopExiting&) const = default;
};
// Raw, unaccelerated mouse motion in device units (mouse look).
struct RawMouseMotion {
    double dx = 0.0;
    double dy = 0.0;
    bool operator==(const RawMouseMotion&) const = default;
};
}  // namespace loop_event

using LoopEvent = std::variant<loop_event::Resumed, loop_event::AboutToWait, loop_event::LoopExiting,
                               loop_event::RawMouseMotion, WindowEvent>;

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

}  // namespace kr::engine
