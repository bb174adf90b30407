// The menu's model: rows per page, keys, value changes, activation, row rectangles and the
// pointer.
#include "engine/ui/menu.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "common/cvar.hpp"
#include "common/numeric.hpp"
#include "common/text.hpp"

namespace kr::engine {

namespace {

// Pairs a physical key code with its menu key; codes are matched whole and case-sensitively.
struct KeyCode {
    std::string_view code;
    MenuKey key;
};
constexpr KeyCode kKeyCodes[] = {
    {"KeyS", MenuKey::S},          {"ArrowDown", MenuKey::ArrowDown}, {"KeyW", MenuKey::W},
    {"ArrowUp", MenuKey::ArrowUp}, {"ArrowLeft", MenuKey::ArrowLeft}, {"ArrowRight", MenuKey::ArrowRight},
    {"Enter", MenuKey::Enter},     {"Space", MenuKey::Space},         {"NumpadEnter", MenuKey::NumpadEnter},
    {"Escape", MenuKey::Escape},
};

// A cvar row of Left/Right: its step, bounds, the value a missing (or not finite) cvar reads
// as, and its text form (decimals).
struct CvarStep {
    // `page` and `row` together pick the entry, so they must follow the row order that the labels
    // in menu_draw.cpp use.
    MenuPage page;
    std::size_t row;
    std::string_view cvar;
    float step;
    // Both bounds are applied after the step, so a value set outside them elsewhere is pulled in
    // by the next key press.
    float low;
    float high;
    // This must equal the fallback given in the row's label, or the first step would start from
    // another number than the one shown.
    float fallback;
    // `adjust` only tells 0 from the rest: 0 writes a whole number, any other value writes two
    // decimals.
    int decimals;
};
constexpr CvarStep kCvarSteps[] = {
    {MenuPage::Gameplay, 1, "sensitivity", 0.5f, 0.5f, 30.0f, 5.0f, 2},
    {MenuPage::Gameplay, 2, "cg_fov", 1.0f, 60.0f, 130.0f, 90.0f, 0},
    {MenuPage::Gameplay, 4, "m_smoothing", 0.05f, 0.0f, 0.9f, 0.0f, 2},
    {MenuPage::Audio, 1, "s_volume", 0.05f, 0.0f, 1.0f, 0.8f, 2},
    {MenuPage::Audio, 2, "s_sfxvolume", 0.05f, 0.0f, 1.0f, 1.0f, 2},
    {MenuPage::Audio, 3, "s_musicvolume", 0.05f, 0.0f, 1.0f, 0.25f, 2},
};
// Kept out of `kCvarSteps` because this row flips a sign instead of stepping; `adjust` and
// `activate` both test for it.
constexpr std::size_t kInvertPitchRow = 3;
// With `m_pitch` missing or not finite, the first inversion therefore writes -0.022.
constexpr float kPitchFallback = 0.022f;

// Rectangle spacing of each page's rows (the map list has its own).
float row_spacing(MenuPage page) {
    // Each spacing exceeds the 36 of a row's height, so neighbouring rows never overlap and a
    // point falls in at most one of them.
    switch (page) {
        case MenuPage::Main:
            return 44.0f;
        case MenuPage::Options:
            return 48.0f;
        case MenuPage::Gameplay:
        case MenuPage::Video:
        case MenuPage::Audio:
            return 46.0f;
        case MenuPage::SelectMap:
        case MenuPage::MusicPlayer:
        case MenuPage::MapDownloader:
            break;
    }
    return 40.0f;
}

// Stands for a row that is not on screen. The painter recognises it by its zero width, and its
// place far outside the window keeps the pointer off it.
constexpr MenuRect kHiddenRect{-1000.0f, -1000.0f, 0.0f, 0.0f};
constexpr float kRowHeight = 36.0f;

void set_cvar(common::CvarRegistry& cvars, std::string_view name, std::string_view value) {
    // The registry refuses read-only cvars; the menu drops the refusal.
    (void)cvars.set(name, value);
}

void invert_pitch(common::CvarRegistry& cvars) {
    // The sign flips through text with three decimals: 0.022 becomes "-0.022", and the next call
    // turns it back.
    set_cvar(cvars, "m_pitch", fmt::format("{:.3f}", -menu_cvar_value(cvars, "m_pitch", kPitchFallback)));
}

// Every page change inside the menu goes through here, so a page opens with its first row selected
// and the map list at its top. `music_scroll` is left as it was. The empty action lets callers
// return the call directly.
MenuAction to_page(Menu& menu, MenuPage page) {
    menu.page = page;
    menu.selection = 0;
    menu.list_scroll = 0;
    return menu_action::None{};
}

// The first row whose rectangle holds the point.
std::optional<std::size_t> row_at(const Menu& menu, float x, float y, float width, float height) {
    const std::size_t rows = menu.row_count();
    for (std::size_t i = 0; i < rows; ++i) {
        // Maps scrolled out of the window report `kHiddenRect`, so only rows on show can be hit.
        if (menu.item_rect(i, width, height).contains(x, y)) return i;
    }
    return std::nullopt;
}

}  // namespace

MenuKey menu_key_for(std::string_view code) {
    for (const KeyCode& k : kKeyCodes) {
        if (k.code == code) return k.key;
    }
    return MenuKey::Other;
}

// 2.5 lines give 3 rows and -2.5 give -3, while 0.4 gives 0 and moves nothing.
std::int64_t wheel_rows(float lines) { return common::saturating_cast<std::int64_t>(std::round(lines)); }

// With 40 maps the last scroll is 26. From 5, two rows up give 3 and eight give 0; from 25, three
// rows down stop at 26.
std::size_t scroll_map_list(std::size_t scroll, std::int64_t rows, std::size_t maps) {
    if (rows > 0) {
        const auto up = static_cast<std::uint64_t>(rows);
        return up >= scroll ? 0 : scroll - static_cast<std::size_t>(up);
    }
    if (rows == 0) return scroll;
    // |rows| without overflow at the most negative value; the last scroll without wrapping.
    const std::uint64_t down = static_cast<std::uint64_t>(-(rows + 1)) + 1u;
    const std::size_t last = maps > kMenuMapRows ? maps - kMenuMapRows : 0;
    // Testing `scroll >= last` first keeps `last - scroll` from wrapping, and a downward move
    // brings a scroll beyond the end back to `last`.
    if (scroll >= last || down >= last - scroll) return last;
    return scroll + static_cast<std::size_t>(down);
}

// `adjust` and the row labels both read through this, so a step starts from the value on show.
float menu_cvar_value(const common::CvarRegistry& cvars, std::string_view name, float fallback) {
    const std::optional<float> v = cvars.get_float(name);
    return v && std::isfinite(*v) ? *v : fallback;
}

std::string_view map_label(std::string_view path) {
    constexpr std::string_view kFolder = "maps/";
    constexpr std::string_view kExtension = ".bsp";
    // The extension is tested first, so "maps/a.txt" keeps its folder, while "other/a.bsp" becomes
    // "other/a". The result is a view into the caller's string and lives no longer than that.
    if (!path.ends_with(kExtension)) return path;
    path.remove_suffix(kExtension.size());
    if (path.starts_with(kFolder)) path.remove_prefix(kFolder.size());
    return path;
}

std::string cut_label(std::string_view text, std::size_t limit, std::size_t keep) {
    // `limit` and `keep` count bytes. With 40 and 37, a 41-byte name becomes at most 37 bytes plus
    // three dots, which is 40 again.
    if (text.size() <= limit) return std::string(text);
    return fmt::format("{}...", common::utf8_prefix(text, keep));
}

std::string track_label(const std::filesystem::path& track) {
    const std::string name = track.filename().string();
    if (name.empty() || !common::is_valid_utf8(name)) return "?";
    return cut_label(name, 40, 37);
}

// Every page has at least one row, so callers can subtract 1 without wrapping. The counts must
// match the rows that `activate` and the painter's `label` know, since both index by them.
std::size_t Menu::row_count() const {
    switch (page) {
        case MenuPage::Main:
            return in_game ? 4 : 3;
        case MenuPage::SelectMap:
            return maps.size() + 1;
        case MenuPage::Options:
        case MenuPage::Video:
            return 6;
        case MenuPage::Gameplay:
        case MenuPage::Audio:
            return 5;
        case MenuPage::MusicPlayer:
            // BACK and STOP MUSIC come before the tracks. Only the window of tracks counts, so a
            // selection is a place on screen and needs `music_scroll` to name a track.
            return std::min(tracks.size(), kMenuTrackRows) + 2;
        case MenuPage::MapDownloader:
            // This page has no scroll: entries past `kMenuCatalogueRows` get no row.
            return std::min(catalogue.size(), kMenuCatalogueRows) + 1;
    }
    return 1;
}

std::size_t Menu::set_in_game(bool flag) {
    in_game = flag;
    const std::size_t rows = row_count();
    // The selection keeps its position, not its item. When RESUME goes away, row 3 (QUIT) is
    // clamped to 2, which is QUIT again, but row 1 changes from PLAY to OPTIONS.
    selection = std::min(selection, rows - 1);
    return rows;
}

std::size_t Menu::set_tracks(std::vector<std::filesystem::path> list) {
    tracks = std::move(list);
    // The old scroll could lie beyond the end of a shorter list, so the window restarts at the
    // first track.
    music_scroll = 0;
    const std::size_t rows = row_count();
    selection = std::min(selection, rows - 1);
    return rows;
}

// The up and down keys leave the switch by `break` and reach the map window update at the end; all
// other keys return from inside it. A changed selection must therefore not return early on the map
// page.
MenuAction Menu::handle_key(MenuKey key, common::CvarRegistry& cvars) {
    const std::size_t rows = row_count();
    const std::size_t last = rows - 1;
    switch (key) {
        case MenuKey::S:
        case MenuKey::ArrowDown:
            // With 20 tracks there are 14 rows. Pressing down on row 13 raises the scroll from 0
            // to 8, and the next press wraps to row 0 and the first tracks. `last >= 2` makes sure
            // the last row is a track.
            if (page == MenuPage::MusicPlayer && selection == last && last >= 2 &&
                music_scroll + kMenuTrackRows < tracks.size()) {
                // The track window moves down under a selection that stays on its last row.
                ++music_scroll;
            } else {
                // `>=` also sends a selection left beyond the end back to row 0.
                selection = selection >= last ? 0 : selection + 1;
                if (page == MenuPage::MusicPlayer && selection == 0) music_scroll = 0;
            }
            break;
        case MenuKey::W:
        case MenuKey::ArrowUp:
            // Row 2 is the first track row; the window has to reach its top before the selection
            // may move on to STOP MUSIC.
            if (page == MenuPage::MusicPlayer && selection == 2 && music_scroll > 0) {
                --music_scroll;
            } else if (selection == 0 || selection > last) {
                selection = last;
                // Wrapping up shows the last tracks.
                if (page == MenuPage::MusicPlayer)
                    music_scroll = tracks.size() > kMenuTrackRows ? tracks.size() - kMenuTrackRows : 0;
            } else {
                --selection;
            }
            break;
        case MenuKey::ArrowLeft:
        case MenuKey::ArrowRight:
            if (page == MenuPage::Gameplay || page == MenuPage::Video || page == MenuPage::Audio)
                adjust(selection, key == MenuKey::ArrowLeft ? -1 : 1, cvars);
            return menu_action::None{};
        case MenuKey::Enter:
        case MenuKey::Space:
        case MenuKey::NumpadEnter:
            return activate(cvars);
        case MenuKey::Escape:
            // Escape leads straight to the main page from any depth, whereas a BACK row goes up
            // one level, for instance from the music player to Audio.
            if (page != MenuPage::Main) return to_page(*this, MenuPage::Main);
            if (!in_game) return menu_action::Quit{};
            open = false;
            return menu_action::Resume{};
        case MenuKey::Other:
            return menu_action::None{};
    }
    // The map list's window follows the selection.
    if (page == MenuPage::SelectMap) {
        if (selection == 0) {
            list_scroll = 0;
        } else {
            const std::size_t k = selection - 1;
            if (k < list_scroll) {
                list_scroll = k;
            } else if (k >= list_scroll + kMenuMapRows) {
                // Places the selected map last in the window: selection 20 is map 19, so the
                // scroll becomes 6 and maps 6 to 19 show.
                list_scroll = k - (kMenuMapRows - 1);
            }
        }
    }
    return menu_action::None{};
}

// Changes the value of one row by `delta` steps, -1 or 1 from the keys. Rows without a value fall
// through every test and change nothing.
void Menu::adjust(std::size_t row, int delta, common::CvarRegistry& cvars) {
    if (page == MenuPage::Video) {
        if (row == 1) {
            const auto n = static_cast<std::int64_t>(kResolutions.size());
            const auto at = static_cast<std::int64_t>(resolution_index % kResolutions.size());
            // The remainder of a negative number is negative in C++, so `n` is added before the
            // second one: from index 0, a step of -1 gives n - 1. This only picks a resolution;
            // row 5 applies it.
            resolution_index = static_cast<std::size_t>(((at + delta) % n + n) % n);
        }
        return;
    }
    if (page == MenuPage::Gameplay && row == kInvertPitchRow) {
        // Both directions flip the sign, so `delta` plays no part.
        invert_pitch(cvars);
        return;
    }
    for (const CvarStep& s : kCvarSteps) {
        if (s.page != page || s.row != row) continue;
        // A volume of 0.98 plus 0.05 gives 1.03, which the upper bound turns into "1.00".
        float v = menu_cvar_value(cvars, s.cvar, s.fallback) + static_cast<float>(delta) * s.step;
        v = std::max(v, s.low);
        v = std::min(v, s.high);
        set_cvar(cvars, s.cvar, s.decimals == 0 ? fmt::format("{:.0f}", v) : fmt::format("{:.2f}", v));
        return;
    }
}

MenuAction Menu::activate(common::CvarRegistry& cvars) {
    // A selection that outlived its rows does nothing; the row lookups into `maps` and `catalogue`
    // below rely on this check.
    if (selection >= row_count()) return menu_action::None{};
    const std::size_t row = selection;
    switch (page) {
        case MenuPage::Main: {
            // Without a level there is no RESUME row: PLAY is row 0.
            const std::size_t item = in_game ? row : row + 1;
            if (item == 0) return menu_action::Resume{};
            if (item == 1) return to_page(*this, MenuPage::SelectMap);
            if (item == 2) return to_page(*this, MenuPage::Options);
            return menu_action::Quit{};
        }
        case MenuPage::SelectMap:
            // Row 0 must return first, as the map index is `row - 1` in unsigned arithmetic.
            if (row == 0) return to_page(*this, MenuPage::Main);
            open = false;
            return menu_action::LoadMap{maps[row - 1]};
        case MenuPage::Options: {
            constexpr MenuPage kTargets[] = {MenuPage::Main, MenuPage::Gameplay, MenuPage::Video,
                                             MenuPage::Audio, MenuPage::MapDownloader};
            // The table is indexed by row, with BACK at 0, so the row after its end, 5, is the
            // editor.
            if (row < std::size(kTargets)) return to_page(*this, kTargets[row]);
            return menu_action::ToggleEditor{};
        }
        case MenuPage::Gameplay:
            if (row == 0) return to_page(*this, MenuPage::Options);
            if (row == kInvertPitchRow) invert_pitch(cvars);
            return menu_action::None{};
        case MenuPage::Video:
            switch (row) {
                case 0:
                    return to_page(*this, MenuPage::Options);
                case 2:
                    return menu_action::ToggleFullscreen{};
                case 3:
                    return menu_action::ToggleVsync{};
                case 4: {
                    // 64 bits: 1 - INT32_MIN does not fit an i32.
                    const std::int64_t bloom = cvars.get_int("r_bloom").value_or(1);
                    // A missing cvar counts as 1, in line with the label that shows it as ON, so
                    // the first toggle writes 0.
                    set_cvar(cvars, "r_bloom", fmt::format("{}", 1 - bloom));
                    return menu_action::None{};
                }
                case 5: {
                    const Resolution& r = kResolutions[resolution_index % kResolutions.size()];
                    return menu_action::ApplyResolution{r.width, r.height};
                }
                default:
                    return menu_action::None{};
            }
        case MenuPage::Audio:
            if (row == 0) return to_page(*this, MenuPage::Options);
            if (row == 4) return to_page(*this, MenuPage::MusicPlayer);
            return menu_action::None{};
        case MenuPage::MusicPlayer: {
            if (row == 0) return to_page(*this, MenuPage::Audio);
            if (row == 1) return menu_action::StopMusic{};
            // Row 2 with a scroll of 3 is track 3. The bounds check covers rows that have no track
            // behind them when the scroll leaves fewer than a full window.
            const std::size_t i = row - 2 + music_scroll;
            if (i < tracks.size()) return menu_action::PlayTrack{tracks[i]};
            return menu_action::None{};
        }
        case MenuPage::MapDownloader:
            if (row == 0) return to_page(*this, MenuPage::Options);
            return menu_action::DownloadMap{catalogue[row - 1].first};
    }
    return menu_action::None{};
}

// Drawing and hit tests both take their geometry from here, so what is seen is what gets clicked.
// At 1280 by 720 rows are 640 wide from x = 320 and start at y = 268, which puts row 2 of Options
// at 364.
MenuRect Menu::item_rect(std::size_t row, float width, float height) const {
    if (row >= row_count()) return kHiddenRect;
    const float w = std::max(width * 0.5f, 320.0f);
    const float x = (width - w) * 0.5f;
    const float y0 = height * 0.25f + 88.0f;
    if (page == MenuPage::SelectMap && row > 0) {
        const std::size_t k = row - 1;
        if (k < list_scroll || k >= list_scroll + kMenuMapRows) return kHiddenRect;
        // The first visible map sits 52 below BACK whatever the scroll, and the others follow 38
        // apart.
        return {x, y0 + 52.0f + 38.0f * static_cast<float>(k - list_scroll), w, kRowHeight};
    }
    return {x, y0 + row_spacing(page) * static_cast<float>(row), w, kRowHeight};
}

std::vector<MenuRect> Menu::item_rects(float width, float height) const {
    // Hidden maps keep their entry, so an index into the result is still a row number.
    std::vector<MenuRect> rects(row_count());
    for (std::size_t i = 0; i < rects.size(); ++i) rects[i] = item_rect(i, width, height);
    return rects;
}

void Menu::hover(float x, float y, float width, float height) {
    // The point is stored even when it hits no row, since `click` and the painter's hover style
    // read it later. Over a gap the selection stays.
    cursor = {x, y};
    if (const auto row = row_at(*this, x, y, width, height)) selection = *row;
}

MenuAction Menu::click(float width, float height, common::CvarRegistry& cvars) {
    // The click uses the point of the last `hover`, so that must come first. The row is looked up
    // again because the page or scroll may have changed under a resting pointer.
    const auto row = row_at(*this, cursor.first, cursor.second, width, height);
    if (!row) return menu_action::None{};
    selection = *row;
    return activate(cvars);
}

void Menu::wheel(float lines) {
    // Only the window moves; the selection stays and may scroll out of sight until an arrow key
    // brings the window back to it.
    if (page == MenuPage::SelectMap)
        list_scroll = scroll_map_list(list_scroll, wheel_rows(lines), maps.size());
}

}  // namespace kr::engine
