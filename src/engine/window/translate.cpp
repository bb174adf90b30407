/*
 * Turns one SDL event into zero, one or two App events, with no state kept between calls. The
 * event type picks the case; key events then go through two lookups, one by physical position and
 * one by the symbol the layout gives, and both results travel in the same event. Window sizes and
 * cursor positions are scaled to physical pixels, while raw mouse deltas are passed on as SDL
 * gives them.
 */
#include "engine/window/translate.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <SDL.h>

namespace kr::engine {

namespace {

// One row of the position table. Two scancodes share the name "Backslash", so a name cannot be
// turned back into a single scancode.
struct CodeName {
    SDL_Scancode scancode;
    std::string_view name;
};

// Scancodes are USB usage ids, i.e. key positions, like the W3C codes.
constexpr CodeName kCodeNames[] = {
    {SDL_SCANCODE_A, "KeyA"},
    {SDL_SCANCODE_B, "KeyB"},
    {SDL_SCANCODE_C, "KeyC"},
    {SDL_SCANCODE_D, "KeyD"},
    {SDL_SCANCODE_E, "KeyE"},
    {SDL_SCANCODE_F, "KeyF"},
    {SDL_SCANCODE_G, "KeyG"},
    {SDL_SCANCODE_H, "KeyH"},
    {SDL_SCANCODE_I, "KeyI"},
    {SDL_SCANCODE_J, "KeyJ"},
    {SDL_SCANCODE_K, "KeyK"},
    {SDL_SCANCODE_L, "KeyL"},
    {SDL_SCANCODE_M, "KeyM"},
    {SDL_SCANCODE_N, "KeyN"},
    {SDL_SCANCODE_O, "KeyO"},
    {SDL_SCANCODE_P, "KeyP"},
    {SDL_SCANCODE_Q, "KeyQ"},
    {SDL_SCANCODE_R, "KeyR"},
    {SDL_SCANCODE_S, "KeyS"},
    {SDL_SCANCODE_T, "KeyT"},
    {SDL_SCANCODE_U, "KeyU"},
    {SDL_SCANCODE_V, "KeyV"},
    {SDL_SCANCODE_W, "KeyW"},
    {SDL_SCANCODE_X, "KeyX"},
    {SDL_SCANCODE_Y, "KeyY"},
    {SDL_SCANCODE_Z, "KeyZ"},
    {SDL_SCANCODE_1, "Digit1"},
    {SDL_SCANCODE_2, "Digit2"},
    {SDL_SCANCODE_3, "Digit3"},
    {SDL_SCANCODE_4, "Digit4"},
    {SDL_SCANCODE_5, "Digit5"},
    {SDL_SCANCODE_6, "Digit6"},
    {SDL_SCANCODE_7, "Digit7"},
    {SDL_SCANCODE_8, "Digit8"},
    {SDL_SCANCODE_9, "Digit9"},
    {SDL_SCANCODE_0, "Digit0"},
    {SDL_SCANCODE_RETURN, "Enter"},
    {SDL_SCANCODE_ESCAPE, "Escape"},
    {SDL_SCANCODE_BACKSPACE, "Backspace"},
    {SDL_SCANCODE_TAB, "Tab"},
    {SDL_SCANCODE_SPACE, "Space"},
    {SDL_SCANCODE_MINUS, "Minus"},
    {SDL_SCANCODE_EQUALS, "Equal"},
    {SDL_SCANCODE_LEFTBRACKET, "BracketLeft"},
    {SDL_SCANCODE_RIGHTBRACKET, "BracketRight"},
    {SDL_SCANCODE_BACKSLASH, "Backslash"},
    {SDL_SCANCODE_NONUSHASH, "Backslash"},
    {SDL_SCANCODE_SEMICOLON, "Semicolon"},
    {SDL_SCANCODE_APOSTROPHE, "Quote"},
    {SDL_SCANCODE_GRAVE, "Backquote"},
    {SDL_SCANCODE_COMMA, "Comma"},
    {SDL_SCANCODE_PERIOD, "Period"},
    {SDL_SCANCODE_SLASH, "Slash"},
    {SDL_SCANCODE_CAPSLOCK, "CapsLock"},
    {SDL_SCANCODE_F1, "F1"},
    {SDL_SCANCODE_F2, "F2"},
    {SDL_SCANCODE_F3, "F3"},
    {SDL_SCANCODE_F4, "F4"},
    {SDL_SCANCODE_F5, "F5"},
    {SDL_SCANCODE_F6, "F6"},
    {SDL_SCANCODE_F7, "F7"},
    {SDL_SCANCODE_F8, "F8"},
    {SDL_SCANCODE_F9, "F9"},
    {SDL_SCANCODE_F10, "F10"},
    {SDL_SCANCODE_F11, "F11"},
    {SDL_SCANCODE_F12, "F12"},
    {SDL_SCANCODE_PRINTSCREEN, "PrintScreen"},
    {SDL_SCANCODE_SCROLLLOCK, "ScrollLock"},
    {SDL_SCANCODE_PAUSE, "Pause"},
    {SDL_SCANCODE_INSERT, "Insert"},
    {SDL_SCANCODE_HOME, "Home"},
    {SDL_SCANCODE_PAGEUP, "PageUp"},
    {SDL_SCANCODE_DELETE, "Delete"},
    {SDL_SCANCODE_END, "End"},
    {SDL_SCANCODE_PAGEDOWN, "PageDown"},
    {SDL_SCANCODE_RIGHT, "ArrowRight"},
    {SDL_SCANCODE_LEFT, "ArrowLeft"},
    {SDL_SCANCODE_DOWN, "ArrowDown"},
    {SDL_SCANCODE_UP, "ArrowUp"},
    {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"},
    {SDL_SCANCODE_KP_DIVIDE, "NumpadDivide"},
    {SDL_SCANCODE_KP_MULTIPLY, "NumpadMultiply"},
    {SDL_SCANCODE_KP_MINUS, "NumpadSubtract"},
    {SDL_SCANCODE_KP_PLUS, "NumpadAdd"},
    {SDL_SCANCODE_KP_ENTER, "NumpadEnter"},
    {SDL_SCANCODE_KP_1, "Numpad1"},
    {SDL_SCANCODE_KP_2, "Numpad2"},
    {SDL_SCANCODE_KP_3, "Numpad3"},
    {SDL_SCANCODE_KP_4, "Numpad4"},
    {SDL_SCANCODE_KP_5, "Numpad5"},
    {SDL_SCANCODE_KP_6, "Numpad6"},
    {SDL_SCANCODE_KP_7, "Numpad7"},
    {SDL_SCANCODE_KP_8, "Numpad8"},
    {SDL_SCANCODE_KP_9, "Numpad9"},
    {SDL_SCANCODE_KP_0, "Numpad0"},
    {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"},
    {SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"},
    {SDL_SCANCODE_APPLICATION, "ContextMenu"},
    {SDL_SCANCODE_KP_EQUALS, "NumpadEqual"},
    {SDL_SCANCODE_LCTRL, "ControlLeft"},
    {SDL_SCANCODE_LSHIFT, "ShiftLeft"},
    {SDL_SCANCODE_LALT, "AltLeft"},
    {SDL_SCANCODE_LGUI, "MetaLeft"},
    {SDL_SCANCODE_RCTRL, "ControlRight"},
    {SDL_SCANCODE_RSHIFT, "ShiftRight"},
    {SDL_SCANCODE_RALT, "AltRight"},
    {SDL_SCANCODE_RGUI, "MetaRight"},
};

// Works on the keycode, so it follows the keyboard layout, unlike the position table. Both Enter
// keys become NamedKey::Enter here; code that must tell them apart can use the code name, "Enter"
// or "NumpadEnter".
NamedKey named_key(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return NamedKey::Enter;
        case SDLK_TAB:
            return NamedKey::Tab;
        case SDLK_UP:
            return NamedKey::ArrowUp;
        case SDLK_DOWN:
            return NamedKey::ArrowDown;
        case SDLK_BACKSPACE:
            return NamedKey::Backspace;
        case SDLK_ESCAPE:
            return NamedKey::Escape;
        case SDLK_SPACE:
            return NamedKey::Space;
        default:
            return NamedKey::Other;
    }
}

// A window coordinate in physical pixels; SDL sizes are never negative, but stay safe anyway.
std::uint32_t physical(int value, double scale) {
    // Rounds to the nearest pixel, halves upward for positive sizes: 801 at a scale of 1.5 is
    // 1201.5 and gives 1202.
    const double pixels = std::round(static_cast<double>(value) * scale);
    // Written as a negated test so that NaN, which fails every comparison, also ends up as 0.
    if (!(pixels > 0.0)) return 0;
    // Converting a double outside the target's range is undefined in C++, so the limit is tested
    // before the cast.
    return pixels >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(pixels);
}

}  // namespace

std::optional<std::string_view> key_code_name(int sdl_scancode) {
    // A linear scan over a short fixed table. The returned view points at a string literal, so it
    // stays valid for the whole run.
    for (const auto& entry : kCodeNames)
        if (entry.scancode == sdl_scancode) return entry.name;
    return std::nullopt;
}

// Callers must handle the returned events in order and accept an empty list, which is the answer
// for any type without a case.
std::vector<LoopEvent> translate_event(const SDL_Event& event, PixelScale scale) {
    std::vector<LoopEvent> out;
    switch (event.type) {
        case SDL_QUIT:
            // Signals and session end: the same clean exit as closing the window.
            out.emplace_back(WindowEvent{window_event::CloseRequested{}});
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    // By default SDL also posts SDL_QUIT once the last window is closed, so one
                    // click on the close button can produce two CloseRequested events.
                    out.emplace_back(WindowEvent{window_event::CloseRequested{}});
                    break;
                // RESIZED follows SIZE_CHANGED for the same change; one resize is enough.
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    // data1 and data2 are the new width and height in window coordinates: 1280x720
                    // at a scale of 2 is reported as 2560x1440.
                    out.emplace_back(WindowEvent{window_event::Resized{
                        physical(event.window.data1, scale.x), physical(event.window.data2, scale.y)}});
                    break;
                default:
                    break;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            // A key outside the table is still reported, with no code: F13 arrives with an empty
            // code and NamedKey::Other. Repeats are passed on with a flag, so the receiver chooses
            // whether a held key counts again, and a release is never marked as a repeat.
            out.emplace_back(WindowEvent{window_event::KeyboardInput{
                .code = key_code_name(event.key.keysym.scancode),
                .logical = named_key(event.key.keysym.sym),
                .pressed = event.type == SDL_KEYDOWN,
                .repeat = event.type == SDL_KEYDOWN && event.key.repeat != 0,
            }});
            break;
        case SDL_TEXTINPUT: {
            const char* text = event.text.text;
            // The length is bounded by the array, so the read cannot run past it even without a
            // terminating zero. Empty text produces no event.
            const std::size_t length = strnlen(text, sizeof(event.text.text));
            if (length > 0) out.emplace_back(WindowEvent{window_event::TextInput{std::string(text, length)}});
            break;
        }
        case SDL_MOUSEMOTION:
            // The position is scaled like the window size, so the two can be compared directly. At
            // a scale of 2, x = 100 becomes 200.
            out.emplace_back(
                WindowEvent{window_event::CursorMoved{static_cast<double>(event.motion.x) * scale.x,
                                                      static_cast<double>(event.motion.y) * scale.y}});
            // The delta is left unscaled, so the same hand movement gives the same values whatever
            // the pixel ratio. It comes after the cursor event.
            out.emplace_back(loop_event::RawMouseMotion{static_cast<double>(event.motion.xrel),
                                                        static_cast<double>(event.motion.yrel)});
            break;
        case SDL_MOUSEWHEEL: {
            // The precise value keeps the fractions of a notch that smooth wheels and touchpads
            // send. A purely horizontal scroll still yields an event, with 0 lines.
            float lines = event.wheel.preciseY;
            // SDL marks reversed ("natural") scrolling instead of correcting it; the sign change
            // gives both modes the same meaning.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) lines = -lines;
            out.emplace_back(WindowEvent{window_event::MouseWheel{lines}});
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Buttons besides left and right, the middle one included, are reported as Other and
            // not dropped.
            MouseButton button = MouseButton::Other;
            if (event.button.button == SDL_BUTTON_LEFT) button = MouseButton::Left;
            if (event.button.button == SDL_BUTTON_RIGHT) button = MouseButton::Right;
            out.emplace_back(
                WindowEvent{window_event::MouseInput{button, event.type == SDL_MOUSEBUTTONDOWN}});
            break;
        }
        default:
            break;
    }
    return out;
}

}  // namespace kr::engine
