// Key, text, cursor, wheel and button events into a windowless App: the routing order, the held
// flags with their dash and slide requests, the console keys and text, Escape, the wheel and
// the buttons.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/app/app.hpp"
#include "engine/app/window_ops_test_util.hpp"
#include "engine/frame/frame.hpp"
#include "engine/match/test_util.hpp"
#include "engine/window/held_keys.hpp"

namespace kr::engine {

namespace {

using window_event::KeyboardInput;

// A fresh key press. The logical key matters only to the console, so game and menu keys can leave
// it at Other.
KeyboardInput press(std::string_view code, NamedKey logical = NamedKey::Other) {
    return {.code = code, .logical = logical, .pressed = true, .repeat = false};
}
// What a held key sends over and over: still pressed, but marked as a repeat.
KeyboardInput repeat(std::string_view code, NamedKey logical = NamedKey::Other) {
    return {.code = code, .logical = logical, .pressed = true, .repeat = true};
}
// No logical key is given, because key_input looks only at the physical code of a release.
KeyboardInput release(std::string_view code) { return {.code = code, .pressed = false}; }

// A HeldInput with no field at rest, the press times included, so comparing it with HeldInput{}
// after a clear catches a field that was missed.
HeldInput everything_held() {
    HeldInput h;
    h.forward_pressed_at = h.back_pressed_at = h.left_pressed_at = h.right_pressed_at = 3.0f;
    h.forward = h.back = h.left = h.right = h.jump = h.crouch = h.walk = true;
    h.attack = h.zoom = h.scoreboard = h.lean_left = h.lean_right = h.slide = h.dash = true;
    return h;
}

// An App with a level loaded and the menu closed, so keys reach the game unless a test opens
// something in front of it. The level also makes Escape's menu an in-game one, which Escape can
// close again.
class Input : public ::testing::Test {
protected:
    void SetUp() override {
        app = testing_match::make_solo_app();
        app->world = testing_match::spawn_world(testing_match::numbered_points(1));
        app->menu.open = false;
        // A known time for the press stamps, compared exactly by the tests below.
        app->game_time = 10.0f;
    }
    // Feeds the events in the order given, all at the same game_time. A test that needs time
    // between them sets game_time itself.
    void keys(std::initializer_list<KeyboardInput> events) {
        for (const auto& e : events) app->key_input(loop, e);
    }
    std::unique_ptr<App> app;
    EventLoop loop;
};

// Each key is pressed and released on a fresh HeldInput. Several keys may share one flag, such as
// KeyW, KeyZ and ArrowUp for forward.
TEST(HeldKeys, EveryBoundKeyHoldsItsFlag) {
    const std::pair<std::string_view, bool HeldInput::*> cases[] = {
        {"KeyW", &HeldInput::forward},        {"KeyZ", &HeldInput::forward},
        {"ArrowUp", &HeldInput::forward},     {"KeyS", &HeldInput::back},
        {"ArrowDown", &HeldInput::back},      {"KeyA", &HeldInput::left},
        {"KeyQ", &HeldInput::left},           {"ArrowLeft", &HeldInput::left},
        {"KeyD", &HeldInput::right},          {"ArrowRight", &HeldInput::right},
        {"Space", &HeldInput::jump},          {"ControlLeft", &HeldInput::crouch},
        {"ControlRight", &HeldInput::crouch}, {"ShiftLeft", &HeldInput::walk},
        {"ShiftRight", &HeldInput::walk},     {"Tab", &HeldInput::scoreboard},
        {"KeyB", &HeldInput::lean_left},      {"KeyN", &HeldInput::lean_right},
    };
    for (const auto& [code, flag] : cases) {
        HeldInput held;
        const auto key = held_key(code);
        ASSERT_TRUE(key) << code;
        // A default MoveState carries no run, so the crouch keys don't start a slide here.
        press_held(held, *key, 10.0f, game::MoveState{});
        EXPECT_TRUE(held.*flag) << code;
        release_held(held, *key);
        // The press times outlive the release, as the double-press check needs them. They are
        // copied over so that the comparison asks only whether every flag is clear again.
        HeldInput released;
        released.forward_pressed_at = held.forward_pressed_at;
        released.back_pressed_at = held.back_pressed_at;
        released.left_pressed_at = held.left_pressed_at;
        released.right_pressed_at = held.right_pressed_at;
        EXPECT_EQ(held, released) << code;
    }
    // These must not hold a flag: game_key tries held_key first, so a match here would swallow the
    // one-shot action of KeyV, Enter or F5.
    for (const std::string_view code : {"KeyE", "Digit1", "Escape", "Backquote", "F5", "Enter", "KeyV"})
        EXPECT_FALSE(held_key(code)) << code;
}

// A repeat arrives as pressed, just like a fresh press. key_input drops it ahead of game_key, so a
// key kept down can't pass for a double press.
TEST_F(Input, RepeatsOfAHeldKeyAreIgnored) {
    keys({press("KeyW"), repeat("KeyW"), repeat("KeyW"), repeat("KeyW")});
    EXPECT_TRUE(app->held.forward);
    EXPECT_FALSE(app->held.dash);
    EXPECT_EQ(app->held.forward_pressed_at, 10.0f);
    keys({release("KeyW")});
    EXPECT_FALSE(app->held.forward);
}

// The pair is timed from press to press, not from the release. In the slow row the second press
// comes 0.16 s after the release but 0.26 s after the first press, and does not dash.
TEST_F(Input, TwoQuickPressesOfOneDirectionDashOnce) {
    struct Step {
        // One event, the time it arrives, and whether that event alone asks for a dash.
        KeyboardInput key;
        float at;
        bool dash;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // A dash uses up its pair: the third press comes 0.05 s after the second and still starts
    // anew. The pair belongs to the direction, not the key, so KeyD followed by ArrowRight counts.
    const Case cases[] = {
        {"W, release, W within 0.25 s",
         {{press("KeyW"), 10.0f, false}, {release("KeyW"), 10.1f, false}, {press("KeyW"), 10.2f, true}}},
        {"a third quick press starts a new pair",
         {{press("KeyW"), 10.0f, false},
          {release("KeyW"), 10.05f, false},
          {press("KeyW"), 10.1f, true},
          {release("KeyW"), 10.12f, false},
          {press("KeyW"), 10.15f, false}}},
        {"W then S",
         {{press("KeyW"), 10.0f, false}, {release("KeyW"), 10.05f, false}, {press("KeyS"), 10.1f, false}}},
        {"too slow",
         {{press("KeyA"), 10.0f, false}, {release("KeyA"), 10.1f, false}, {press("KeyA"), 10.26f, false}}},
        {"another key of the same direction",
         {{press("KeyD"), 10.0f, false},
          {release("KeyD"), 10.1f, false},
          {press("ArrowRight"), 10.2f, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the press times too; otherwise the last press of one row could pair with the
        // first of the next.
        app->held = HeldInput{};
        for (const auto& step : c.steps) {
            // Nothing consumes the request here, so it is cleared by hand and a dash from an
            // earlier step isn't counted again.
            app->held.dash = false;
            app->game_time = step.at;
            app->key_input(loop, step.key);
            EXPECT_EQ(app->held.dash, step.dash) << step.at;
        }
    }
}

// A slide needs both the ground and enough horizontal speed: 220 is enough, 200 is not. The crouch
// flag is set in every row, whether or not a slide starts.
TEST_F(Input, ACrouchWhileRunningOnTheGroundSlides) {
    struct Case {
        float speed;
        bool on_ground;
        bool slide;
    };
    const Case cases[] = {
        {250.0f, true, true}, {220.0f, true, true}, {200.0f, true, false}, {250.0f, false, false}};
    for (const auto& c : cases) {
        app->held = HeldInput{};
        // The factors 0.6 and 0.8 split the speed over two axes and keep its length: 220 becomes
        // 132 and 176. A check of one axis alone would miss it.
        app->player_move.velocity = {c.speed * 0.6f, c.speed * 0.8f, 0.0f};
        app->player_move.on_ground = c.on_ground ? 1 : 0;
        keys({press("ControlLeft")});
        EXPECT_TRUE(app->held.crouch);
        EXPECT_EQ(app->held.slide, c.slide) << c.speed << " " << c.on_ground;
        // Held already: a second press is not fresh.
        app->held.slide = false;
        // The other crouch key, pressed while the first is still down.
        keys({press("ControlRight")});
        EXPECT_FALSE(app->held.slide);
    }
}

// The Backquote test comes before the menu's in key_input, so the console opens on top and the
// menu stays open behind it.
TEST_F(Input, BackquoteOverTheMenuOpensTheConsoleAndClearsEveryFlag) {
    app->menu.open = true;
    app->held = everything_held();
    keys({press("Backquote")});
    EXPECT_TRUE(app->console.open);
    EXPECT_TRUE(app->menu.open);
    EXPECT_EQ(app->held, HeldInput{});
    // Nothing reaches the game while the console is open.
    app->menu.open = false;
    keys({press("KeyW"), press("F8")});
    EXPECT_FALSE(app->held.forward);
    EXPECT_FALSE(app->stats_panel);
    keys({press("Backquote")});
    EXPECT_FALSE(app->console.open);
}

// Follows a command from the toggling key to the queue. Characters come from text events alone,
// while key presses only edit or submit the line.
TEST_F(Input, TypedTextBuildsTheLineWithOneSpaceAndNoBackquote) {
    // The order SDL sends: each key press, then its text; the toggling key's text is not typed.
    keys({press("Backquote")});
    // The console is open by now, yet this text is dropped, because it belongs to the key that
    // opened it.
    app->text_input({"`"});
    for (const auto& [code, text] : {std::pair{"KeyM", "m"}, {"KeyA", "a"}, {"KeyP", "p"}}) {
        // The first press of another key ends that dropping, so the text after it is typed.
        keys({press(code)});
        app->text_input({text});
    }
    // The key press itself adds nothing; if it did, the line would hold two spaces.
    keys({press("Space", NamedKey::Space)});
    app->text_input({" "});
    keys({press("KeyF")});
    app->text_input({"fixture"});
    // The accented letter takes more than one byte in UTF-8 and has to go in as one character.
    app->text_input({"_é"});
    EXPECT_EQ(app->console.input(), "map fixture_é");
    // One press and one repeat remove the accented letter and the underscore. The repeat counts
    // because the open console is the one place that takes repeats.
    keys({press("Backspace", NamedKey::Backspace), repeat("Backspace", NamedKey::Backspace)});
    EXPECT_EQ(app->console.input(), "map fixture");

    keys({press("Enter", NamedKey::Enter)});
    EXPECT_EQ(app->console.input(), "");
    // Submitting leaves the parsed command in the queue; take_all empties it, so exactly one entry
    // means that nothing was submitted twice.
    const auto queued = app->command_queue->take_all();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], AppCommand{app_command::Map{"fixture"}});

    // Text while the console is closed types nothing.
    keys({press("Escape", NamedKey::Escape)});
    EXPECT_FALSE(app->console.open);
    // Another key has gone down since the toggle, so the closed console is the only thing stopping
    // this text.
    app->text_input({"x"});
    EXPECT_EQ(app->console.input(), "");
}

TEST_F(Input, ConsoleKeysWalkTheHistoryAndComplete) {
    keys({press("Backquote")});
    for (const char* line : {"first", "second"}) {
        // The press matters for the first line: it ends the dropping that Backquote began, without
        // which "first" would be lost.
        keys({press("KeyF")});
        app->text_input({line});
        keys({press("Enter", NamedKey::Enter)});
    }
    keys({press("ArrowUp", NamedKey::ArrowUp)});
    EXPECT_EQ(app->console.input(), "second");
    // A held arrow keeps walking through the history by way of its repeats.
    keys({repeat("ArrowUp", NamedKey::ArrowUp)});
    EXPECT_EQ(app->console.input(), "first");
    keys({press("ArrowDown", NamedKey::ArrowDown)});
    EXPECT_EQ(app->console.input(), "second");
    // Keys of the game are the console's now.
    keys({press("KeyW"), press("Tab", NamedKey::Tab)});
    EXPECT_FALSE(app->held.forward);
    EXPECT_FALSE(app->held.scoreboard);
}

// Escape peels off one layer at a time. Closing the quick chat box leaves the movement flags held;
// opening the menu clears them, because the releases will go unseen.
TEST_F(Input, EscapeClosesTheQuickChatBoxFirstThenOpensTheMenuWithTheFlagsClear) {
    app->quick_chat_open = true;
    keys({press("KeyW"), press("KeyA")});
    app->mouse_input(loop, {MouseButton::Left, true});
    keys({press("Escape", NamedKey::Escape)});
    EXPECT_FALSE(app->quick_chat_open);
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->held.forward);

    // Leftovers of an earlier visit to the menu, which opening it must reset to the top of the
    // main page.
    app->menu.page = MenuPage::Audio;
    app->menu.selection = 4;
    app->menu.list_scroll = 7;
    keys({press("Escape", NamedKey::Escape)});
    EXPECT_TRUE(app->menu.open);
    EXPECT_TRUE(app->menu.in_game);
    EXPECT_EQ(app->menu.page, MenuPage::Main);
    EXPECT_EQ(app->menu.selection, 0u);
    EXPECT_EQ(app->menu.list_scroll, 0u);
    EXPECT_EQ(app->held, HeldInput{});

    // A release while the menu is open is not seen, nor is a press.
    app->held.left = true;
    keys({release("KeyA"), press("KeyS"), press("F9")});
    EXPECT_TRUE(app->held.left);
    EXPECT_FALSE(app->held.back);
    EXPECT_FALSE(app->frame_time_overlay);
    app->mouse_input(loop, {MouseButton::Left, true});
    EXPECT_FALSE(app->held.attack);

    // Escape on the open menu resumes the level.
    keys({press("Escape", NamedKey::Escape)});
    EXPECT_FALSE(app->menu.open);

    // Without a level the menu stays.
    app->world.reset();
    keys({press("Escape", NamedKey::Escape)});
    EXPECT_TRUE(app->menu.open);
    EXPECT_FALSE(app->menu.in_game);
    EXPECT_FALSE(loop.exiting());
    keys({press("Escape", NamedKey::Escape)});
    EXPECT_TRUE(app->menu.open);
    EXPECT_TRUE(loop.exiting());  // Quit
}

// The console works from the logical key, the game and the menu from the physical code. A key that
// is Escape only by its logical name therefore opens nothing here.
TEST_F(Input, KeysWithoutAPhysicalCodeAreIgnoredOutsideTheConsole) {
    keys({KeyboardInput{.code = std::nullopt, .logical = NamedKey::Escape, .pressed = true}});
    EXPECT_FALSE(app->menu.open);
    app->held.forward = true;
    // A release without a code can't be matched to a flag, so the held one must survive it.
    keys({KeyboardInput{.code = std::nullopt, .pressed = false}});
    EXPECT_TRUE(app->held.forward);
}

TEST_F(Input, GameKeysStartTheirOneShotActions) {
    keys({press("F8"), press("F9")});
    EXPECT_TRUE(app->stats_panel);
    EXPECT_TRUE(app->frame_time_overlay);
    // F8 toggles on each fresh press. It holds no flag, so the release in between changes nothing.
    keys({release("F8"), press("F8")});
    EXPECT_FALSE(app->stats_panel);

    keys({press("KeyV")});
    EXPECT_TRUE(app->quick_chat_open);
    EXPECT_EQ(app->quick_chat_opened_at, 10.0f);
    // With the box open a digit sends its line and closes it.
    keys({press("Digit2")});
    EXPECT_FALSE(app->quick_chat_open);
    // One queued command is the chat line. Taking it also empties the queue.
    EXPECT_EQ(app->command_queue->take_all().size(), 1u);
    // Closed, a digit picks an owned weapon.
    keys({press("Digit1")});
    EXPECT_EQ(app->weapon, game::Weapon::Gauntlet);
    // Goes back to the weapon held before the digit changed it.
    keys({press("KeyX")});
    EXPECT_EQ(app->weapon, game::Weapon::Machinegun);

    // A dead player can't open the quick chat box.
    app->health.current = 0;
    keys({press("KeyV")});
    EXPECT_FALSE(app->quick_chat_open);

    // In free flight Space is still the jump key, so it sets the flag as well as ending the
    // follow. The player is dead at this point, which game_key doesn't ask about for held keys.
    app->spectating = true;
    app->following = true;
    keys({press("Space")});
    EXPECT_TRUE(app->held.jump);
    EXPECT_FALSE(app->following);
}

// An open menu takes the wheel before the console and health checks. With the menu closed, the
// same events step through the owned weapons.
TEST_F(Input, TheWheelScrollsTheMapListOrStepsTheWeapon) {
    app->menu.open = true;
    app->menu.page = MenuPage::SelectMap;
    struct Case {
        std::size_t maps;
        std::size_t scroll;
        float lines;
        std::size_t want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Half a line is the least that counts, and the distance is rounded: 1.5 lines move two rows,
    // from 3 to 1, and 0.4 none. With 20 maps the furthest scroll is 6, which also pulls back a
    // starting scroll of 9; ten maps don't scroll at all. Huge values must stop at the ends and
    // not overflow.
    const Case cases[] = {
        {20, 3, 1.5f, 1}, {20, 3, -1.5f, 5}, {20, 3, -100.0f, 6}, {20, 3, 1e30f, 0}, {20, 3, -1e30f, 6},
        {20, 3, 0.4f, 3}, {20, 3, -0.5f, 4}, {20, 3, nan, 3},     {10, 0, -1.5f, 0}, {20, 9, -1.0f, 6},
    };
    for (const auto& c : cases) {
        app->menu.maps.assign(c.maps, "maps/x.bsp");
        app->menu.list_scroll = c.scroll;
        app->mouse_wheel({c.lines});
        EXPECT_EQ(app->menu.list_scroll, c.want) << c.maps << " " << c.scroll << " " << c.lines;
    }
    // Only the map list scrolls; on the main page the value is kept.
    app->menu.page = MenuPage::Main;
    app->menu.list_scroll = 3;
    app->mouse_wheel({-2.0f});
    EXPECT_EQ(app->menu.list_scroll, 3u);

    // Menu closed: the weapon, away from the user backwards.
    app->menu.open = false;
    // Gives the player a weapon after the machine gun, so a step of the wheel has somewhere to go.
    app->owned_weapons |= App::weapon_bit(game::Weapon::Shotgun);
    struct Turn {
        const char* what;
        float lines;
        bool console;
        std::int32_t health;
        game::Weapon want;
    };
    // The rows run in order on one App: the third moves to the shotgun and the fourth back. In the
    // last two, a turn that slipped through would land on the shotgun.
    const Turn turns[] = {
        {"a small turn", 0.4f, false, 100, game::Weapon::Machinegun},
        {"not a number", nan, false, 100, game::Weapon::Machinegun},
        {"towards the user", -0.5f, false, 100, game::Weapon::Shotgun},
        {"away from the user", 1.0f, false, 100, game::Weapon::Machinegun},
        {"console open", -1.0f, true, 100, game::Weapon::Machinegun},
        {"dead", -1.0f, false, 0, game::Weapon::Machinegun},
    };
    for (const auto& t : turns) {
        app->console.open = t.console;
        app->health.current = t.health;
        app->mouse_wheel({t.lines});
        EXPECT_EQ(app->weapon, t.want) << t.what;
    }
}

TEST_F(Input, TheOpenMenuTakesKeysThePointerAndClicks) {
    std::vector<std::string> calls;
    // A fake window for the grab requests, so that mouse_captured can be followed as the menu
    // opens and closes.
    app->window_ops = std::make_unique<testing_app::FakeWindowOps>(calls);
    app->set_mouse_grab(true);
    // Stale values, so the checks after opening can't pass by accident.
    app->menu.selection = 3;
    app->menu.cursor = {1, 1};

    // Escape opens on the main page, in game, with the pointer free.
    keys({press("Escape", NamedKey::Escape)});
    EXPECT_TRUE(app->menu.open);
    EXPECT_TRUE(app->menu.in_game);
    EXPECT_EQ(app->menu.page, MenuPage::Main);
    EXPECT_EQ(app->menu.selection, 0u);
    EXPECT_FALSE(app->mouse_captured);

    // Fresh keys move the selection; repeats and the open console's keys do not.
    keys({repeat("KeyS"), press("KeyS")});
    EXPECT_EQ(app->menu.selection, 1u);
    // With both open, the console takes the key and the selection stays.
    app->console.open = true;
    keys({press("KeyS")});
    EXPECT_EQ(app->menu.selection, 1u);
    app->console.open = false;

    // 640 x 480 without a window: rows 320 wide from 160, at 208, 252, 296 and 340.
    app->cursor_moved({200, 300});
    EXPECT_EQ(app->menu.selection, 2u);
    EXPECT_EQ(app->menu.cursor, std::make_pair(200.0f, 300.0f));
    app->cursor_moved({200, 290});  // between rows
    EXPECT_EQ(app->menu.selection, 2u);
    // Puts the pointer on the second row, from 252. The right press and the left release after it
    // must not activate that row; only a left press does.
    app->cursor_moved({200, 260});
    app->mouse_input(loop, {MouseButton::Right, true});
    app->mouse_input(loop, {MouseButton::Left, false});
    EXPECT_EQ(app->menu.page, MenuPage::Main);
    app->mouse_input(loop, {MouseButton::Left, true});  // PLAY
    EXPECT_EQ(app->menu.page, MenuPage::SelectMap);
    EXPECT_FALSE(app->held.attack);

    // A click outside every row does nothing.
    app->cursor_moved({10, 10});
    // A click uses the last pointer position that cursor_moved stored, here left of every row.
    app->mouse_input(loop, {MouseButton::Left, true});
    EXPECT_EQ(app->menu.page, MenuPage::SelectMap);
    EXPECT_TRUE(app->menu.open);

    // Escape goes back, then resumes the level with the mouse captured.
    keys({press("Escape", NamedKey::Escape), press("Escape", NamedKey::Escape)});
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->mouse_captured);
}

// While spectating, a press switches the followed player instead of setting a flag, so no shot or
// zoom is waiting when play resumes.
TEST_F(Input, ButtonsHoldAttackAndZoomButASpectatorsClicksNever) {
    app->mouse_input(loop, {MouseButton::Left, true});
    app->mouse_input(loop, {MouseButton::Right, true});
    EXPECT_TRUE(app->held.attack);
    EXPECT_TRUE(app->held.zoom);
    // Other buttons match no flag, so releasing one leaves attack and zoom held.
    app->mouse_input(loop, {MouseButton::Other, false});
    app->mouse_input(loop, {MouseButton::Left, false});
    app->mouse_input(loop, {MouseButton::Right, false});
    EXPECT_FALSE(app->held.attack);
    EXPECT_FALSE(app->held.zoom);

    app->spectating = true;
    // Covers the press and the release, as each takes a path of its own in mouse_input.
    for (const bool pressed : {true, false}) {
        app->mouse_input(loop, {MouseButton::Left, pressed});
        app->mouse_input(loop, {MouseButton::Right, pressed});
    }
    EXPECT_FALSE(app->held.attack);
    EXPECT_FALSE(app->held.zoom);

    // The editor and the console keep every click from the game.
    app->spectating = false;
    app->editor_on = true;
    app->mouse_input(loop, {MouseButton::Left, true});
    // Turned off again, so the right press below is stopped by the console and not by the editor.
    app->editor_on = false;
    app->console.open = true;
    app->mouse_input(loop, {MouseButton::Right, true});
    EXPECT_FALSE(app->held.attack);
    EXPECT_FALSE(app->held.zoom);
}

// The App notes every move even with the menu closed, because later clicks take their position
// from cursor_pos. The menu's own cursor follows only while it is open.
TEST_F(Input, TheCursorIsKeptAndTheOpenMenuSeesIt) {
    app->cursor_moved({12.5, 40.0});
    EXPECT_EQ(app->cursor_pos, glm::vec2(12.5f, 40.0f));
    EXPECT_EQ(app->menu.cursor, (std::pair(0.0f, 0.0f)));
    app->menu.open = true;
    app->cursor_moved({3.0, 4.0});
    EXPECT_EQ(app->menu.cursor, (std::pair(3.0f, 4.0f)));
}

}  // namespace
}  // namespace kr::engine
