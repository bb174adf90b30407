// Keyboard, text, cursor, wheel and mouse buttons. Each event goes to one consumer, in this
// order: the console when it is open, the menu when it is open, the prop editor (mouse only)
// when it is on, else the game, whose keys hold flags of HeldInput (window/held_keys.hpp) or
// start one-shot actions.
#include <cmath>

#include "common/text.hpp"
#include "engine/app/app.hpp"
#include "engine/frame/frame.hpp"
#include "engine/ui/menu.hpp"
#include "engine/window/held_keys.hpp"

namespace kr::engine {

namespace {

constexpr std::string_view kBackquote = "Backquote";
constexpr std::string_view kEscape = "Escape";
constexpr float kWheelStep = 0.5f;

// Digit1 to Digit9: 1 to 9.
std::optional<std::uint8_t> digit_key(std::string_view code) {
    if (code.size() != 6 || !code.starts_with("Digit")) return std::nullopt;
    const char d = code[5];
    if (d < '1' || d > '9') return std::nullopt;
    return static_cast<std::uint8_t>(d - '0');
}

}  // namespace

void App::key_input(EventLoop& loop, const window_event::KeyboardInput& key) {
    // The text of a Backquote toggle is dropped until another key goes down.
    if (key.pressed && key.code != kBackquote) drop_toggle_text = false;
    if (!key.pressed) {
        // 8. Releases reach the game only.
        if (console.open || menu.open || !key.code) return;
        if (const auto flag = held_key(*key.code)) release_held(held, *flag);
        return;
    }
    // 1. Repeats go to the open console and nowhere else.
    if (key.repeat) {
        if (console.open) console_key(key.logical);
        return;
    }
    // 2. The console's own key types nothing, over the menu too.
    if (key.code == kBackquote) {
        set_console_open(!console.open, true);
        drop_toggle_text = true;
        return;
    }
    // 3-5.
    if (console.open) {
        console_key(key.logical);
        return;
    }
    if (menu.open) {
        if (key.code) menu_key(loop, *key.code);
        return;
    }
    if (!key.code) return;
    // 6.
    if (*key.code == kEscape) {
        if (quick_chat_open) {
            quick_chat_open = false;
        } else {
            open_menu();
        }
        return;
    }
    // 7.
    game_key(*key.code);
}

void App::console_key(NamedKey key) {
    switch (key) {
        case NamedKey::Enter:
            console.submit();
            break;
        case NamedKey::Tab:
            console.complete();
            break;
        case NamedKey::ArrowUp:
            console.history_older();
            break;
        case NamedKey::ArrowDown:
            console.history_newer();
            break;
        case NamedKey::Backspace:
            console.backspace();
            break;
        case NamedKey::Escape:
            // The mouse stays free.
            set_console_open(false, false);
            break;
        case NamedKey::Space:
        case NamedKey::Other:
            // SDL sends the text of every key, the space included, as a text event of its own.
            break;
    }
}

void App::text_input(const window_event::TextInput& text) {
    if (!console.open || drop_toggle_text) return;
    for (std::size_t at = 0; at < text.text.size();) console.insert_char(common::utf8_next(text.text, at));
}

void App::menu_key(EventLoop& loop, std::string_view code) {
    apply_menu_action(menu.handle_key(menu_key_for(code), *cvars), loop);
}

void App::game_key(std::string_view code) {
    if (const auto flag = held_key(code)) {
        press_held(held, *flag, game_time, player_move);
        // Jumping leaves the followed player for free flight.
        if (*flag == HeldKey::Jump && spectating && following) following = false;
        return;
    }
    if (const auto digit = digit_key(code)) {
        quick_chat(*digit);
    } else if (code == "KeyV") {
        if (health.current > 0) {
            quick_chat_open = !quick_chat_open;
            if (quick_chat_open) quick_chat_opened_at = game_time;
        }
    } else if (code == "KeyX") {
        select_previous_weapon();
    } else if (code == "Enter") {
        use_holdable();
    } else if (code == "F3") {
        taunt();
    } else if (code == "F5") {
        restart_match();
    } else if (code == "F8") {
        stats_panel = !stats_panel;
    } else if (code == "F9") {
        frame_time_overlay = !frame_time_overlay;
    } else if (code == "F11") {
        request_screenshot();
    } else if (code == "F2") {
        if (editor_on) ed_pick();
    }
}

void App::set_console_open(bool open, bool grab) {
    console.open = open;
    if (open) {
        held = HeldInput{};
        set_mouse_grab(false);
        set_text_input(true);
        return;
    }
    set_text_input(false);
    // The open menu needs its pointer.
    if (grab && !menu.open) set_mouse_grab(true);
}

void App::open_menu() {
    // The walk hands its tracks to the menu once found (poll_music_walk).
    menu.set_in_game(world.has_value() || terrain != nullptr);
    start_music_walk();
    menu.open = true;
    menu.page = MenuPage::Main;
    menu.selection = 0;
    menu.list_scroll = 0;
    // Keys and buttons held now are released behind the menu, unseen.
    held = HeldInput{};
    set_mouse_grab(false);
}

void App::cursor_moved(const window_event::CursorMoved& cursor) {
    cursor_pos = {static_cast<float>(cursor.x), static_cast<float>(cursor.y)};
    if (menu.open) {
        const glm::vec2 size = inner_size();
        menu.hover(cursor_pos.x, cursor_pos.y, size.x, size.y);
    }
}

void App::mouse_wheel(const window_event::MouseWheel& wheel) {
    const float d = wheel.lines;
    if (menu.open) {
        menu.wheel(d);
        return;
    }
    if (console.open || health.current < 1 || !(std::fabs(d) >= kWheelStep)) return;
    // Away from the user is the previous weapon.
    next_weapon(d > 0.0f ? -1 : 1);
}

void App::mouse_input(EventLoop& loop, const window_event::MouseInput& button) {
    if (console.open) return;
    // A left press on the open menu activates the row under the last pointer position (None
    // outside every row). While the editor is on, a left press goes to its panel or the world
    // and a right press picks; neither touches the game's flags.
    if (menu.open) {
        if (button.button != MouseButton::Left || !button.pressed) return;
        menu.cursor = {cursor_pos.x, cursor_pos.y};
        const glm::vec2 size = inner_size();
        apply_menu_action(menu.click(size.x, size.y, *cvars), loop);
        return;
    }
    if (editor_on) {
        if (!button.pressed) return;
        if (button.button == MouseButton::Left) editor_click(cursor_pos.x, cursor_pos.y);
        if (button.button == MouseButton::Right) ed_pick();
        return;
    }
    switch (button.button) {
        case MouseButton::Left:
            if (!button.pressed) {
                held.attack = false;
            } else if (!spectating) {
                held.attack = true;
            }
            if (button.pressed && spectating) cycle_spectate_target(1);
            break;
        case MouseButton::Right:
            if (!spectating) held.zoom = button.pressed;
            if (button.pressed && spectating) cycle_spectate_target(-1);
            break;
        case MouseButton::Other:
            break;
    }
}

}  // namespace kr::engine
