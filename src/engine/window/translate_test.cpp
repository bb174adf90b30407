/*
 * Feeds hand-built SDL events to translate_event and compares the whole returned list of loop
 * events, so an extra or missing event fails just as a wrong one does. The builders zero an
 * SDL_Event and fill the union member that belongs to its type, while win wraps an expected window
 * event in the outer variant. The expected value is a list because one SDL event may give none,
 * one or two loop events. The last test checks the scancode names on their own.
 */
#include "engine/window/translate.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>

namespace kr::engine {
namespace {

using namespace window_event;

SDL_Event window_ev(SDL_WindowEventID id, int data1 = 0, int data2 = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = static_cast<Uint8>(id);
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

// The scancode is the physical position and sym the meaning under the current layout. Keeping them
// apart lets a test pair SDL_SCANCODE_W with SDLK_z, as an AZERTY keyboard does.
SDL_Event key_ev(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, bool repeat = false) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

// The state field stays zero, which is SDL_RELEASED, even for a press, so the expected pressed
// flag can only come from the event type.
SDL_Event button_ev(Uint32 type, Uint8 button) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    return e;
}

// The integer y is the truncated value: 1.5 gives y = 1. A translation that read y instead of
// preciseY would therefore fail the 1.5 case.
SDL_Event wheel_ev(float precise_y, Uint32 direction) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseY = precise_y;
    e.wheel.y = static_cast<Sint32>(precise_y);
    e.wheel.direction = direction;
    return e;
}

SDL_Event plain(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

LoopEvent win(WindowEvent event) { return LoopEvent{std::move(event)}; }

// An empty want means the event must be dropped.
TEST(TranslateEvent, EachSdlEventMeansWhatTheAppExpects) {
    struct Case {
        const char* what;
        SDL_Event event;
        std::vector<LoopEvent> want;
    };
    // SDL can send both SIZE_CHANGED and RESIZED for one resize, so only the first may give a
    // Resized. In the key rows the code comes from the scancode and the named key from sym, which
    // is why an unknown scancode can still be Escape.
    const Case cases[] = {
        {"quit signal closes like the window", plain(SDL_QUIT), {win(CloseRequested{})}},
        {"window close", window_ev(SDL_WINDOWEVENT_CLOSE), {win(CloseRequested{})}},
        {"size change", window_ev(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600), {win(Resized{800, 600})}},
        {"resized repeats the size change", window_ev(SDL_WINDOWEVENT_RESIZED, 800, 600), {}},
        {"focus is ignored", window_ev(SDL_WINDOWEVENT_FOCUS_GAINED), {}},
        {"moves are ignored", window_ev(SDL_WINDOWEVENT_MOVED, 10, 10), {}},
        {"key press",
         key_ev(SDL_KEYDOWN, SDL_SCANCODE_W, SDLK_z),
         {win(KeyboardInput{"KeyW", NamedKey::Other, true, false})}},
        {"key repeat",
         key_ev(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, true),
         {win(KeyboardInput{"Enter", NamedKey::Enter, true, true})}},
        {"release is never a repeat",
         key_ev(SDL_KEYUP, SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, true),
         {win(KeyboardInput{"Backquote", NamedKey::Other, false, false})}},
        {"unidentified key has no code",
         key_ev(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN, SDLK_ESCAPE),
         {win(KeyboardInput{std::nullopt, NamedKey::Escape, true, false})}},
        {"media key has no code",
         key_ev(SDL_KEYDOWN, SDL_SCANCODE_AUDIOPLAY, SDLK_AUDIOPLAY),
         {win(KeyboardInput{std::nullopt, NamedKey::Other, true, false})}},
        {"keypad enter is the logical Enter",
         key_ev(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER),
         {win(KeyboardInput{"NumpadEnter", NamedKey::Enter, true, false})}},
        {"wheel", wheel_ev(1.5f, SDL_MOUSEWHEEL_NORMAL), {win(MouseWheel{1.5f})}},
        {"flipped wheel", wheel_ev(1.0f, SDL_MOUSEWHEEL_FLIPPED), {win(MouseWheel{-1.0f})}},
        {"left press",
         button_ev(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT),
         {win(MouseInput{MouseButton::Left, true})}},
        {"right release",
         button_ev(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT),
         {win(MouseInput{MouseButton::Right, false})}},
        {"middle",
         button_ev(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE),
         {win(MouseInput{MouseButton::Other, true})}},
        {"touch is ignored", plain(SDL_FINGERDOWN), {}},
        {"drop is ignored", plain(SDL_DROPFILE), {}},
        {"composition is ignored", plain(SDL_TEXTEDITING), {}},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const auto& c : cases) EXPECT_EQ(translate_event(c.event), c.want) << c.what;
}

TEST(TranslateEvent, MouseMotionGivesTheCursorAndTheRawDelta) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 100;
    e.motion.y = 50;
    e.motion.xrel = -7;
    e.motion.yrel = 3;
    // The cursor is in physical pixels; the raw delta stays in device units.
    const std::vector<LoopEvent> want{win(CursorMoved{200.0, 75.0}), loop_event::RawMouseMotion{-7.0, 3.0}};
    // The two scale factors differ, so swapped axes would show: 100 * 2.0 = 200 and 50 * 1.5 = 75.
    // The cursor event must come before the raw delta, since the lists are compared in order.
    EXPECT_EQ(translate_event(e, {2.0, 1.5}), want);
    const std::vector<LoopEvent> resized{win(Resized{1600, 900})};
    // Sizes are scaled like the cursor: 800 * 2.0 = 1600 and 600 * 1.5 = 900.
    EXPECT_EQ(translate_event(window_ev(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600), {2.0, 1.5}), resized);
}

TEST(TranslateEvent, TextInputKeepsTheUtf8TextAndSkipsEmptyText) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "é");
    const std::vector<LoopEvent> want{win(TextInput{"é"})};
    EXPECT_EQ(translate_event(e), want);
    // A text that fills the whole buffer has no terminator; it must not be read past.
    std::memset(e.text.text, 'a', sizeof(e.text.text));
    const auto full = translate_event(e);
    // Stops here on a wrong count, because full[0] on an empty list would be undefined.
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(std::get<TextInput>(std::get<WindowEvent>(full[0])).text.size(), sizeof(e.text.text));
    // Only the first byte is cleared and the rest still holds 'a', so the text must end at the
    // first terminator.
    e.text.text[0] = '\0';
    EXPECT_TRUE(translate_event(e).empty());
}

TEST(KeyCodeName, PhysicalPositionsUseW3cCodes) {
    struct Case {
        // A plain int, so that the out-of-range -1 can be passed as well.
        int scancode;
        std::optional<std::string_view> want;
    };
    // SDL numbers the digit row from 1 to 9 and then 0, so SDL_SCANCODE_0 comes after
    // SDL_SCANCODE_9. Both ends of the row are checked because an offset counted from '0' would
    // misname them.
    const Case cases[] = {
        {SDL_SCANCODE_A, "KeyA"},
        {SDL_SCANCODE_Q, "KeyQ"},
        {SDL_SCANCODE_1, "Digit1"},
        {SDL_SCANCODE_0, "Digit0"},
        {SDL_SCANCODE_F11, "F11"},
        {SDL_SCANCODE_UP, "ArrowUp"},
        {SDL_SCANCODE_LCTRL, "ControlLeft"},
        {SDL_SCANCODE_RSHIFT, "ShiftRight"},
        {SDL_SCANCODE_SPACE, "Space"},
        {SDL_SCANCODE_UNKNOWN, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(key_code_name(c.scancode), c.want) << c.scancode;
}

}  // namespace
}  // namespace kr::engine
