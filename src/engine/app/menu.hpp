#pragma once
// The menu's state as the App holds it: lists, status line, selection, scrolls, flags, page;
// and what it answers. Its methods live in ui/ (navigation in ui/menu.cpp, drawing in
// ui/menu_draw.cpp, helpers in ui/menu.hpp): they change only the menu and the cvars, and hand
// everything else to the App as a MenuAction.
//
//   const MenuAction action = app.menu.handle_key(menu_key_for(code), *app.cvars);
//   app.menu.draw(renderer.text.layer, *app.cvars, width, height);
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kr::common {
class CvarRegistry;
}
namespace kr::renderer {
class TextLayer;
}

namespace kr::engine {

enum class MenuPage : std::uint8_t {
    Main = 0,
    SelectMap = 1,
    Options = 2,
    Gameplay = 3,
    Video = 4,
    Audio = 5,
    MusicPlayer = 6,
    MapDownloader = 7,
};

struct Resolution {
    std::uint32_t width;
    std::uint32_t height;
    std::string_view label;
};

inline constexpr std::array<Resolution, 13> kResolutions{{
    {1280, 720, "1280×720 HD 16:9"},
    {1600, 900, "1600×900 16:9"},
    {1920, 1080, "1920×1080 FHD 16:9"},
    {1920, 1200, "1920×1200 16:10"},
    {2560, 1440, "2560×1440 QHD 16:9"},
    {3840, 2160, "3840×2160 4K 16:9"},
    {2560, 1080, "2560×1080 UW 21:9"},
    {3440, 1440, "3440×1440 UWQHD 21:9"},
    {3840, 1600, "3840×1600 UW+ 21:9"},
    {5120, 2160, "5120×2160 5K2K 21:9"},
    {3840, 1080, "3840×1080 SUW 32:9"},
    {5120, 1440, "5120×1440 DQHD 32:9"},
    {7680, 2160, "7680×2160 Dual4K 32:9"},
}};

// What a key or a click asks of the App; the action owns its texts.
namespace menu_action {
struct None {
    bool operator==(const None&) const = default;
};
struct Resume {
    bool operator==(const Resume&) const = default;
};
struct LoadMap {
    std::string path;
    bool operator==(const LoadMap&) const = default;
};
struct Quit {
    bool operator==(const Quit&) const = default;
};
struct ApplyResolution {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ApplyResolution&) const = default;
};
struct ToggleFullscreen {
    bool operator==(const ToggleFullscreen&) const = default;
};
struct ToggleVsync {
    bool operator==(const ToggleVsync&) const = default;
};
struct PlayTrack {
    std::filesystem::path path;
    bool operator==(const PlayTrack&) const = default;
};
struct StopMusic {
    bool operator==(const StopMusic&) const = default;
};
struct DownloadMap {
    std::string id;
    bool operator==(const DownloadMap&) const = default;
};
struct ToggleEditor {
    bool operator==(const ToggleEditor&) const = default;
};
}  // namespace menu_action
using MenuAction =
    std::variant<menu_action::None, menu_action::Resume, menu_action::LoadMap, menu_action::Quit,
                 menu_action::ApplyResolution, menu_action::ToggleFullscreen, menu_action::ToggleVsync,
                 menu_action::PlayTrack, menu_action::StopMusic, menu_action::DownloadMap,
                 menu_action::ToggleEditor>;

// The keys the menu knows, by physical position (ui/menu.hpp's menu_key_for reads them from a
// key's code).
enum class MenuKey : std::uint8_t {
    S,
    ArrowDown,
    W,
    ArrowUp,
    ArrowLeft,
    ArrowRight,
    Enter,
    Space,
    NumpadEnter,
    Escape,
    Other,
};

// A row's rectangle in window pixels, from the top left, y down.
struct MenuRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    // Edges included; a rectangle of no width (a map row outside the list window) holds nothing.
    bool contains(float px, float py) const {
        return w > 0.0f && px >= x && px <= x + w && py >= y && py <= y + h;
    }
    bool operator==(const MenuRect&) const = default;
};

// The map list shows this many maps at once, the music page this many tracks, the download
// page this many catalogue entries.
inline constexpr std::size_t kMenuMapRows = 14;
inline constexpr std::size_t kMenuTrackRows = 12;
inline constexpr std::size_t kMenuCatalogueRows = 12;

struct Menu {
    std::vector<std::string> maps;
    std::vector<std::filesystem::path> tracks;
    std::vector<std::pair<std::string, std::string>> catalogue;  // (id, label)
    std::string status;
    std::optional<std::filesystem::path> now_playing;
    std::size_t selection = 0;
    std::pair<float, float> cursor{0.0f, 0.0f};
    std::size_t list_scroll = 0;
    std::size_t resolution_index = 2;
    std::size_t music_scroll = 0;
    bool open = false;
    bool in_game = false;
    bool fullscreen = false;
    bool vsync = true;
    MenuPage page = MenuPage::Main;
    // Game time until which the frame leaves `status` alone (a refused download's message).
    float status_hold_until = 0.0f;

    // Selectable rows of the current page, never 0.
    std::size_t row_count() const;
    // Both clamp the selection to the last row and return the row count; a new track list also
    // scrolls the music page back to its top.
    std::size_t set_in_game(bool in_game);
    std::size_t set_tracks(std::vector<std::filesystem::path> tracks);

    // One fresh key press: moves the selection (the map list and the music page's track window
    // follow it), changes a value with Left/Right, activates with Enter, Space or NumpadEnter,
    // goes back with Escape. Only activation and Escape on the main page return an action.
    MenuAction handle_key(MenuKey key, common::CvarRegistry& cvars);
    // Left (-1) or Right (+1) on a row of the Gameplay, Video or Audio page: a cvar stepped
    // within its bounds (a refused write is dropped), or the resolution row.
    void adjust(std::size_t row, int delta, common::CvarRegistry& cvars);
    // Enter on the selected row: a page change, a cvar flip, or an action for the App. A
    // selection whose entry no longer exists gives None.
    MenuAction activate(common::CvarRegistry& cvars);

    // The rectangle of each row of the current page for a window of `width` x `height`;
    // map rows outside the list window are (-1000, -1000, 0, 0).
    std::vector<MenuRect> item_rects(float width, float height) const;
    // Row `row`'s rectangle alone, as item_rects has it (rows past the page give a hidden one).
    MenuRect item_rect(std::size_t row, float width, float height) const;

    // The pointer, while the menu is open: a move stores the cursor and selects the first row
    // under it (the selection stays outside every row); a left click activates the row under
    // the cursor, or gives None; the wheel scrolls the map list by whole lines (positive up).
    void hover(float x, float y, float width, float height);
    MenuAction click(float width, float height, common::CvarRegistry& cvars);
    void wheel(float lines);

    // Queues the whole open menu into the 2-D layer, last over the frame; nothing when closed.
    void draw(renderer::TextLayer& layer, const common::CvarRegistry& cvars, float width, float height) const;
};

}  // namespace kr::engine
