/*
 * Draws HUD pieces into a text layer, reads the quads back as rectangles and text runs, and
 * compares their positions, colours and text with values worked out by hand. Most tests run a
 * single piece on a HudInput that sets just the fields it needs, with tables of cases placed at
 * thresholds and clamps. The last two draw the whole HUD, one to check the order of its pieces and
 * one to check that a crowded frame still leaves vertices for the menu. Expected numbers are
 * written out here and not taken from the drawing code, so a change to the layout has to be made
 * in both places.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ui/hud_test_util.hpp"
#include "engine/ui/menu.hpp"

namespace kr::engine {
namespace {

using testing_hud::draw;
using testing_hud::draw_piece;
using testing_hud::shadowed_run;
using testsupport::Quads;
using testsupport::TextRun;

const float kInf = std::numeric_limits<float>::infinity();
const glm::vec4 kFrame{1.0f, 0.85f, 0.25f, 1.0f};

// Each console gets registries of its own, so nothing registered or set through one test's console
// shows up in another's.
common::Console make_console() {
    return common::Console(std::make_shared<common::CvarRegistry>(),
                           std::make_shared<common::CommandRegistry>());
}

TEST(HudConsole, OpenConsoleShowsTheLastLinesThatFit) {
    struct Case {
        std::uint32_t height;
        float h;
        std::size_t lines;
    };
    // Heights 200 and 290 both land on the 160 minimum, 290 only just, as 0.55 * 290 = 159.5. For
    // 720 the panel is 396 and (396 - 34) / 18 = 20.1 gives 20 lines.
    const Case cases[] = {{1080, 594, 31}, {200, 160, 7}, {290, 160, 7}, {720, 396, 20}};
    common::Console console = make_console();
    // 40 lines are more than the tallest case can show, so each case has to drop some from the
    // top.
    for (int i = 0; i < 40; ++i) console.print("line " + std::to_string(i));
    console.insert_char(U'a');
    console.insert_char(U'b');
    console.insert_char(U'c');
    console.open = true;
    for (const auto& c : cases) {
        HudInput in;
        in.console = &console;
        const Quads q = draw_piece(hud::console_overlay, in, {1920, c.height});
        // The panel, its bottom edge and the cursor make three; the count is asserted first
        // because rects[0] is read next.
        ASSERT_GE(q.rects.size(), 3u);
        EXPECT_NEAR(q.rects[0].h, c.h, 1e-3) << c.height;
        EXPECT_NEAR(q.rects[0].w, 1920, 1e-3);
        EXPECT_EQ(q.rects[0].colour, glm::vec4(0.02f, 0.02f, 0.05f, 0.85f));
        EXPECT_EQ(q.rects_at(0, c.h - 2, 1920, 2).size(), 1u) << c.height;
        // The extra run is the input line, drawn after the scrollback, which is why texts.back()
        // finds it below.
        ASSERT_EQ(q.texts.size(), c.lines + 1) << c.height;
        for (std::size_t k = 0; k < c.lines; ++k) {
            EXPECT_EQ(q.texts[k].text, "line " + std::to_string(40 - c.lines + k)) << c.height;
            EXPECT_NEAR(q.texts[k].x, 8, 1e-3);
            EXPECT_NEAR(q.texts[k].y, 8 + 18.0f * k, 1e-3);
        }
        const TextRun& input = q.texts.back();
        EXPECT_EQ(input.text, "] abc");
        EXPECT_NEAR(input.y, c.h - 24, 1e-3);
        EXPECT_EQ(input.colour, hud_colour::kWarningGold);
        // The cursor follows the 5 characters of "] abc", each 8 * 2.0 = 16 wide, so it starts at
        // 88.
        const auto cursor = q.rects_at(8 + 5 * 16, c.h - 24, 16, 16);
        ASSERT_EQ(cursor.size(), 1u) << c.height;
        EXPECT_EQ(cursor[0].colour, hud_colour::kWarningGold);
        EXPECT_FALSE(q.text("press ` to open console"));
    }

    // Fewer lines than fit: all of them. Closed, or no console at all: only the hint.
    common::Console few = make_console();
    few.print("hello");
    few.open = true;
    HudInput in;
    in.console = &few;
    // One run for "hello" and one for the input line, which is drawn even with nothing typed.
    EXPECT_EQ(draw_piece(hud::console_overlay, in).texts.size(), 2u);
    few.open = false;
    // The casts give both list elements the same pointer type; without them the type of the list
    // could not be deduced from &few and nullptr.
    for (const common::Console* console_or_none :
         {static_cast<const common::Console*>(&few), static_cast<const common::Console*>(nullptr)}) {
        in.console = console_or_none;
        const Quads q = draw_piece(hud::console_overlay, in);
        EXPECT_TRUE(q.rects.empty());
        // The hint is a single shadowed text, and the shadow is a run of its own, so it counts
        // twice.
        ASSERT_EQ(q.texts.size(), 2u);
        const auto hint = shadowed_run(q, "press ` to open console");
        ASSERT_TRUE(hint);
        EXPECT_NEAR(hint->text->x, 8, 1e-3);
        EXPECT_NEAR(hint->text->y, 1054, 1e-3);
        EXPECT_NEAR(hint->text->scale, 1.7f, 1e-5);
    }
}

TEST(HudFurniture, ProductMarkScalesWithTheWidth) {
    struct Case {
        std::uint32_t width;
        float scale;
    };
    // 2880 is exactly 1.5 times 1920, the upper clamp, so it and 3840 share the scale 1.76 * 1.5 =
    // 2.64. The width of 800 lies below the lower clamp.
    const Case cases[] = {{1920, 1.76f}, {3840, 2.64f}, {800, 1.232f}, {2880, 2.64f}};
    for (const auto& c : cases) {
        const Quads q = draw_piece(hud::product_mark, HudInput{}, {c.width, 1080});
        ASSERT_EQ(q.texts.size(), 2u);
        // The shadow comes first so that the mark is painted over it.
        const TextRun& shadow = q.texts[0];
        const TextRun& mark = q.texts[1];
        EXPECT_EQ(mark.text, "KR FORGE");
        EXPECT_NEAR(mark.scale, c.scale, 1e-4) << c.width;
        const float g = 8 * c.scale;
        EXPECT_NEAR(mark.x, 8, 1e-3);
        EXPECT_NEAR(mark.y, 1080 - 8 - g, 1e-3);
        EXPECT_EQ(mark.colour, glm::vec4(1, 0.92f, 0.74f, 0.85f));
        const float o = std::fmax(0.15f * c.scale, 1.0f);
        EXPECT_NEAR(shadow.x, 8 + o, 1e-3);
        EXPECT_EQ(shadow.colour, glm::vec4(0, 0, 0, 0.65f));
        ASSERT_EQ(q.rects.size(), 1u);
        EXPECT_NEAR(q.rects[0].y, mark.y + g + 0.3f * c.scale, 1e-3);
        // The underline is as wide as the text: 8 characters of one glyph size g each.
        EXPECT_NEAR(q.rects[0].w, 8 * g, 1e-3);
        EXPECT_NEAR(q.rects[0].h, std::fmax(0.25f * c.scale, 1.0f), 1e-3);
    }
}

TEST(HudFurniture, SpeedReadoutBands) {
    struct Case {
        float speed;
        std::string_view text;  // empty: nothing drawn
        glm::vec4 colour;
    };
    // The first two rows sit on and outside the strict lower limit. The rows at 319.4 and 319.6
    // straddle the rounding, and the first of them also shows that the fade uses the unrounded
    // speed: 269.4 / 270, not 269 / 270.
    const Case cases[] = {
        {50.0f, "", {}},
        {std::numeric_limits<float>::quiet_NaN(), "", {}},
        {185.0f, "185 UPS", {1, 1, 1, 0.5f}},
        {319.4f, "319 UPS", {1, 1, 1, 269.4f / 270}},
        {319.6f, "320 UPS", {1, 0.95f, 0.35f, 1}},  // bands follow the rounded value
        {320.0f, "320 UPS", {1, 0.95f, 0.35f, 1}},
        {500.0f, "500 UPS", {1, 0.65f, 0.2f, 1}},
        {1e30f, "2147483647 UPS", {}},
        {kInf, "2147483647 UPS", {}},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.horizontal_speed = c.speed;
        const Quads q = draw_piece(hud::speed_readout, in);
        if (c.text.empty()) {
            EXPECT_TRUE(q.texts.empty()) << c.speed;
            continue;
        }
        ASSERT_EQ(q.texts.size(), 2u) << c.speed;
        const TextRun& text = q.texts[1];
        EXPECT_EQ(text.text, c.text);
        // A glyph at scale 2.4 is 8 * 2.4 = 19.2 wide, so the readout stays centred as digits are
        // added.
        EXPECT_NEAR(text.x, (1920 - c.text.size() * 19.2f) / 2, 1e-3);
        EXPECT_NEAR(text.y, 0.84f * 1080, 1e-3);
        EXPECT_NEAR(q.texts[0].x, text.x + 1, 1e-3);
        EXPECT_NEAR(q.texts[0].colour.a, 0.75f * text.colour.a, 1e-5);
        // A row whose expected colour has zero alpha opts out of the colour check. Both such rows
        // are in the flickering band, which has a test of its own below.
        if (c.colour.a > 0) {
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(text.colour[i], c.colour[i], 1e-5) << c.speed;
        }
    }

    // Past 700 the green channel flickers in 0.25..0.35 at 2.5 Hz.
    std::vector<float> greens;
    // At 2.5 Hz a beat lasts 0.4 s, so these times fall on its quarters: middle, peak, middle,
    // trough.
    for (const float t : {0.0f, 0.1f, 0.2f, 0.3f}) {
        HudInput in;
        // 700 is the lowest speed that flickers, so this also pins the edge of the band.
        in.horizontal_speed = 700.0f;
        in.game_time = t;
        const Quads q = draw_piece(hud::speed_readout, in);
        ASSERT_EQ(q.texts.size(), 2u);
        greens.push_back(q.texts[1].colour.g);
        EXPECT_EQ(q.texts[1].colour.a, 1.0f);
    }
    EXPECT_NEAR(greens[0], 0.3f, 1e-5);
    EXPECT_NEAR(greens[1], 0.35f, 1e-5);  // a quarter beat
    EXPECT_NEAR(greens[2], 0.3f, 1e-4);
    EXPECT_NEAR(greens[3], 0.25f, 1e-5);
}

TEST(HudFurniture, WeaponBarSlots) {
    HudInput in;
    // Bit n stands for weapon n, counted from 1, and ammo is indexed the same way, while the slots
    // below count from 0. Slot 4 therefore reads bit 5 and ammo[5].
    in.weapons_owned = (1u << 1) | (1u << 2) | (1u << 3);  // Gauntlet, Machinegun, Shotgun
    in.ammo = {};
    in.ammo[2] = 50;  // Machinegun; the Shotgun has none, the Gauntlet never needs any
    in.ammo[5] = 10;  // Rocketlauncher, not owned
    in.weapon_number = 2;
    const Quads q = draw_piece(hud::weapon_bar, in);
    struct Slot {
        int w;
        glm::vec4 backdrop, label;
    };
    const glm::vec4 owned_bg{0.12f, 0.12f, 0.14f, 0.7f};
    const glm::vec4 owned_label{1, 1, 1, 0.95f};
    // These rows cover each style and the two cases where rules compete: the first slot ignores
    // its zero ammo, and ammo for a weapon not owned does not brighten its slot.
    const Slot slots[] = {
        {0, owned_bg, owned_label},                                       // Gauntlet with 0
        {1, owned_bg, owned_label},                                       // owned
        {2, {0.35f, 0.08f, 0.08f, 0.65f}, {1, 0.45f, 0.45f, 0.95f}},      // owned, empty
        {4, {0.06f, 0.06f, 0.07f, 0.35f}, {0.45f, 0.45f, 0.48f, 0.75f}},  // not owned, with ammunition
        {8, {0.06f, 0.06f, 0.07f, 0.35f}, {0.45f, 0.45f, 0.48f, 0.75f}},  // not owned
    };
    const float y = 0.895f * 1080;
    for (const auto& s : slots) {
        // The division is between integers but exact: 1492 / 2 = 746, the left edge of the first
        // slot.
        const float x = (1920 - 428) / 2 + 48.0f * s.w;
        const auto backdrop = q.rects_at(x, y, 44, 28);
        ASSERT_EQ(backdrop.size(), 1u) << s.w;
        EXPECT_EQ(backdrop[0].colour, s.backdrop) << s.w;
        const TextRun* number = q.text_at(x + 3, y + 2);
        ASSERT_TRUE(number) << s.w;
        EXPECT_EQ(number->text, std::to_string(s.w + 1));
        EXPECT_EQ(number->colour, s.label) << s.w;
    }
    // Two-byte labels are larger; all sit centred on the slot's bottom.
    struct Label {
        int w;
        std::string_view text;
        float scale;
    };
    for (const Label& l : {Label{0, "GNT", 1.0f}, Label{1, "MG", 1.4f}, Label{8, "BFG", 1.0f}}) {
        const float x = (1920 - 428) / 2 + 48.0f * l.w;
        const TextRun* label = q.text(l.text);
        ASSERT_TRUE(label) << l.text;
        EXPECT_NEAR(label->scale, l.scale, 1e-5);
        // For "MG" this is (44 - 2 * 8 * 1.4) / 2 = 10.8 from the slot's left edge; for the
        // three-letter labels it is 10.
        EXPECT_NEAR(label->x, x + (44 - l.text.size() * 8 * l.scale) / 2, 1e-3) << l.text;
        EXPECT_NEAR(label->y, y + 28 - 8 * l.scale - 3, 1e-3) << l.text;
    }

    struct Selection {
        std::uint8_t weapon_number;
        std::optional<int> slot;
    };
    // 1 and 9 are the ends of the valid range. 0, 10 and 255 lie outside it and must select
    // nothing, not wrap round to a slot.
    for (const Selection& s : {Selection{2, 1}, Selection{1, 0}, Selection{9, 8}, Selection{0, std::nullopt},
                               Selection{10, std::nullopt}, Selection{255, std::nullopt}}) {
        in.weapon_number = s.weapon_number;
        const Quads bar = draw_piece(hud::weapon_bar, in);
        std::vector<testsupport::QuadRect> frame;
        for (const auto& r : bar.rects) {
            // The frame strips are told apart from the slot backdrops by colour alone, so this
            // constant has to match the one in the weapon bar exactly.
            if (r.colour == kFrame) frame.push_back(r);
        }
        if (!s.slot) {
            EXPECT_TRUE(frame.empty()) << int{s.weapon_number};
            continue;
        }
        const float x = (1920 - 428) / 2 + 48.0f * *s.slot;
        ASSERT_EQ(frame.size(), 4u) << int{s.weapon_number};
        EXPECT_EQ(bar.rects_at(x, y, 44, 2).size(), 1u);
        // The lower strip starts at 28 - 2 = 26 and the right one at 44 - 2 = 42, which keeps the
        // frame within the slot.
        EXPECT_EQ(bar.rects_at(x, y + 26, 44, 2).size(), 1u);
        EXPECT_EQ(bar.rects_at(x, y, 2, 28).size(), 1u);
        EXPECT_EQ(bar.rects_at(x + 42, y, 2, 28).size(), 1u);
    }
}

// Health defaults to a live value, so a case has to ask for a dead bot explicitly with 0 or less.
game::ArenaBot bot_at(glm::vec3 origin, std::int32_t health = 100) {
    game::ArenaBot bot;
    bot.move.origin = origin;
    bot.health.current = health;
    return bot;
}

TEST(HudFurniture, RearWarningForTheNearestLiveBotBehind) {
    struct Case {
        const char* name;
        std::vector<game::ArenaBot> bots;
        // The expected closeness, 1 - distance / 500, or empty when no warning may appear. The
        // nearer of the two live bots is 150 away, giving 0.7; the dead one at 100 would give 0.8
        // if it were wrongly counted.
        std::optional<float> u;
    };
    // The player at (100, 100, 0) looks along +y (yaw 90).
    const Case cases[] = {
        {"250 straight behind", {bot_at({100, -150, 40})}, 0.5f},
        {"beside: dot -0.2", {bot_at({100 + 250 * 0.9798f, 100 - 250 * 0.2f, 0})}, std::nullopt},
        {"just behind the threshold: dot -0.4", {bot_at({100 + 100 * 0.9165f, 100 - 100 * 0.4f, 0})}, 0.8f},
        {"dead", {bot_at({100, -150, 0}, 0)}, std::nullopt},
        {"0.5 units away", {bot_at({100, 99.5f, 0})}, std::nullopt},
        {"out of range", {bot_at({100, -401, 0})}, std::nullopt},
        {"at the range", {bot_at({100, -400, 0})}, 0.0f},
        {"ahead", {bot_at({100, 300, 0})}, std::nullopt},
        {"of two, the nearer",
         {bot_at({100, -300, 0}), bot_at({100, -50, 0}), bot_at({100, 0, 0}, -5)},
         0.7f},
    };
    for (const auto& c : cases) {
        HudInput in;
        in.player_origin = {100, 100, 0};
        // The pitch of 10, like the bot placed at height 40, should have no effect, as the search
        // works in the horizontal plane.
        in.view_angles = {10, 90, 0};
        in.bots = c.bots;
        const Quads q = draw_piece(hud::rear_warning, in);
        if (!c.u) {
            EXPECT_TRUE(q.texts.empty()) << c.name;
            continue;
        }
        const auto warning = shadowed_run(q, "! REAR !");
        ASSERT_TRUE(warning) << c.name;
        // Size and position both depend on u, so checking them proves which bot's distance was
        // used.
        const float s = 1.6f + 0.4f * *c.u;
        EXPECT_NEAR(warning->text->scale, s, 1e-4) << c.name;
        EXPECT_NEAR(warning->text->x, (1920 - 64 * s) / 2, 1e-2) << c.name;
        EXPECT_NEAR(warning->text->y, 0.895f * 1080 - 8 * s - 10, 1e-2) << c.name;
    }

    // 250 behind: u 0.5, a 4.5 Hz pulse; the shadow fades with the text.
    struct Beat {
        // At 4.5 Hz a beat lasts 2/9 s, so 1/18 s is the peak and 3/18 s the trough. The pulse
        // factor is 0.775, 1 and 0.55 in turn, each multiplied by 0.35 * 0.5 + 0.45 = 0.625.
        float t, alpha;
    };
    const game::ArenaBot behind[] = {bot_at({0, -250, 0})};
    for (const Beat b :
         {Beat{0.0f, 0.775f * 0.625f}, Beat{1.0f / 18, 0.625f}, Beat{3.0f / 18, 0.55f * 0.625f}}) {
        HudInput in;
        in.view_angles = {0, 90, 0};
        in.bots = behind;
        in.game_time = b.t;
        const Quads drawn_warning = draw_piece(hud::rear_warning, in);
        const auto warning = shadowed_run(drawn_warning, "! REAR !");
        ASSERT_TRUE(warning) << b.t;
        EXPECT_NEAR(warning->text->colour.a, b.alpha, 1e-4) << b.t;
        EXPECT_NEAR(warning->shadow->colour.a, 0.85f * b.alpha, 1e-4) << b.t;
        EXPECT_EQ(glm::vec3(warning->text->colour), glm::vec3(1, 0.25f, 0.2f));
    }
}

TEST(HudFurniture, PiecesFollowTheirOrderAfterTheOverlays) {
    // The overlays and the pieces have to be visible in the same frame, since their order can be
    // compared only if each of them draws something.
    testing_hud::BusyOverlays busy;
    const Killer result = killer::Bot{"Rook"};
    const Medal medal{9.5f, 8.0f, 2};
    const game::ArenaBot behind[] = {bot_at({0, -250, 0})};
    busy.in.match_result = &result;
    busy.in.medals = {&medal, 1};
    // The speed, the streak and the bot behind the player are set because those elements draw
    // nothing without them: 400 is above the readout's limit of 50, and the bot is 250 away.
    busy.in.horizontal_speed = 400;
    busy.in.streak = 5;
    busy.in.spectating = true;
    busy.in.respawn_pending = true;
    busy.in.view_angles = {0, 90, 0};
    busy.in.bots = behind;
    const Quads q = draw(busy.in);
    const std::string_view order[] = {"SPECTATING ? FREE FLY",
                                      "YOU DIED ? respawn in 0.0s",
                                      "SPECTATING",
                                      "SCOREBOARD",
                                      "DEFEAT",
                                      "]",
                                      "IMPRESSIVE!",
                                      "KR FORGE",
                                      "400 UPS",
                                      "GNT",
                                      "! REAR !",
                                      "x5"};
    // Each run must have a strictly higher index than the one before it. A later index means drawn
    // later and so painted on top.
    std::size_t previous = 0;
    for (const std::string_view text : order) {
        const TextRun* run = q.text(text);
        ASSERT_TRUE(run) << text;
        EXPECT_LT(previous, run->index) << text;
        previous = run->index;
    }
    EXPECT_EQ(q.texts.back().text, "x5");  // the streak counter is the HUD's last element
}

TEST(HudFurniture, AFullConsoleAt8kLeavesRoomForTheHudAndTheMenu) {
    constexpr std::uint32_t kW = 7680;
    constexpr std::uint32_t kH = 2160;
    testing_hud::BusyHud busy;
    common::Console console = make_console();
    // At this height the panel is 0.55 * 2160 = 1188 tall and fits 64 lines, so the console draws
    // 64 of the 512. At 16 per character, 500 characters need 8000, more than the screen's 7680,
    // so each line reaches past the right edge.
    for (int i = 0; i < 512; ++i) console.print(std::string(500, static_cast<char>('A' + i % 26)));
    console.open = true;
    std::vector<std::string> names;
    for (int i = 0; i < 63; ++i) names.push_back("Player_" + std::to_string(i));
    std::vector<RemoteScore> remotes;
    for (int i = 0; i < 63; ++i)
        remotes.push_back({names[i], static_cast<std::int16_t>(i), 3, std::uint8_t(i % 3)});
    const Killer result = killer::Player{};
    busy.in.console = &console;
    busy.in.scoreboard_held = true;
    busy.in.remote_scores = remotes;
    busy.in.match_result = &result;
    busy.in.streak = 25;
    busy.in.horizontal_speed = 900;

    renderer::TextLayer layer;
    layer.reset(kW, kH);
    draw_hud({layer, kW, kH, testing_hud::looking_along_x()}, busy.in);
    // Taken before the menu is drawn, so that the menu's own share can be told apart from the
    // HUD's below.
    const std::size_t hud = layer.vertices().size();
    // A quad is two triangles, or six vertices, hence the factor.
    EXPECT_GE(layer.room(), std::size_t{1500} * 6);  // room for a menu of 1,500 quads
    // Then the menu, open on its main page, as the frame's last 2-D layer.
    const common::CvarRegistry cvars;
    Menu menu;
    menu.open = true;
    // The same menu on an empty layer serves as the reference for how many vertices it needs when
    // space is no concern.
    renderer::TextLayer menu_alone;
    menu_alone.reset(kW, kH);
    menu.draw(menu_alone, cvars, kW, kH);
    menu.draw(layer, cvars, kW, kH);
    const std::size_t menu_vertices = menu_alone.vertices().size();
    ASSERT_GT(menu_vertices, 0u);
    // The shared layer must grow by exactly the reference amount; a smaller growth would mean that
    // some of the menu's quads were dropped.
    EXPECT_EQ(layer.vertices().size(), hud + menu_vertices);
    // Strictly below the limit, so the frame did not merely fill the layer to the brim.
    EXPECT_LT(layer.vertices().size(), renderer::kMaxTextVertices);
    // The menu's last quad made it in.
    const auto& all = layer.vertices();
    const auto& last = menu_alone.vertices();
    // Counts back from the end of both layers over the six vertices of the final quad and compares
    // them byte for byte, which also catches a quad that was written but altered.
    for (std::size_t i = 1; i <= 6; ++i) {
        const renderer::Vertex2d& got = all[all.size() - i];
        const renderer::Vertex2d& want = last[last.size() - i];
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << i;
    }
    const Quads q = testsupport::read_quads(layer);
    // The streak counter is drawn after the other HUD elements, so it would be among the first to
    // go missing if the console had used up the layer.
    EXPECT_TRUE(q.text("x25"));  // the whole HUD made it in
    // Stores the vertex total in the test report, so that the remaining headroom can be followed
    // without a failure.
    RecordProperty("vertices", std::to_string(layer.vertices().size()));
}

}  // namespace
}  // namespace kr::engine
