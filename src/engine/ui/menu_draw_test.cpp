// The menu's drawing, read back from a plain 2-D layer: the frame, the logo and the title, the
// rows in their three styles, the labels of each page, the panel's status lines, the help bar.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/cvar.hpp"
#include "engine/ui/menu.hpp"
#include "support/quad_reader.hpp"

namespace kr::engine {
namespace {

using testsupport::QuadRect;
using testsupport::Quads;

// Checks what Menu::draw emits by drawing into a plain TextLayer, without a renderer, and reading
// the layer back as rectangles and text runs. A test sets the public fields of a Menu, calls the
// draw helper and looks pieces up by position, size or text. The expected positions follow from
// the window size and from a character cell of 8 pixels times the text scale. A piece's index is
// its place in the drawing order, which decides what covers what. Each result belongs to one
// drawing, so a test draws again after it changes the menu.
Quads draw(const Menu& menu, const common::CvarRegistry& cvars, float w = 1920, float h = 1080) {
    renderer::TextLayer layer;
    layer.reset(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    menu.draw(layer, cvars, w, h);
    return testsupport::read_quads(layer);
}

// The page and selection keep their defaults, Main and row 0, so the tests that don't set them see
// PLAY selected without a level and RESUME selected in game.
Menu open_menu() {
    Menu m;
    m.open = true;
    return m;
}

// The one rectangle of this geometry; a failure when there is none or more.
std::optional<QuadRect> one_rect(const Quads& q, float x, float y, float w, float h) {
    const std::vector<QuadRect> found = q.rects_at(x, y, w, h);
    // Two equal rectangles count as a failure too: most pieces here are translucent, and blending
    // one twice would change the look although each copy has the right colour.
    if (found.size() != 1) return std::nullopt;
    return found[0];
}

// The ASSERT leaves just this helper, so after a missing rectangle the calling test goes on and
// reports its other pieces as well; `what` tells the failures apart.
void expect_colour(const std::optional<QuadRect>& r, glm::vec4 want, const char* what) {
    ASSERT_TRUE(r) << what;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(r->colour[c], want[c], 1e-5) << what << " channel " << c;
}

TEST(MenuDraw, NothingWhenClosed) {
    const common::CvarRegistry cvars;
    Menu m;
    m.open = false;
    const Quads q = draw(m, cvars);
    EXPECT_TRUE(q.rects.empty());
    EXPECT_TRUE(q.texts.empty());
}

TEST(MenuDraw, TheMainPageAt1920x1080) {
    const common::CvarRegistry cvars;
    const Quads q = draw(open_menu(), cvars);
    EXPECT_EQ(q.stray, 0u);

    // The backdrop comes first, opaque without a level.
    ASSERT_FALSE(q.rects.empty());
    EXPECT_EQ(q.rects[0].index, 0u);
    expect_colour(one_rect(q, 0, 0, 1920, 1080), {0.02f, 0.03f, 0.05f, 1.0f}, "backdrop");

    // The logo: the title 1024 wide from x 448 at scale 16 with its shadow, the plate, the
    // letters of ARENA, the subtitle.
    const testsupport::TextRun* title = q.text_at(448, 151.2f);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text, "KR FORGE");
    // Scale 16 makes a character 8 x 16 = 128 pixels wide, so the 8 characters take 1024 and
    // centring gives (1920 - 1024) / 2 = 448.
    EXPECT_NEAR(title->scale, 16, 1e-4);
    const testsupport::TextRun* shadow = q.text_at(448 + 2.88f, 151.2f + 2.88f);
    ASSERT_TRUE(shadow);
    // The shadow must be drawn before the title, or it would cover the letters it lies behind.
    EXPECT_LT(shadow->index, title->index);
    // The two plates meet without gap or overlap: the upper one ends at 119.2 + 123.2 = 242.4,
    // where the lower one starts. Both reach 76.8 pixels past the title on either side.
    expect_colour(one_rect(q, 371.2f, 119.2f, 1177.6f, 123.2f), {0.08f, 0.12f, 0.22f, 0.82f}, "upper plate");
    expect_colour(one_rect(q, 371.2f, 119.2f + 123.2f, 1177.6f, 100.8f), {0.04f, 0.06f, 0.12f, 0.7f},
                  "lower plate");
    // Letter i of ARENA at 960 - 288 + 28.8 + 115.2 i, below the underline (bottom 151.2 + 128 + 19.2 + 9.6).
    const std::string_view arena = "ARENA";
    // Each letter is 8 x 7.2 = 57.6 wide in a cell of 115.2, which leaves 28.8 on both sides. The
    // five cells take 576, that is 288 to the left and right of the centre at 960.
    for (std::size_t i = 0; i < arena.size(); ++i) {
        const testsupport::TextRun* letter =
            q.text_at(700.8f + 115.2f * static_cast<float>(i), 308.0f + 9.6f);
        ASSERT_TRUE(letter) << i;
        EXPECT_EQ(letter->text, arena.substr(i, 1));
        EXPECT_NEAR(letter->scale, 7.2f, 1e-4);
    }
    // The 21 characters at 16 pixels each take 336, and (1920 - 336) / 2 = 792. The replaced '·'
    // therefore counts as one cell.
    const testsupport::TextRun* subtitle = q.text_at(792, 195.2f);
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->text, "ARENA ? FORGE EDITION");  // the layer draws '·' as '?'

