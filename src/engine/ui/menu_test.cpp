// The menu's model without a window: keys, value changes, activation, row rectangles, the
// pointer and the wheel.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/cvar.hpp"
#include "engine/ui/menu.hpp"

namespace kr::engine {
namespace {

using common::CvarFlags;
using common::CvarRegistry;
namespace act = menu_action;

// Drives the menu's model by its public fields and methods, without drawing. The tables put a Menu
// into a state, call handle_key, adjust, activate, hover, click or wheel, and compare the returned
// MenuAction and the fields left behind. Settings live in a CvarRegistry passed to the calls,
// while page, selection and scroll positions live in the Menu. A selection is a row index that
// keys, pointer and item_rects share, and row 0 is BACK on the pages below Main. The map list
// counts all its maps as rows, whereas the track and catalogue lists count at most twelve visible
// ones.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Lengths of the three lists; a list that a case doesn't name is empty, which is itself one of the
// states under test.
struct Lists {
    std::size_t maps = 0;
    std::size_t tracks = 0;
    std::size_t catalogue = 0;
};

// Builds an open menu on the default page. Names carry their zero-based index, so an expected
// action shows which entry was picked: map row 2 is "maps/m01.bsp", because BACK takes row 0.
Menu menu_with(Lists lists) {
    Menu m;
    m.open = true;
    for (std::size_t i = 0; i < lists.maps; ++i) m.maps.push_back(fmt::format("maps/m{:02}.bsp", i));
    for (std::size_t i = 0; i < lists.tracks; ++i) m.tracks.push_back(fmt::format("/music/t{:02}.ogg", i));
    for (std::size_t i = 0; i < lists.catalogue; ++i)
        m.catalogue.emplace_back(fmt::format("id{}", i), fmt::format("Map {} — someone", i));
    return m;
}

// Gives just the alternative's index for failure messages. Two LoadMap actions with different
// paths print alike, so for equal numbers the payload is what differs.
std::string action_name(const MenuAction& a) { return fmt::format("action #{}", a.index()); }

TEST(MenuKeys, CodesArePhysicalPositions) {
    // The codes name places on the keyboard, not the letters printed there, so W and S stay where
    // they are on other layouts. Matching is exact: "keys" is not "KeyS", and an unknown or empty
    // code becomes Other.
    const std::pair<std::string_view, MenuKey> cases[] = {
        {"KeyS", MenuKey::S},
        {"ArrowDown", MenuKey::ArrowDown},
        {"KeyW", MenuKey::W},
        {"ArrowUp", MenuKey::ArrowUp},
        {"ArrowLeft", MenuKey::ArrowLeft},
        {"ArrowRight", MenuKey::ArrowRight},
        {"Enter", MenuKey::Enter},
        {"Space", MenuKey::Space},
        {"NumpadEnter", MenuKey::NumpadEnter},
        {"Escape", MenuKey::Escape},
        {"KeyZ", MenuKey::Other},
        {"keys", MenuKey::Other},
        {"", MenuKey::Other},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(menu_key_for(code), key) << code;
}

TEST(MenuKeys, SequencesMoveTheSelectionAndTheListWindows) {
    using K = MenuKey;
    // A starting state, the keys pressed in order, and the state wanted after the last one.
    struct Case {
        const char* what;
        MenuPage page;
        Lists lists;
        bool in_game;
        std::size_t selection;
        std::size_t list_scroll;
        std::size_t music_scroll;
        std::vector<MenuKey> keys;
        MenuPage want_page;
        std::size_t want_selection;
        std::size_t want_list_scroll;
        std::size_t want_music_scroll;
        // Compared with the result of the last key alone; what earlier keys return is not checked.
        MenuAction want;
        bool want_open = true;
    };
    // On the map page the selection runs over all maps and the 14-row window follows it. Row 15 is
    // map 14, so the scroll becomes 14 - 13 = 1; going up to row 5, map 4, from a scroll of 6
    // pulls it to 4. On the music page the selection is a visible row: on the last one, 13, Down
    // raises the scroll until 15 - 12 = 3 and then wraps to BACK, and Up on the first track, row
    // 2, lowers it. Wrapping to row 0 also resets the scroll.
    const Case cases[] = {
        {"3 main rows wrap down",
         MenuPage::Main,
         {},
         false,
         0,
         0,
         0,
         {K::S, K::ArrowDown, K::S},
         MenuPage::Main,
         0,
         0,
         0,
         act::None{}},
        {"3 main rows wrap up",
         MenuPage::Main,
         {},
         false,
         0,
         0,
         0,
         {K::W},
         MenuPage::Main,
         2,
         0,
         0,
         act::None{}},
        {"4 main rows in game",
         MenuPage::Main,
         {},
         true,
         0,
         0,
         0,
         {K::ArrowUp},
         MenuPage::Main,
         3,
         0,
         0,
         act::None{}},
        {"escape without a level quits",
         MenuPage::Main,
         {},
         false,
         1,
         0,
         0,
         {K::Escape},
         MenuPage::Main,
         1,
         0,
         0,
         act::Quit{}},
        {"escape in game resumes",
         MenuPage::Main,
         {},
         true,
         1,
         0,
         0,
         {K::Escape},
         MenuPage::Main,
         1,
         0,
         0,
         act::Resume{},
         false},
        {"another key", MenuPage::Main, {}, false, 1, 0, 0, {K::Other}, MenuPage::Main, 1, 0, 0, act::None{}},
        {"an empty map list, down",
         MenuPage::SelectMap,
         {},
         false,
         0,
         0,
         0,
         {K::S},
         MenuPage::SelectMap,
         0,
         0,
         0,
         act::None{}},
        {"an empty map list, up",
         MenuPage::SelectMap,
         {},
         false,
         0,
         4,
         0,
         {K::W},
         MenuPage::SelectMap,
         0,
         0,
         0,
         act::None{}},
        {"20 maps, down past the window",
         MenuPage::SelectMap,
         {.maps = 20},
         false,
         14,
         0,
         0,
         {K::S},
         MenuPage::SelectMap,
         15,
         1,
         0,
         act::None{}},
        {"20 maps, up to BACK",
         MenuPage::SelectMap,
         {.maps = 20},
         false,
         1,
         0,
         0,
         {K::W},
         MenuPage::SelectMap,
         0,
         0,
         0,
         act::None{}},
        {"20 maps, up from BACK wraps",
         MenuPage::SelectMap,
         {.maps = 20},
         false,
         0,
         0,
         0,
         {K::ArrowUp},
         MenuPage::SelectMap,
         20,
         6,
         0,
         act::None{}},
        {"20 maps, up above the window",
         MenuPage::SelectMap,
         {.maps = 20},
         false,
         6,
         6,
         0,
         {K::W},
         MenuPage::SelectMap,
         5,
         4,
         0,
         act::None{}},
        {"20 maps, down from the last wraps",
         MenuPage::SelectMap,
         {.maps = 20},
         false,
         20,
         6,
         0,
         {K::S},
         MenuPage::SelectMap,
         0,
         0,
         0,
         act::None{}},
        {"15 tracks: the window scrolls three times, then wraps",
         MenuPage::MusicPlayer,
         {.tracks = 15},
         false,
         13,
         0,
         0,
         {K::S, K::S, K::S},
         MenuPage::MusicPlayer,
         13,
         0,
         3,
         act::None{}},
        {"15 tracks: then wraps to BACK",
         MenuPage::MusicPlayer,
         {.tracks = 15},
         false,
         13,
         0,
         3,
         {K::S},
         MenuPage::MusicPlayer,
         0,
         0,
         0,
         act::None{}},
        {"15 tracks: up on the first track scrolls back",
         MenuPage::MusicPlayer,
         {.tracks = 15},
         false,
         2,
         0,
         2,
         {K::W},
         MenuPage::MusicPlayer,
         2,
         0,
         1,
         act::None{}},
        {"15 tracks: up on BACK shows the last twelve",
         MenuPage::MusicPlayer,
         {.tracks = 15},
         false,
         0,
         0,
         0,
         {K::W},
         MenuPage::MusicPlayer,
         13,
         0,
         3,
         act::None{}},
        {"3 tracks: down on the last wraps",
         MenuPage::MusicPlayer,
         {.tracks = 3},
         false,
         4,
         0,
         0,
         {K::S},
         MenuPage::MusicPlayer,
         0,
         0,
         0,
         act::None{}},
        {"no track: up on BACK",
         MenuPage::MusicPlayer,
         {},
         false,
         0,
         0,
         0,
         {K::W},
         MenuPage::MusicPlayer,
         1,
         0,
         0,
         act::None{}},
        {"escape elsewhere goes to Main",
         MenuPage::SelectMap,
         {.maps = 20},
         true,
         9,
         3,
         0,
         {K::Escape},
         MenuPage::Main,
         0,
         0,
         0,
         act::None{}},
        {"enter on PLAY",
         MenuPage::Main,
         {.maps = 20},
         false,
         0,
         5,
         0,
         {K::Enter},
         MenuPage::SelectMap,
         0,
         0,
         0,
         act::None{}},
        {"space on a map",
         MenuPage::SelectMap,
         {.maps = 2},
         false,
         2,
         0,
         0,
         {K::Space},
         MenuPage::SelectMap,
         2,
         0,
         0,
         act::LoadMap{"maps/m01.bsp"},
         false},
        {"numpad enter on QUIT",
         MenuPage::Main,
         {},
         false,
         2,
         0,
         0,
         {K::NumpadEnter},
         MenuPage::Main,
         2,
         0,
         0,
         act::Quit{}},
    };
    // Sharing one registry between the cases is harmless, since none of them presses Left or Right
    // or activates a settings row.
    CvarRegistry cvars;
    for (const Case& c : cases) {
        Menu m = menu_with(c.lists);
        m.page = c.page;
        m.in_game = c.in_game;
        m.selection = c.selection;
        m.list_scroll = c.list_scroll;
        m.music_scroll = c.music_scroll;
        MenuAction last = act::None{};
        // All keys go to the same menu, so each one starts from the state the previous one left.
        for (const MenuKey key : c.keys) last = m.handle_key(key, cvars);
        EXPECT_EQ(m.page, c.want_page) << c.what;
        EXPECT_EQ(m.selection, c.want_selection) << c.what;
        EXPECT_EQ(m.list_scroll, c.want_list_scroll) << c.what;
        EXPECT_EQ(m.music_scroll, c.want_music_scroll) << c.what;
        // Equality covers the payload, so a LoadMap with the wrong path fails as well.
        EXPECT_TRUE(last == c.want) << c.what << ": " << action_name(last);
        EXPECT_EQ(m.open, c.want_open) << c.what;
    }
}

TEST(MenuKeys, LeftAndRightChangeValuesOnlyOnTheSettingsPages) {
    CvarRegistry cvars;
    Menu m = menu_with({.maps = 3});
    // The pages without adjustable values. Row 1 is chosen because it does something when
    // activated on each of them, so an arrow treated like Enter would change the page or return an
    // action.
    const MenuPage elsewhere[] = {MenuPage::Main, MenuPage::SelectMap, MenuPage::Options,
                                  MenuPage::MusicPlayer, MenuPage::MapDownloader};
    for (const MenuPage page : elsewhere) {
        m.page = page;
        m.selection = 1;
        EXPECT_TRUE(m.handle_key(MenuKey::ArrowRight, cvars) == MenuAction{act::None{}});
        EXPECT_TRUE(m.handle_key(MenuKey::ArrowLeft, cvars) == MenuAction{act::None{}});
        // Index 2 is the default, so the arrows have not touched the resolution.
        EXPECT_EQ(m.resolution_index, 2u);
        EXPECT_EQ(m.page, page);
    }
    // Reading or ignoring a value must not create its cvar.
    EXPECT_TRUE(cvars.sorted_names().empty());

    m.page = MenuPage::Video;
    m.selection = 1;
    m.resolution_index = 0;
    m.handle_key(MenuKey::ArrowLeft, cvars);
    // The resolution list wraps at both ends instead of clamping: its 13 entries have the indices
    // 0 to 12, and one step left of 0 is 12.
    EXPECT_EQ(m.resolution_index, 12u);
    m.handle_key(MenuKey::ArrowRight, cvars);
    EXPECT_EQ(m.resolution_index, 0u);
    m.resolution_index = 12;
    m.handle_key(MenuKey::ArrowRight, cvars);
    EXPECT_EQ(m.resolution_index, 0u);

    m.page = MenuPage::Gameplay;
    m.handle_key(MenuKey::ArrowRight, cvars);
    // The selection is still 1, which is SENSITIVITY here. The cvar is missing, so the step starts
    // from the default: 5.00 + 0.50.
    EXPECT_EQ(cvars.get_string("sensitivity"), "5.50");
    m.page = MenuPage::Audio;
    m.handle_key(MenuKey::ArrowLeft, cvars);
    // Row 1 of this page is the master volume: the default 0.80 less one step of 0.05.
    EXPECT_EQ(cvars.get_string("s_volume"), "0.75");
}

TEST(MenuAdjust, StepsClampsDefaultsAndFormats) {
    struct Case {
        MenuPage page;
        std::size_t row;
        std::string_view cvar;
        std::optional<std::string_view> value;  // none: the cvar is missing
        // The direction of the step, 1 for right and -1 for left.
        int delta;
        std::string_view want;
    };
    // A step is added first and the sum clamped afterwards: sensitivity 29.8 + 0.5 = 30.3 gives
    // 30.00, and a field of view of 10 + 1 = 11 is raised to 60. Missing and non-finite values
    // start from the default, so "nan" gives 5.00 + 0.50 = 5.50. Pitch has no steps: either
    // direction flips its sign. Volumes move by 0.05 between 0 and 1, and smoothing stops at 0.90.
    const Case cases[] = {
        {MenuPage::Gameplay, 1, "sensitivity", "29.8", 1, "30.00"},
        {MenuPage::Gameplay, 1, "sensitivity", "0.7", -1, "0.50"},
        {MenuPage::Gameplay, 1, "sensitivity", std::nullopt, -1, "4.50"},
        {MenuPage::Gameplay, 1, "sensitivity", "nan", 1, "5.50"},
        {MenuPage::Gameplay, 1, "sensitivity", "-inf", -1, "4.50"},
        {MenuPage::Gameplay, 2, "cg_fov", std::nullopt, -1, "89"},
        {MenuPage::Gameplay, 2, "cg_fov", "130", 1, "130"},
        {MenuPage::Gameplay, 2, "cg_fov", "10", 1, "60"},
        {MenuPage::Gameplay, 3, "m_pitch", "0.022", 1, "-0.022"},
        {MenuPage::Gameplay, 3, "m_pitch", "0.022", -1, "-0.022"},
        {MenuPage::Gameplay, 3, "m_pitch", "-0.022", 1, "0.022"},
        {MenuPage::Gameplay, 3, "m_pitch", std::nullopt, 1, "-0.022"},
        {MenuPage::Gameplay, 3, "m_pitch", "nan", -1, "-0.022"},
        {MenuPage::Gameplay, 4, "m_smoothing", "0.9", 1, "0.90"},
        {MenuPage::Gameplay, 4, "m_smoothing", std::nullopt, 1, "0.05"},
        {MenuPage::Audio, 1, "s_volume", "0.98", 1, "1.00"},
        {MenuPage::Audio, 1, "s_volume", "0.02", -1, "0.00"},
        {MenuPage::Audio, 1, "s_volume", "inf", -1, "0.75"},
        {MenuPage::Audio, 2, "s_sfxvolume", std::nullopt, -1, "0.95"},
        {MenuPage::Audio, 3, "s_musicvolume", std::nullopt, 1, "0.30"},
        {MenuPage::Audio, 3, "s_musicvolume", "-3", 1, "0.00"},
    };
    for (const Case& c : cases) {
        CvarRegistry cvars;
        // Without a value the cvar is not set at all, which differs from an empty one: adjust has
        // to create it from the default.
        if (c.value) {
            ASSERT_TRUE(cvars.set(c.cvar, *c.value));
        }
        Menu m;
        m.page = c.page;
        // The row is passed in, so the menu's selection plays no part here.
        m.adjust(c.row, c.delta, cvars);
        // Comparing strings fixes the stored format too: two decimals for sensitivity, smoothing
        // and volumes, none for the field of view, three for pitch.
        EXPECT_EQ(cvars.get_string(c.cvar), std::string(c.want)) << c.cvar << " " << c.value.value_or("-");
    }

    // A read-only cvar keeps its value; rows without a value create nothing.
    CvarRegistry cvars;
    // INIT makes the cvar refuse the menu's change, so the text stays "7" and is not even
    // rewritten as "7.00".
    cvars.register_cvar("sensitivity", "7", CvarFlags::INIT);
    Menu m;
    m.page = MenuPage::Gameplay;
    m.adjust(1, 1, cvars);
    EXPECT_EQ(cvars.get_string("sensitivity"), "7");
    m.adjust(0, 1, cvars);
    m.page = MenuPage::Audio;
    // Row 4 of the audio page opens the music player and has no value to step.
    m.adjust(4, 1, cvars);
    m.page = MenuPage::Video;
    // On the video page just row 1, the resolution, reacts to a step. BACK, the three switches and
    // the apply row must be left alone; the switches change through activate instead.
    for (const std::size_t row : {0, 2, 3, 4, 5}) m.adjust(row, -1, cvars);
    EXPECT_EQ(m.resolution_index, 2u);
    // The cvar registered above is still the sole one, so none of the ignored rows created
    // another.
    EXPECT_EQ(cvars.sorted_names(), std::vector<std::string>{"sensitivity"});
}

TEST(MenuActivate, EveryRowOfEveryPage) {
    // A page and row to activate, with the action, page and open state wanted afterwards. A
    // music_scroll is given just where it shifts the track that a row stands for.
    struct Case {
        MenuPage page;
        bool in_game;
        std::size_t selection;
        MenuAction want;
        MenuPage want_page;
        bool want_open = true;
        std::size_t music_scroll = 0;
    };
    // BACK goes up one level: from the music player to Audio, from the settings pages and the
    // downloader to Options, from the map list and Options to Main. Activating RESUME returns its
    // action and leaves the menu open, while loading a map closes it. Stale rows must be
    // bounds-checked: with 3 tracks and a scroll of 3, row 2 means track 2 - 2 + 3 = 3, one past
    // the end, and yields None.
    const Case cases[] = {
        {MenuPage::Main, true, 0, act::Resume{}, MenuPage::Main},
        {MenuPage::Main, true, 1, act::None{}, MenuPage::SelectMap},
        {MenuPage::Main, true, 2, act::None{}, MenuPage::Options},
        {MenuPage::Main, true, 3, act::Quit{}, MenuPage::Main},
        {MenuPage::Main, false, 0, act::None{}, MenuPage::SelectMap},
        {MenuPage::Main, false, 1, act::None{}, MenuPage::Options},
        {MenuPage::Main, false, 2, act::Quit{}, MenuPage::Main},
        {MenuPage::Main, false, 3, act::None{}, MenuPage::Main},  // stale: no fourth row without a level
        {MenuPage::SelectMap, false, 0, act::None{}, MenuPage::Main},
        {MenuPage::SelectMap, false, 1, act::LoadMap{"maps/m00.bsp"}, MenuPage::SelectMap, false},
        {MenuPage::SelectMap, false, 3, act::LoadMap{"maps/m02.bsp"}, MenuPage::SelectMap, false},
        {MenuPage::SelectMap, false, 4, act::None{}, MenuPage::SelectMap},  // stale
        {MenuPage::Options, false, 0, act::None{}, MenuPage::Main},
        {MenuPage::Options, false, 1, act::None{}, MenuPage::Gameplay},
        {MenuPage::Options, false, 2, act::None{}, MenuPage::Video},
        {MenuPage::Options, false, 3, act::None{}, MenuPage::Audio},
        {MenuPage::Options, false, 4, act::None{}, MenuPage::MapDownloader},
        {MenuPage::Options, false, 5, act::ToggleEditor{}, MenuPage::Options},
        {MenuPage::Gameplay, false, 0, act::None{}, MenuPage::Options},
        {MenuPage::Gameplay, false, 1, act::None{}, MenuPage::Gameplay},
        {MenuPage::Gameplay, false, 2, act::None{}, MenuPage::Gameplay},
        {MenuPage::Gameplay, false, 4, act::None{}, MenuPage::Gameplay},
        {MenuPage::Video, false, 0, act::None{}, MenuPage::Options},
        {MenuPage::Video, false, 1, act::None{}, MenuPage::Video},
        {MenuPage::Video, false, 2, act::ToggleFullscreen{}, MenuPage::Video},
        {MenuPage::Video, false, 3, act::ToggleVsync{}, MenuPage::Video},
        {MenuPage::Video, false, 5, act::ApplyResolution{3440, 1440}, MenuPage::Video},
        {MenuPage::Audio, false, 0, act::None{}, MenuPage::Options},
        {MenuPage::Audio, false, 1, act::None{}, MenuPage::Audio},
        {MenuPage::Audio, false, 4, act::None{}, MenuPage::MusicPlayer},
        {MenuPage::MusicPlayer, false, 0, act::None{}, MenuPage::Audio},
        {MenuPage::MusicPlayer, false, 1, act::StopMusic{}, MenuPage::MusicPlayer},
        {MenuPage::MusicPlayer, false, 2, act::PlayTrack{"/music/t00.ogg"}, MenuPage::MusicPlayer},
        {MenuPage::MusicPlayer, false, 4, act::PlayTrack{"/music/t02.ogg"}, MenuPage::MusicPlayer},
        {MenuPage::MusicPlayer, false, 2, act::None{}, MenuPage::MusicPlayer, true, 3},  // stale scroll
        {MenuPage::MusicPlayer, false, 5, act::None{}, MenuPage::MusicPlayer},           // stale
        {MenuPage::MapDownloader, false, 0, act::None{}, MenuPage::Options},
        {MenuPage::MapDownloader, false, 2, act::DownloadMap{"id1"}, MenuPage::MapDownloader},
        {MenuPage::MapDownloader, false, 3, act::None{}, MenuPage::MapDownloader},  // stale
    };
    for (const Case& c : cases) {
        CvarRegistry cvars;
        Menu m = menu_with({.maps = 3, .tracks = 3, .catalogue = 2});
        m.page = c.page;
        m.in_game = c.in_game;
        m.selection = c.selection;
        // A scroll other than zero makes the reset on a page change visible. It also shows that a
        // map row is not shifted by it: row 1 still loads m00.
        m.list_scroll = 2;
        m.music_scroll = c.music_scroll;
        // Entry 7 is the 3440 x 1440 that the apply row must return; the default would not prove
        // that the index is used.
        m.resolution_index = 7;
        const MenuAction got = m.activate(cvars);
        const std::string what = fmt::format("page {} row {}", static_cast<int>(c.page), c.selection);
        EXPECT_TRUE(got == c.want) << what << ": " << action_name(got);
        EXPECT_EQ(m.page, c.want_page) << what;
        EXPECT_EQ(m.open, c.want_open) << what;
        // Skipped when the page stays, since then the selection and scroll keep the values set
        // above.
        if (m.page != c.page) {
            // A page change starts the new page at its top.
            EXPECT_EQ(m.selection, 0u) << what;
            EXPECT_EQ(m.list_scroll, 0u) << what;
        }
        // None of these rows writes a setting: even fullscreen and vsync are left to the caller
        // through their actions. Invert pitch and bloom, which do write, are tested separately.
        EXPECT_TRUE(cvars.sorted_names().empty()) << what;
    }
}

TEST(MenuActivate, InvertPitchAndBloomFlipTheirCvars) {
    CvarRegistry cvars;
    Menu m;
    m.page = MenuPage::Gameplay;
    m.selection = 3;
    EXPECT_TRUE(m.activate(cvars) == MenuAction{act::None{}});
    // The cvar is missing, so the default 0.022 is taken and its sign flipped; the second
    // activation flips the stored value back.
    EXPECT_EQ(cvars.get_string("m_pitch"), "-0.022");
    m.activate(cvars);
    EXPECT_EQ(cvars.get_string("m_pitch"), "0.022");

    m.page = MenuPage::Video;
    m.selection = 4;
    // The new value is 1 minus the old one, not a test for zero: 3 gives 1 - 3 = -2. For the
    // smallest 32-bit integer the result is 1 + 2147483648 = 2147483649, which doesn't fit in 32
    // bits, so the subtraction needs a wider type. A missing cvar counts as 1 and becomes 0.
    const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
        {std::nullopt, "0"}, {"0", "1"}, {"1", "0"}, {"3", "-2"}, {"-2147483648", "2147483649"}};
    for (const auto& [before, after] : cases) {
        // The menu is reused while the registry is new, so each starting value is seen alone.
        CvarRegistry fresh;
        if (before) {
            ASSERT_TRUE(fresh.set("r_bloom", *before));
        }
        EXPECT_TRUE(m.activate(fresh) == MenuAction{act::None{}});
        EXPECT_EQ(fresh.get_string("r_bloom"), std::string(after)) << before.value_or("missing");
    }
}

TEST(MenuRects, EveryPageAt1920x1080AndOnANarrowWindow) {
    // The number of rows a page has with these lists, and the distance from one row's top to the
    // next.
    struct Case {
        MenuPage page;
        bool in_game;
        Lists lists;
        std::size_t count;
        float spacing;
    };
    // The lists that scroll by visible rows stop growing at twelve entries: 15 tracks give BACK,
    // the stop row and 12 tracks, so 14 rows; 20 catalogue entries give 1 + 12 = 13. Empty lists
    // leave just the fixed rows.
    const Case cases[] = {
        {MenuPage::Main, false, {}, 3, 44},
        {MenuPage::Main, true, {}, 4, 44},
        {MenuPage::Options, false, {}, 6, 48},
        {MenuPage::Gameplay, false, {}, 5, 46},
        {MenuPage::Video, false, {}, 6, 46},
        {MenuPage::Audio, false, {}, 5, 46},
        {MenuPage::MusicPlayer, false, {.tracks = 15}, 14, 40},
        {MenuPage::MusicPlayer, false, {.tracks = 3}, 5, 40},
        {MenuPage::MapDownloader, false, {.catalogue = 20}, 13, 40},
        {MenuPage::MapDownloader, false, {}, 1, 40},
    };
    for (const Case& c : cases) {
        Menu m = menu_with(c.lists);
        m.page = c.page;
        m.in_game = c.in_game;
        EXPECT_EQ(m.row_count(), c.count);
        const std::vector<MenuRect> rects = m.item_rects(1920, 1080);
        // The sizes must agree before the loop indexes the rectangles, and row_count must match
        // them, since the keys wrap by the one and the pointer hits by the other.
        ASSERT_EQ(rects.size(), c.count) << static_cast<int>(c.page);
        for (std::size_t i = 0; i < rects.size(); ++i)
            EXPECT_EQ(rects[i], (MenuRect{480, 358 + c.spacing * static_cast<float>(i), 960, 36}))
                << static_cast<int>(c.page) << " row " << i;
    }

    // The map list: BACK, then the 14 maps of the window from list_scroll; the others hidden.
    Menu m = menu_with({.maps = 20});
    m.page = MenuPage::SelectMap;
    m.list_scroll = 3;
    const std::vector<MenuRect> rects = m.item_rects(1920, 1080);
    // Hidden maps keep their entry, so an index into the rectangles is also a selection: map k is
    // always at k + 1.
    ASSERT_EQ(rects.size(), 21u);
    // A rectangle of no size far off the window stands for a row that isn't shown.
    const MenuRect hidden{-1000, -1000, 0, 0};
    EXPECT_EQ(rects[0], (MenuRect{480, 358, 960, 36}));
    for (std::size_t k = 0; k < 20; ++k) {
        const bool shown = k >= 3 && k < 17;
        // The first visible map starts 52 below BACK, at 410, and the rest follow every 38 pixels.
        // With a scroll of 3, map 3 is at 410 and map 16 at 410 + 38 x 13 = 904.
        const MenuRect want = shown ? MenuRect{480, 410 + 38 * static_cast<float>(k - 3), 960, 36} : hidden;
        EXPECT_EQ(rects[k + 1], want) << "map " << k;
    }
    // Row 20 is the last map; an index past it gives the hidden rectangle instead of reading
    // beyond the list.
    EXPECT_EQ(m.item_rect(21, 1920, 1080), hidden);

    // Rows are never narrower than 320, centred.
    Menu narrow;
    // Half of 600 is below the minimum, so x is (600 - 320) / 2 = 140. Row 1 starts at 0.25 x 400
    // + 88 + 44 = 232: the quarter follows the window's height, the other distances are fixed.
    EXPECT_EQ(narrow.item_rects(600, 400)[1], (MenuRect{140, 232, 320, 36}));
}

TEST(MenuPointer, HoverSelectsTheFirstRowUnderTheCursorEdgesIncluded) {
    struct Case {
        float x, y;
        std::size_t want;
    };
    // Main without a level at 1920 x 1080: rows (480, 358 / 402 / 446, 960, 36); start on row 1.
    const Case cases[] = {
        {480, 358, 0},    {1440, 394, 0},    {960, 376, 0},    {1440, 482, 2},   {480, 402, 1},
        {479.9f, 376, 1}, {1440.1f, 376, 1}, {960, 357.9f, 1}, {960, 394.1f, 1}, {960, 401.9f, 1},
    };
    for (const Case& c : cases) {
        Menu m;
        m.open = true;
        // Starting on row 1 tells a miss from a hit on PLAY: a point in the gap between 394 and
        // 402, or just outside the sides, must leave 1 in place.
        m.selection = 1;
        m.hover(c.x, c.y, 1920, 1080);
        EXPECT_EQ(m.selection, c.want) << c.x << "," << c.y;
        // The position is stored on a miss as well, because click and the hover style use it
        // later.
        EXPECT_EQ(m.cursor, std::make_pair(c.x, c.y));
    }

    // A map row outside the window is never under the pointer, not even at its own corner.
    Menu m = menu_with({.maps = 20});
    m.page = MenuPage::SelectMap;
    m.list_scroll = 6;
    m.selection = 9;
    // The hidden rectangle's corner is at exactly this point. As edges count as inside, a plain
    // containment test would accept it and select a row nobody can see.
    m.hover(-1000, -1000, 1920, 1080);
    EXPECT_EQ(m.selection, 9u);
    m.hover(500, 410, 1920, 1080);
    EXPECT_EQ(m.selection, 7u);  // map 6, the first of the window
}

TEST(MenuPointer, AClickActivatesTheRowUnderTheCursor) {
    CvarRegistry cvars;
    Menu m = menu_with({.maps = 20});
    // click takes the position from the cursor field; its first two arguments are the window's
    // size, needed to lay out the rows.
    m.cursor = {960, 460};  // QUIT
    EXPECT_TRUE(m.click(1920, 1080, cvars) == MenuAction{act::Quit{}});
    EXPECT_EQ(m.selection, 2u);

    m.cursor = {960, 398};  // between PLAY and OPTIONS
    EXPECT_TRUE(m.click(1920, 1080, cvars) == MenuAction{act::None{}});
    // QUIT is still selected from the click before, yet a click in the gap returns None: it must
    // not activate the selection when it hits no row.
    EXPECT_EQ(m.selection, 2u);
    EXPECT_EQ(m.page, MenuPage::Main);

    m.cursor = {960, 370};  // PLAY
    // Opening a page is done inside the menu, so the action is None and the change shows in the
    // page alone.
    EXPECT_TRUE(m.click(1920, 1080, cvars) == MenuAction{act::None{}});
    EXPECT_EQ(m.page, MenuPage::SelectMap);
    m.list_scroll = 5;
    // This is y 458, inside the row from 448 to 484. With a scroll of 5 the window's second map is
    // map 6, hence selection 7.
    m.cursor = {960, 410 + 38 + 10};  // the window's second map
    EXPECT_TRUE(m.click(1920, 1080, cvars) == MenuAction{act::LoadMap{"maps/m06.bsp"}});
    EXPECT_EQ(m.selection, 7u);
    EXPECT_FALSE(m.open);
}

TEST(MenuPointer, TheWheelScrollsOnlyTheMapList) {
    // A wheel movement and the scroll position wanted after it.
    struct Step {
        float lines;
        std::size_t want;
    };
    // Positive lines scroll up, and each step starts where the last one ended. From 0, -3 gives 3,
    // -10 is clamped to 20 - 14 = 6, and 1 gives 5. NaN changes nothing. Fractions round to the
    // nearest line with halves away from zero, so 0.4 is no movement and -0.5 is one line. Huge
    // and infinite values have to be clamped before they become integers, as converting them
    // directly is undefined.
    const Step twenty[] = {{-3, 3},
                           {-10, 6},
                           {1, 5},
                           {kNaN, 5},
                           {-0.4f, 5},
                           {0.4f, 5},
                           {-0.5f, 6},
                           {1e30f, 0},
                           {-1e30f, 6},
                           {2.6f, 3},
                           {-std::numeric_limits<float>::infinity(), 6}};
    Menu m = menu_with({.maps = 20});
    m.page = MenuPage::SelectMap;
    m.selection = 4;
    for (const Step& s : twenty) {
        m.wheel(s.lines);
        EXPECT_EQ(m.list_scroll, s.want) << s.lines;
    }
    // The wheel moves the window and not the selection, which may therefore be scrolled out of
    // view.
    EXPECT_EQ(m.selection, 4u);

    // Ten maps fit in the window, so the furthest scroll is 0. Taken as unsigned numbers, 10 - 14
    // would wrap to a huge limit.
    Menu ten = menu_with({.maps = 10});
    ten.page = MenuPage::SelectMap;
    for (const float lines : {-5.0f, -1e30f, 3.0f}) {
        ten.wheel(lines);
        EXPECT_EQ(ten.list_scroll, 0u) << lines;
    }

    m.page = MenuPage::Options;
    m.list_scroll = 2;
    m.wheel(-3);
    EXPECT_EQ(m.list_scroll, 2u);
}

TEST(MenuLists, NewTracksAndLeavingTheLevelClampTheSelection) {
    Menu m = menu_with({.tracks = 15});
    m.page = MenuPage::MusicPlayer;
    m.selection = 13;
    m.music_scroll = 3;
    // The result is the new number of rows, BACK and the stop row plus three tracks. The selection
    // 13 drops to the last row, 4, and the scroll to 0 because all the tracks fit.
    EXPECT_EQ(m.set_tracks({"/a.ogg", "/b.ogg", "/c.ogg"}), 5u);
    EXPECT_EQ(m.selection, 4u);
    EXPECT_EQ(m.music_scroll, 0u);
    // Without tracks the two fixed rows remain, so the selection lands on the stop row.
    EXPECT_EQ(m.set_tracks({}), 2u);
    EXPECT_EQ(m.selection, 1u);

    Menu main;
    main.in_game = true;
    main.selection = 3;
    // Leaving the level removes RESUME, and the old row 3 would point past the end, so it becomes
    // 2.
    EXPECT_EQ(main.set_in_game(false), 3u);
    EXPECT_EQ(main.selection, 2u);
    EXPECT_EQ(main.set_in_game(true), 4u);
    // The index is kept when the list grows again, though its meaning shifts: row 2 is QUIT
    // without a level and OPTIONS with one.
    EXPECT_EQ(main.selection, 2u);
}

TEST(MenuLabels, MapPathsAndCuts) {
    // Without a lower-case ".bsp" at the end the path is returned whole. With it, "maps/" goes
    // too, but just at the very front: "a/maps/b.bsp" keeps it in the middle, and folders below it
    // stay, as in "sub/q".
    const std::pair<std::string_view, std::string_view> maps[] = {
        {"maps/dm7.bsp", "dm7"}, {"x.bsp", "x"}, {"maps/x", "maps/x"},         {"maps/a.BSP", "maps/a.BSP"},
        {"maps/.bsp", ""},       {".bsp", ""},   {"a/maps/b.bsp", "a/maps/b"}, {"maps/sub/q.bsp", "sub/q"},
    };
    for (const auto& [path, want] : maps) EXPECT_EQ(map_label(path), want) << path;

    const std::string forty(40, 'a');
    const std::string with_e = std::string(36, 'a') + "\xC3\xA9" + "bbbb";  // é across bytes 37 and 38
    // The limit of 40 bytes includes the extension: 40 + 4 = 44 is cut, 36 + 4 = 40 is not. A cut
    // keeps 37 bytes, or 36 where the 37th would split the é. A path without a file name and a
    // name that isn't valid UTF-8 both become "?".
    const std::pair<std::filesystem::path, std::string> tracks[] = {
        {"/m/" + forty + ".ogg", std::string(37, 'a') + "..."},
        {"/m/" + std::string(36, 'a') + ".ogg", std::string(36, 'a') + ".ogg"},
        {"/m/" + with_e, std::string(36, 'a') + "..."},
        {"/m/", "?"},
        {"", "?"},
        {"/m/\xFF.ogg", "?"},
    };
    for (const auto& [path, want] : tracks) EXPECT_EQ(track_label(path), want) << path;
    EXPECT_EQ(cut_label(std::string(50, 'c'), 50, 47), std::string(50, 'c'));
    // The second argument is the longest length left alone and the third the bytes kept by a cut;
    // with the three dots, 47 + 3 = 50 fits the limit again.
    EXPECT_EQ(cut_label(std::string(51, 'c'), 50, 47), std::string(47, 'c') + "...");
}

}  // namespace
}  // namespace kr::engine
