#pragma once
// The menu's state as the App holds it: lists, status line, selection, scrolls, flags, page.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
};

}  // namespace kr::engine