    // Rows PLAY, OPTIONS, QUIT at 358, 402, 446, 960 wide from 480; PLAY selected.
    expect_colour(one_rect(q, 480, 358, 8, 36), {1, 0.65f, 0.2f, 1}, "selected accent");
    // The glow is the row's rectangle grown by 6 pixels left and right and by 4 above and below:
    // 960 + 12 = 972 and 36 + 8 = 44.
    expect_colour(one_rect(q, 474, 354, 972, 44), {1, 0.45f, 0.1f, 0.1f}, "selected glow");
    expect_colour(one_rect(q, 480, 402, 960, 36), {0.1f, 0.13f, 0.18f, 0.45f}, "OPTIONS");
    expect_colour(one_rect(q, 480, 446, 960, 36), {0.1f, 0.13f, 0.18f, 0.45f}, "QUIT");
    // A selected label starts 30 pixels into its row and a normal one 22, so PLAY stands at 510
    // and the others at 502. All lie 6 below the row's top.
    const std::pair<const char*, glm::vec2> labels[] = {
        {"PLAY", {510, 364}}, {"OPTIONS", {502, 408}}, {"QUIT", {502, 452}}};
    for (const auto& [text, at] : labels) {
        const testsupport::TextRun* run = q.text_at(at.x, at.y);
        ASSERT_TRUE(run) << text;
        EXPECT_EQ(run->text, text);
        EXPECT_NEAR(run->scale, 3, 1e-4);
        // The shadow has to exist before the next line dereferences it.
        ASSERT_TRUE(q.text_at(at.x + 2, at.y + 2)) << text << "'s shadow";
        EXPECT_FLOAT_EQ(q.text_at(at.x + 2, at.y + 2)->colour.a, 0.55f);
    }
    EXPECT_FALSE(q.text("RESUME"));

    // The help bar and the version tag come last.
    expect_colour(one_rect(q, 616, 1024, 688, 24), {0.05f, 0.06f, 0.1f, 0.65f}, "help bar");
    ASSERT_TRUE(q.text_at(630, 1030));
    // The bar is sized from this text: 55 characters of 12 pixels are 660, plus 14 of padding on
    // each side gives 688. Another text moves both the bar and its label.
    EXPECT_EQ(q.text_at(630, 1030)->text, "UP/DOWN  SELECT      ENTER  CONFIRM      ESC  BACK/QUIT");
    ASSERT_TRUE(q.text_at(1792, 1062));
    // Right-aligned: 14 characters of 8 pixels are 112, and 1792 + 112 = 1904 leaves a margin of
    // 16.
    EXPECT_EQ(q.text_at(1792, 1062)->text, "KR FORGE  v0.9");
    EXPECT_EQ(q.texts.back().text, "KR FORGE  v0.9");
}

TEST(MenuDraw, InGameOnlyTheBackdropShadingGridAndSideBarsFade) {
    const common::CvarRegistry cvars;
    Menu m = open_menu();
    // One rectangle with its geometry, which must be the same in and out of game, and its opacity.
    struct Piece {
        const char* what;
        float x, y, w, h;
        float alpha;  // out of game
        bool fades;
    };
    // Shading i = 1 at (0, 54, 1920, 54); grid line k = 7 at 960; side bar j = 8 at (0, 540).
    const Piece pieces[] = {
        {"backdrop", 0, 0, 1920, 1080, 1.0f, true},
        {"shading", 0, 54, 1920, 54, (1.0f - 1.0f / 12.0f) * 0.04f, true},
        {"grid", 960, 0, 1, 1080, 0.025f, true},
        {"side bar", 0, 540, 6, 68.5f, 0.85f, true},
        {"header rule", 6, 81, 1908, 2, 0.75f, false},
        {"footer hairline", 6, 999, 1908, 1, 0.3f, false},
        {"corner bracket", 1886, 10, 24, 2, 0.85f, false},
        {"panel", 432, 302.4f, 1056, 687.6f, 0.78f, false},
    };
    // The order matters: the last pass leaves in_game set, and the drawing after the loop relies
    // on that to find RESUME.
    for (const bool in_game : {false, true}) {
        m.in_game = in_game;
        const Quads q = draw(m, cvars);
        for (const Piece& p : pieces) {
            const std::optional<QuadRect> r = one_rect(q, p.x, p.y, p.w, p.h);
            ASSERT_TRUE(r) << p.what;
            // A fading piece is multiplied by 0.88 in game: the side bar goes from 0.85 to 0.748,
            // while the panel stays at 0.78.
            const float want = p.fades && in_game ? p.alpha * 0.88f : p.alpha;
            EXPECT_NEAR(r->colour.a, want, 1e-5) << p.what << (in_game ? " in game" : "");
        }
    }
    // In game the RESUME row comes first.
    const Quads q = draw(m, cvars);
    ASSERT_TRUE(q.text_at(510, 364));
    EXPECT_EQ(q.text_at(510, 364)->text, "RESUME");
}

TEST(MenuDraw, OtherPagesDrawTheirTitleFourTimesAndThePanel) {
    const common::CvarRegistry cvars;
    Menu m = open_menu();
    m.page = MenuPage::Options;
    const Quads q = draw(m, cvars);
    // "OPTIONS": 7 x 48 = 336 wide, from 792 at 140.4.
    const std::pair<glm::vec2, glm::vec4> layers[] = {
        {{796, 144.4f}, {0, 0, 0, 0.85f}},
        {{790, 139.4f}, {0.3f, 0.85f, 1, 0.55f}},
        {{794, 141.4f}, {1, 0.2f, 0.3f, 0.55f}},
        {{792, 140.4f}, {1, 0.55f, 0.15f, 1}},
    };
    std::size_t previous = 0;
    for (const auto& [at, colour] : layers) {
        const testsupport::TextRun* run = q.text_at(at.x, at.y);
        ASSERT_TRUE(run) << at.x;
        EXPECT_EQ(run->text, "OPTIONS");
        EXPECT_NEAR(run->scale, 6, 1e-4);
        EXPECT_EQ(run->colour, colour);
        // The order must be strictly rising: the dark shadow, the blue copy, the red copy, then
        // the orange title on top. In another order an offset copy would cover the title.
        EXPECT_GT(run->index, previous);
        previous = run->index;
    }
    // The underline, 0.65 of the title's width, and its ticks.
    expect_colour(one_rect(q, 850.8f, 202.4f, 218.4f, 3), {1, 0.55f, 0.15f, 0.95f}, "underline");
    // The tick starts 12 pixels left of the underline and is 4 wide, so a gap of 8 remains between
    // them.
    expect_colour(one_rect(q, 838.8f, 202.4f, 4, 3), {1, 0.7f, 0.2f, 0.85f}, "left tick");
    EXPECT_FALSE(q.text("KR FORGE"));
    ASSERT_TRUE(q.text("GAMEPLAY        >"));
    ASSERT_TRUE(q.text("EDITOR MODE     >"));
    ASSERT_TRUE(q.text("UP/DOWN  SELECT      ENTER  OPEN      ESC  BACK"));

    // A 600-pixel window: rows 320 wide from 140, the panel 360 wide from 120.
    const Quads narrow = draw(m, cvars, 600, 400);
    // Half of 600 would be 300, so the minimum width of 320 applies and x is (600 - 320) / 2 =
    // 140. The top is 0.25 x 400 + 88 + 48 = 236. Row 0 is selected and has no full-row rectangle
    // to look for.
    EXPECT_EQ(narrow.rects_at(140, 236, 320, 36).size(), 1u);  // row 1, normal
    // The panel's 0.55 x 600 = 330 is raised to its minimum of 360. It starts at 0.28 x 400 = 112
    // and ends 90 above the window's bottom, hence 400 - 90 - 112 = 198.
    EXPECT_EQ(narrow.rects_at(120, 112, 360, 198).size(), 1u);
}

TEST(MenuDraw, SelectedAndHoveredRowsAtOnce) {
    const common::CvarRegistry cvars;
    Menu m = open_menu();
    m.selection = 0;
    // The cursor is set directly because hover() would also move the selection to OPTIONS, and the
    // two styles could not appear together.
    m.cursor = {1000, 420};  // over OPTIONS
    Quads q = draw(m, cvars);
    expect_colour(one_rect(q, 480, 358, 8, 36), {1, 0.65f, 0.2f, 1}, "PLAY selected");
    // The hover fill replaces the normal one. If both were drawn, one_rect would find two
    // rectangles here and fail.
    expect_colour(one_rect(q, 480, 402, 960, 36), {0.2f, 0.3f, 0.45f, 0.35f}, "OPTIONS hovered");
    expect_colour(one_rect(q, 480, 402, 4, 36), {0.4f, 0.85f, 1, 0.85f}, "OPTIONS hover bar");
    expect_colour(one_rect(q, 480, 446, 960, 36), {0.1f, 0.13f, 0.18f, 0.45f}, "QUIT normal");
    ASSERT_TRUE(q.text_at(502, 408));
    EXPECT_EQ(q.text_at(502, 408)->colour, glm::vec4(1, 1, 1, 1));
    ASSERT_TRUE(q.text_at(502, 452));
    EXPECT_EQ(q.text_at(502, 452)->colour, glm::vec4(0.78f, 0.82f, 0.88f, 1));

    // The pointer on the selected row changes nothing of its style.
    m.cursor = {1000, 370};
    q = draw(m, cvars);
    EXPECT_EQ(q.rects_at(480, 358, 8, 36).size(), 1u);
    // Selection wins over hover: the full-row hover fill must not appear under the selected style.
    EXPECT_TRUE(q.rects_at(480, 358, 960, 36).empty());
    EXPECT_EQ(q.text_at(510, 364)->colour, glm::vec4(1, 0.95f, 0.65f, 1));
}

TEST(MenuDraw, MapLabelsAndTheListWindow) {
    const common::CvarRegistry cvars;
    Menu m = open_menu();
    m.page = MenuPage::SelectMap;
    // The prefix and the extension are cut just from paths that end in a lower-case ".bsp". The
    // third and fourth path don't, so they keep even their "maps/".
    m.maps = {"maps/dm7.bsp", "x.bsp", "maps/x", "maps/a.BSP", "maps/.bsp"};
    Quads q = draw(m, cvars);
    // Map k's label at (502, 416 + 38 k).
    const std::pair<std::size_t, std::string_view> labels[] = {
        {0, "dm7"}, {1, "x"}, {2, "maps/x"}, {3, "maps/a.BSP"}};
    for (const auto& [k, want] : labels) {
        const testsupport::TextRun* run = q.text_at(502, 416 + 38 * static_cast<float>(k));
        ASSERT_TRUE(run) << want;
        EXPECT_EQ(run->text, want);
    }
    EXPECT_FALSE(q.text_at(502, 416 + 38 * 4));  // "maps/.bsp": an empty label
    // The row without a label is still drawn, at 410 + 152 = 562, so the rows below keep their
    // places.
    EXPECT_EQ(q.rects_at(480, 410 + 38 * 4, 960, 36).size(), 1u);

    // 20 maps scrolled by 3: maps 3 to 16 only, nothing off-screen.
    m.maps.clear();
    for (int i = 0; i < 20; ++i) m.maps.push_back(fmt::format("maps/m{:02}.bsp", i));
    m.list_scroll = 3;
    q = draw(m, cvars);
    for (int i = 0; i < 20; ++i) {
        // The window holds 14 maps, so a scroll of 3 shows maps 3 to 16.
        const bool shown = i >= 3 && i < 17;
        EXPECT_EQ(q.text(fmt::format("m{:02}", i)) != nullptr, shown) << i;
    }
    // Rows outside the window have their rectangle at x -1000; drawing one of them by mistake
    // would show up here.
    for (const QuadRect& r : q.rects) EXPECT_GE(r.x, -100.0f) << r.index;
    std::size_t rows = 0;
    // Counts rectangles of exactly a row's size: each true comparison adds 1.
    for (const QuadRect& r : q.rects) rows += std::abs(r.w - 960) < 0.01f && std::abs(r.h - 36) < 0.01f;
    EXPECT_EQ(rows, 14u);  // BACK is selected and draws no full-row rectangle
    ASSERT_TRUE(q.text("UP/DOWN  SELECT      ENTER  LOAD      WHEEL  SCROLL      ESC  BACK"));
}

TEST(MenuDraw, ValueRowsShowTheirCvarsOrDefaults) {
    common::CvarRegistry cvars;
    Menu m = open_menu();
    // One page with the cvars set beforehand and the texts that must appear. Other texts on the
    // page are not checked.
    struct Case {
        MenuPage page;
        std::vector<std::pair<std::string_view, std::string_view>> set;
        std::vector<std::string_view> want;
    };
    // An empty set shows the defaults. A value that is not finite shows its default too: "nan"
    // gives 0.00 for smoothing and "inf" gives 0.80 for the volume. INVERT PITCH is ON for a
    // negative m_pitch, so 0 reads OFF.
    const Case cases[] = {
        {MenuPage::Gameplay,
         {},
         {"SENSITIVITY      <  5.00 >", "FIELD OF VIEW    <    90 >", "INVERT PITCH       OFF",
          "MOUSE SMOOTHING  < 0.00 >"}},
        {MenuPage::Gameplay,
         {{"sensitivity", "12.345"}, {"cg_fov", "110"}, {"m_pitch", "-0.022"}, {"m_smoothing", "nan"}},
         {"SENSITIVITY      < 12.35 >", "FIELD OF VIEW    <   110 >", "INVERT PITCH       ON",
          "MOUSE SMOOTHING  < 0.00 >"}},
        {MenuPage::Gameplay, {{"m_pitch", "0"}}, {"INVERT PITCH       OFF"}},
        {MenuPage::Video,
         {},
         {"RESOLUTION       < 1920?1080 FHD 16:9 >", "FULLSCREEN         OFF", "VSYNC              ON",
          "BLOOM              ON", "[ APPLY RESOLUTION ]"}},
        {MenuPage::Video, {{"r_bloom", "0"}}, {"BLOOM              OFF"}},
        {MenuPage::Audio,
         {},
         {"MASTER VOLUME    <  0.80 >", "SFX VOLUME       <  1.00 >", "MUSIC VOLUME     <  0.25 >",
          "MUSIC PLAYER       >"}},
        {MenuPage::Audio, {{"s_volume", "inf"}}, {"MASTER VOLUME    <  0.80 >"}},
    };
    for (const Case& c : cases) {
        // A registry for each case, so that a cvar set by one case can't hide the default expected
        // by the next.
        common::CvarRegistry fresh;
        for (const auto& [name, value] : c.set) ASSERT_TRUE(fresh.set(name, value));
        m.page = c.page;
        const Quads q = draw(m, fresh);
        for (const std::string_view want : c.want) EXPECT_TRUE(q.text(want)) << want;
    }
}

TEST(MenuDraw, TrackAndCatalogueRowsAndThePanelNotes) {
    const common::CvarRegistry cvars;
    Menu m = open_menu();
    m.page = MenuPage::MusicPlayer;
    const std::string forty(40, 'b');
    // The names probe the limit of 40 bytes: 41 bytes are cut to 37 and dots, 40 stay whole. In
    // the third, byte 37 is the first half of a two-byte character, so the cut falls back to 36. A
    // path without a file name shows "?".
    m.tracks = {"/m/" + std::string(41, 'a'), "/m/" + forty, "/m/" + std::string(36, 'c') + "\xC3\xA9zzz",
                "/m/", "/m/now.ogg"};
    Quads q = draw(m, cvars);
    EXPECT_TRUE(q.text("[ STOP MUSIC ]   (silence)"));
    EXPECT_TRUE(q.text(std::string(37, 'a') + "..."));
    EXPECT_TRUE(q.text(forty));
    EXPECT_TRUE(q.text(std::string(36, 'c') + "..."));
    EXPECT_TRUE(q.text("?"));
    EXPECT_TRUE(q.text("now.ogg"));
    EXPECT_FALSE(q.text_starting("(no music"));
    // The playing track is matched by its full path; its row gets the markers and the stop row
    // loses "(silence)".
    m.now_playing = "/m/now.ogg";
    q = draw(m, cvars);
    EXPECT_TRUE(q.text("[ STOP MUSIC ]"));
    EXPECT_TRUE(q.text("> now.ogg <"));

    // The track window follows music_scroll.
    m.tracks.clear();
    for (int i = 0; i < 15; ++i) m.tracks.push_back(fmt::format("/m/t{:02}.ogg", i));
    m.music_scroll = 3;
    q = draw(m, cvars);
    // Twelve tracks fit, so with 15 of them a scroll of 3 shows t03 to t14.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(q.text(fmt::format("t{:02}.ogg", i)) != nullptr, i >= 3) << i;

    // No track: the two hint lines at the panel's bottom (958 and 24 above).
    m.tracks.clear();
    m.music_scroll = 0;
    q = draw(m, cvars);
    // The notes start 20 inside the panel, 432 + 20 = 452, and the lowest stands 32 above its
    // bottom edge at 990. Earlier notes are stacked upwards in steps of 24.
    ASSERT_TRUE(q.text_at(452, 934));
    EXPECT_EQ(q.text_at(452, 934)->text, "(no music files found)");
    ASSERT_TRUE(q.text_at(452, 958));
    EXPECT_EQ(q.text_at(452, 958)->text, "place .ogg/.wav in ~/Music or assets/music");
    EXPECT_NEAR(q.text_at(452, 958)->scale, 2, 1e-4);
    EXPECT_EQ(q.text_at(452, 958)->colour, glm::vec4(0.7f, 0.78f, 0.88f, 0.95f));
    EXPECT_TRUE(q.text_at(454, 960));  // its shadow

    // The downloader: labels cut past 50 bytes, the status line, the empty-catalogue hint.
    m.page = MenuPage::MapDownloader;
    m.catalogue = {{"a", std::string(51, 'd')}, {"b", std::string(50, 'e')}};
    q = draw(m, cvars);
    EXPECT_TRUE(q.text(std::string(47, 'd') + "..."));
    EXPECT_TRUE(q.text(std::string(50, 'e')));
    EXPECT_FALSE(q.text_starting("["));
    m.status = "arena2 45%";
    q = draw(m, cvars);
    // Blanks make no run of their own: two of them at 16 pixels move the visible text from 452 to
    // 484.
    ASSERT_TRUE(q.text_at(484, 958));  // after the two leading blanks
    EXPECT_EQ(q.text_at(484, 958)->text, "[arena2 45%]");
    EXPECT_FALSE(q.text_starting("(catalog empty"));
    // The status is kept, so both notes show: the hint moves up to 934 and the status stays lowest
    // at 958.
    m.catalogue.clear();
    q = draw(m, cvars);
    ASSERT_TRUE(q.text_at(452, 934));
    EXPECT_EQ(q.text_at(452, 934)->text, "(catalog empty ? see map_dl::default_catalog)");
    EXPECT_TRUE(q.text_at(484, 958));
}

}  // namespace
}  // namespace kr::engine
