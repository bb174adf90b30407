// The open menu as rectangles and texts: backdrop and frame, the logo or the page title, the
// panel, the rows with their labels and styles, the panel's status lines, the help bar and the
// version tag. Rebuilt every frame; only the visible rows build their labels.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include <fmt/format.h>
#include <glm/vec4.hpp>

#include "common/cvar.hpp"
#include "engine/ui/hud.hpp"
#include "engine/ui/hud_widgets.hpp"
#include "engine/ui/menu.hpp"
#include "renderer/text.hpp"

namespace kr::engine {

namespace {

using glm::vec4;

// The named colours are fixed, while most backdrop colours in `frame` are multiplied by `a_` and
// so vary with the game state.
constexpr vec4 kRule{1.0f, 0.55f, 0.15f, 0.75f};
constexpr vec4 kHairline{1.0f, 0.85f, 0.3f, 0.3f};
constexpr vec4 kBracket{0.5f, 0.85f, 1.0f, 0.85f};
constexpr vec4 kPanelEdge{1.0f, 0.5f, 0.12f, 0.85f};
constexpr vec4 kUnderlineTick{1.0f, 0.7f, 0.2f, 0.85f};
constexpr vec4 kSoftText{0.7f, 0.78f, 0.88f, 0.95f};
// A character is 8 pixels times its scale, so labels are 24 pixels high and fit the 36 of a row.
constexpr float kLabelScale = 3.0f;
constexpr float kLabelShadow = 0.55f;
constexpr std::string_view kVersionTag = "KR FORGE  v0.9";

// Titles stay ASCII because `title` derives its width from the byte count. The main page has the
// logo instead and falls through to the empty string.
std::string_view page_title(MenuPage page) {
    switch (page) {
        case MenuPage::SelectMap:
            return "SELECT MAP";
        case MenuPage::Options:
            return "OPTIONS";
        case MenuPage::Gameplay:
            return "GAMEPLAY";
        case MenuPage::Video:
            return "VIDEO";
        case MenuPage::Audio:
            return "AUDIO";
        case MenuPage::MusicPlayer:
            return "MUSIC PLAYER";
        case MenuPage::MapDownloader:
            return "MAP DOWNLOADER";
        case MenuPage::Main:
            break;
    }
    return "";
}

// ASCII for the same reason: `help_bar` centres each line by its length in bytes.
std::string_view help_text(MenuPage page) {
    switch (page) {
        case MenuPage::Main:
            return "UP/DOWN  SELECT      ENTER  CONFIRM      ESC  BACK/QUIT";
        case MenuPage::SelectMap:
            return "UP/DOWN  SELECT      ENTER  LOAD      WHEEL  SCROLL      ESC  BACK";
        case MenuPage::Options:
            return "UP/DOWN  SELECT      ENTER  OPEN      ESC  BACK";
        case MenuPage::Gameplay:
        case MenuPage::Audio:
            return "LEFT/RIGHT  ADJUST      ENTER  TOGGLE      ESC  BACK";
        case MenuPage::Video:
            return "LEFT/RIGHT  CHANGE      ENTER  APPLY/TOGGLE      ESC  BACK";
        case MenuPage::MusicPlayer:
            return "UP/DOWN  SELECT TRACK      ENTER  PLAY      ESC  BACK";
        case MenuPage::MapDownloader:
            return "UP/DOWN  SELECT MAP      ENTER  DOWNLOAD      ESC  BACK";
    }
    return "";
}

std::string_view on_off(bool on) { return on ? "ON" : "OFF"; }

// Paints one menu for one frame. It keeps references to the menu, layer and cvars, so it must not
// outlive them; `Menu::draw` builds it as a temporary and drops it after `paint`. The panel's
// geometry and the text buffer are the only state that changes between its steps.
class MenuPainter {
public:
    MenuPainter(const Menu& menu, renderer::TextLayer& layer, const common::CvarRegistry& cvars, float w,
                float h)
        : menu_(menu), layer_(layer), cvars_(cvars), w_(w), h_(h), a_(menu.in_game ? 0.88f : 1.0f) {}

    // The order is the stacking order, as later shapes cover earlier ones. `panel` must also come
    // before `panel_notes`, which places its lines by the geometry that `panel` stores.
    void paint() {
        frame();
        if (menu_.page == MenuPage::Main) {
            logo();
        } else {
            title();
        }
        panel();
        rows();
        panel_notes();
        help_bar();
        // The tag is 14 characters of 8 pixels, or 112, so it starts at w - 128 and ends 16 short
        // of the right edge.
        layer_.draw_text(w_ - 16.0f - 8.0f * static_cast<float>(kVersionTag.size()), h_ - 18.0f, 1.0f,
                         {0.4f, 0.45f, 0.55f, 0.7f}, kVersionTag);
    }

private:
    void rect(float x, float y, float w, float h, vec4 colour) { layer_.draw_rect(x, y, w, h, colour); }
    void shadowed(float x, float y, float scale, vec4 colour, std::string_view text, float shadow_alpha,
                  float offset) {
        draw_shadowed_text(layer_, x, y, scale, colour, text, shadow_alpha, offset);
    }

    void frame() {
        const float w = w_;
        const float h = h_;
        rect(0, 0, w, h, {0.02f, 0.03f, 0.05f, a_});
        const float f = 0.05f * h;
        // Twelve bands, each 5% of the height, darken the screen from the top and the bottom edge
        // at once. Their alpha falls from 0.04 to about 0.003 (times `a_`) going inwards. Twelve
        // bands cover 60%, so the two sets overlap across the middle fifth.
        for (int i = 0; i < 12; ++i) {
            const float fi = static_cast<float>(i);
            const vec4 shade{0.0f, 0.0f, 0.0f, (1.0f - fi / 12.0f) * 0.04f * a_};
            rect(0, fi * f, w, f, shade);
            rect(0, h - (fi + 1.0f) * f, w, f, shade);
        }
        for (int k = 0; k < 14; ++k)
            rect(static_cast<float>(k) * w / 14.0f, 0, 1, h, {1.0f, 0.55f, 0.2f, 0.025f * a_});
        const float s = h / 16.0f;
        for (int j = 0; j < 16; ++j) {
            const float fj = static_cast<float>(j);
            // The side bars are brightest at mid-height and fade out at the ends: segment 0 has
            // alpha 0, segment 4 has 0.425 and segment 8 has 0.85, each times `a_`.
            const vec4 bar{1.0f, 0.5f, 0.12f, (1.0f - 2.0f * std::fabs(fj / 16.0f - 0.5f)) * 0.85f * a_};
            // One extra pixel of height overlaps the next segment, so that a fractional `s` leaves
            // no seam.
            rect(0, fj * s, 6, s + 1.0f, bar);
            rect(w - 6.0f, fj * s, 6, s + 1.0f, bar);
        }
        rect(6, 0.075f * h, w - 12.0f, 2, kRule);
        rect(6, 0.075f * h + 5.0f, w - 12.0f, 1, kHairline);
        // The lower rules sit at fixed distances from the bottom, not at a share of the height,
        // because the help bar between them and the edge has a fixed size.
        rect(6, h - 76.0f, w - 12.0f, 2, kRule);
        rect(6, h - 81.0f, w - 12.0f, 1, kHairline);
        // Each corner is a 24 by 2 and a 2 by 24 bar meeting 10 pixels from both edges; on the
        // right, w - 34 plus 24 gives w - 10.
        const float brackets[8][4] = {
            {10, 10, 24, 2},     {10, 10, 2, 24},     {w - 34, 10, 24, 2},     {w - 12, 10, 2, 24},
            {10, h - 12, 24, 2}, {10, h - 34, 2, 24}, {w - 34, h - 12, 24, 2}, {w - 12, h - 34, 2, 24},
        };
        for (const auto& b : brackets) rect(b[0], b[1], b[2], b[3], kBracket);
    }

    void logo() {
        constexpr std::string_view kTitle = "KR FORGE";
        const float s = 8.0f * std::clamp(w_ * 0.4f / 448.0f / 8.0f, 2.0f, 10.0f);
        // `g` is the width of one title character, and `tw` the width of all eight.
        const float g = 8.0f * s;
        const float tw = static_cast<float>(kTitle.size()) * g;
        const float tx = w_ / 2.0f - tw / 2.0f;
        const float ty = 0.14f * h_;
        // The plate reaches from 2s above the title to 4s below it. Two tones share it 55 to 45,
        // and the second starts exactly where the first ends.
        const float plate = g + 6.0f * s;
        rect(tx - 0.6f * g, ty - 2.0f * s, tw + 1.2f * g, 0.55f * plate, {0.08f, 0.12f, 0.22f, 0.82f});
        rect(tx - 0.6f * g, ty - 2.0f * s + 0.55f * plate, tw + 1.2f * g, 0.45f * plate,
             {0.04f, 0.06f, 0.12f, 0.7f});
        // The floor of 2 pixels keeps the bar visible at small scales.
        const float bar = std::max(0.6f * s, 2.0f);
        rect(tx - 0.15f * g, ty + g + 1.2f * s, tw + 0.3f * g, bar, {1.0f, 0.55f, 0.15f, 1.0f});
        // `u` is the lower edge of the bar, from which the word below is placed.
        const float u = ty + g + 1.2f * s + bar;
        shadowed(tx, ty, s, {1.0f, 0.92f, 0.74f, 1.0f}, kTitle, 0.85f, std::max(0.18f * s, 1.5f));
        constexpr std::string_view kWord = "ARENA";
        const float s2 = 0.45f * s;
        const float c = 8.0f * s2;
        for (std::size_t i = 0; i < kWord.size(); ++i) {
            // Letters stand two widths apart, so five of them take a field of 10c. Starting at
            // half the field left of the middle plus c/2 leaves equal space on both sides: the
            // first letter begins 4.5c left of centre and the last ends 4.5c right of it.
            const float x = w_ / 2.0f - 2.5f * 2.0f * c + c / 2.0f + static_cast<float>(i) * 2.0f * c;
            // The letters are drawn one at a time because the wide spacing cannot come from a
            // single string.
            shadowed(x, u + 0.6f * s, s2, {0.75f, 0.82f, 0.92f, 1.0f}, kWord.substr(i, 1), 0.75f, 0.15f * s2);
        }
        // 336 is the width of the line: 21 characters of 16 pixels at scale 2. The middle dot
        // takes two bytes, so a byte count would give a wrong centre.
        layer_.draw_text((w_ - 336.0f) * 0.5f, ty + s + 28.0f, 2.0f, {0.55f, 0.62f, 0.75f, 0.85f},
                         "ARENA · FORGE EDITION");
    }

    void title() {
        const std::string_view text = page_title(menu_.page);
        // Scale 6 makes a character 48 pixels wide, so "OPTIONS" is 336 wide and its underline, at
        // 65%, about 218.
        const float tw = 48.0f * static_cast<float>(text.size());
        const float tx = (w_ - tw) / 2.0f;
        const float ty = 0.13f * h_;
        // Four copies make the colour fringe: the shadow, then cyan to the left, red to the right,
        // and orange last so that it covers the middle.
        layer_.draw_text(tx + 4.0f, ty + 4.0f, 6.0f, {0.0f, 0.0f, 0.0f, 0.85f}, text);
        layer_.draw_text(tx - 2.0f, ty - 1.0f, 6.0f, {0.3f, 0.85f, 1.0f, 0.55f}, text);
        layer_.draw_text(tx + 2.0f, ty + 1.0f, 6.0f, {1.0f, 0.2f, 0.3f, 0.55f}, text);
        layer_.draw_text(tx, ty, 6.0f, {1.0f, 0.55f, 0.15f, 1.0f}, text);
        const float uw = 0.65f * tw;
        const float ux = (w_ - uw) / 2.0f;
        const float uy = 0.13f * h_ + 62.0f;
        // A faint wider strip goes under the line as a glow, and a bright single pixel on top of
        // it as a highlight.
        rect(ux - 4.0f, uy - 1.0f, uw + 8.0f, 6, {1.0f, 0.4f, 0.1f, 0.25f});
        rect(ux, uy, uw, 3, {1.0f, 0.55f, 0.15f, 0.95f});
        rect(ux, uy, uw, 1, {1.0f, 0.85f, 0.4f, 0.85f});
        rect(ux - 12.0f, uy, 4, 3, kUnderlineTick);
        rect(ux + uw + 8.0f, uy, 4, 3, kUnderlineTick);
    }

    void panel() {
        // At 1280 by 720 the panel is 704 wide from x = 288 and 428.4 high from y = 201.6, so it
        // ends at 630, always 90 above the bottom. It is wider than the rows, which take half of
        // the window.
        pw_ = std::max(0.55f * w_, 360.0f);
        px_ = (w_ - pw_) / 2.0f;
        py_ = 0.28f * h_;
        ph_ = h_ - py_ - 90.0f;
        // The offset dark copy comes first, as the panel's drop shadow.
        rect(px_ + 6.0f, py_ + 6.0f, pw_, ph_, {0.0f, 0.0f, 0.0f, 0.45f});
        rect(px_, py_, pw_, ph_, {0.08f, 0.1f, 0.14f, 0.78f});
        rect(px_, py_, pw_, 2, kPanelEdge);
        rect(px_, py_ + ph_ - 2.0f, pw_, 2, kPanelEdge);
        rect(px_, py_, 1, ph_, {1.0f, 1.0f, 1.0f, 0.08f});
        rect(px_ + pw_ - 1.0f, py_, 1, ph_, {1.0f, 1.0f, 1.0f, 0.04f});
    }

    template <typename... Args>
    std::string_view text(fmt::format_string<Args...> format, Args&&... args) {
        // Each call is handed the same `text_` buffer, so use a result before formatting the next
        // one; `row` draws its label before another is built.
        return hud::format_text(text_, format, std::forward<Args>(args)...);
    }

    // Row `row`'s label on the current page.
    std::string_view label(std::size_t row) {
        // Handling BACK here lets the pages below subtract 1 from `row` without wrapping. The
        // caller passes only rows below `drawn_rows`, and the lookups into maps, tracks and
        // catalogue rely on that.
        if (row == 0 && menu_.page != MenuPage::Main) return "< BACK";
        switch (menu_.page) {
            case MenuPage::Main: {
                constexpr std::string_view kItems[] = {"RESUME", "PLAY", "OPTIONS", "QUIT"};
                // Without a level the list starts at PLAY, the same shift by one that
                // `Menu::activate` makes.
                return kItems[menu_.in_game ? row : row + 1];
            }
            case MenuPage::SelectMap:
                // The view leads into the menu's own map path, so nothing is formatted or copied
                // for this row.
                return map_label(menu_.maps[row - 1]);
            case MenuPage::Options: {
                constexpr std::string_view kItems[] = {"GAMEPLAY        >", "VIDEO           >",
                                                       "AUDIO           >", "MAP DOWNLOADER  >",
                                                       "EDITOR MODE     >"};
                // The row order must match the targets in `Menu::activate`, where the same numbers
                // choose the page.
                return kItems[row - 1];
            }
            case MenuPage::Gameplay:
                switch (row) {
                    case 1:
                        // The padded number keeps the closing bracket in place as digits change: 5
                        // shows as " 5.00" and 12.5 as "12.50".
                        return text("SENSITIVITY      < {:>5.2f} >",
                                    menu_cvar_value(cvars_, "sensitivity", 5.0f));
                    case 2:
                        return text("FIELD OF VIEW    < {:>5.0f} >",
                                    menu_cvar_value(cvars_, "cg_fov", 90.0f));
                    case 3: {
                        const std::optional<float> pitch = cvars_.get_float("m_pitch");
                        // The sign alone decides, so a missing `m_pitch` reads OFF.
                        return text("INVERT PITCH       {}", on_off(pitch && *pitch < 0.0f));
                    }
                    default:
                        return text("MOUSE SMOOTHING  < {:>4.2f} >",
                                    menu_cvar_value(cvars_, "m_smoothing", 0.0f));
                }
            case MenuPage::Video:
                switch (row) {
                    case 1:
                        // The remainder keeps any stored index inside the table, as in `adjust`
                        // and `activate`, so all three mean the same resolution.
                        return text("RESOLUTION       < {} >",
                                    kResolutions[menu_.resolution_index % kResolutions.size()].label);
                    case 2:
                        return text("FULLSCREEN         {}", on_off(menu_.fullscreen));
                    case 3:
                        return text("VSYNC              {}", on_off(menu_.vsync));
                    case 4: {
                        const std::optional<std::int32_t> bloom = cvars_.get_int("r_bloom");
                        // A missing cvar shows ON, and so does any value but 0.
                        return text("BLOOM              {}", on_off(!bloom || *bloom != 0));
                    }
                    default:
                        return "[ APPLY RESOLUTION ]";
                }
            case MenuPage::Audio:
                switch (row) {
                    case 1:
                        return text("MASTER VOLUME    < {:>5.2f} >",
                                    menu_cvar_value(cvars_, "s_volume", 0.8f));
                    case 2:
                        return text("SFX VOLUME       < {:>5.2f} >",
                                    menu_cvar_value(cvars_, "s_sfxvolume", 1.0f));
                    case 3:
                        return text("MUSIC VOLUME     < {:>5.2f} >",
                                    menu_cvar_value(cvars_, "s_musicvolume", 0.25f));
                    default:
                        return "MUSIC PLAYER       >";
                }
            case MenuPage::MusicPlayer: {
                if (row == 1) return menu_.now_playing ? "[ STOP MUSIC ]" : "[ STOP MUSIC ]   (silence)";
                // The track index is the row less the two fixed rows, plus the scroll;
                // `drawn_rows` keeps it below the number of tracks.
                const std::filesystem::path& track = menu_.tracks[row - 2 + menu_.music_scroll];
                const std::string name = track_label(track);
                // The playing track is found by its whole path, so equal file names in two folders
                // are not confused. `name` may end with this block, as its characters are
                // formatted into `text_`.
                return track == menu_.now_playing ? text("> {} <", name) : text("  {}", name);
            }
            case MenuPage::MapDownloader:
                // Names over 50 bytes are cut to at most 47 and three dots.
                return text("  {}", cut_label(menu_.catalogue[row - 1].second, 50, 47));
        }
        return "";
    }

    // The rows that exist on the page: on the music page those with a track behind them.
    std::size_t drawn_rows() const {
        const std::size_t rows = menu_.row_count();
        if (menu_.page != MenuPage::MusicPlayer) return rows;
        // Limiting the scroll to the list size keeps the unsigned subtraction from wrapping. With
        // 20 tracks and a scroll of 15, five tracks remain, which makes 7 rows instead of 14.
        const std::size_t tracks_left =
            menu_.tracks.size() - std::min(menu_.music_scroll, menu_.tracks.size());
        return std::min(rows, std::min(tracks_left, kMenuTrackRows) + 2);
    }

    void rows() {
        const std::size_t count = drawn_rows();
        // The map list draws its BACK row and the maps of its window only.
        const bool map_list = menu_.page == MenuPage::SelectMap;
        // Row numbers are one ahead of map numbers because of BACK. With 40 maps and a scroll of
        // 5, `first_map` is 6 and `end` is 20, so rows 6 to 19 are drawn, which are maps 5 to 18.
        const std::size_t first_map = map_list ? menu_.list_scroll + 1 : 1;
        const std::size_t end = map_list ? std::min(count, first_map + kMenuMapRows) : count;
        // BACK is drawn on its own because it stays in place while the map window scrolls away
        // from row 1.
        if (count > 0) row(0);
        for (std::size_t i = std::max<std::size_t>(first_map, 1); i < end; ++i) row(i);
    }

    void row(std::size_t index) {
        const MenuRect r = menu_.item_rect(index, w_, h_);
        // A hidden row has zero width; leaving here also saves building its label.
        if (r.w <= 0.0f) return;
        const std::string_view name = label(index);
        const float cy = r.y + r.h / 2.0f;
        float label_x = r.x + 22.0f;
        vec4 label_colour{0.78f, 0.82f, 0.88f, 1.0f};
        // Selection is tested before the pointer, so a row that is both gets the selected style.
        if (index == menu_.selection) {
            // Two growing, fainter rectangles around the row form a glow that reaches 6 pixels out
            // at the sides and 4 above and below.
            rect(r.x - 6.0f, r.y - 4.0f, r.w + 12.0f, r.h + 8.0f, {1.0f, 0.45f, 0.1f, 0.1f});
            rect(r.x - 3.0f, r.y - 2.0f, r.w + 6.0f, r.h + 4.0f, {1.0f, 0.55f, 0.15f, 0.2f});
            for (int k = 0; k < 8; ++k) {
                const float fk = static_cast<float>(k);
                // Eight slices imitate a gradient, from alpha 0.45 on the left to 0.1875 on the
                // right; the extra pixel of width closes gaps between them.
                rect(r.x + r.w * fk / 8.0f, r.y, r.w / 8.0f + 1.0f, r.h,
                     {1.0f, 0.4f, 0.1f, 0.45f - 0.0375f * fk});
            }
            rect(r.x, r.y, 8, r.h, {1.0f, 0.65f, 0.2f, 1.0f});
            rect(r.x, r.y, 8, 2, {1.0f, 1.0f, 0.7f, 0.95f});
            rect(r.x + 6.0f, r.y, 2, r.h, {1.0f, 0.85f, 0.4f, 0.95f});
            rect(r.x, r.y, r.w, 1, {1.0f, 0.9f, 0.55f, 0.85f});
            rect(r.x, r.y + r.h - 1.0f, r.w, 1, {0.4f, 0.15f, 0.03f, 0.85f});
            rect(r.x + r.w - 2.0f, r.y, 2, r.h, {0.3f, 0.8f, 1.0f, 0.55f});
            constexpr vec4 kPointer{1.0f, 1.0f, 1.0f, 0.95f};
            // Three small blocks form an arrowhead around the row's middle line, and the label
            // moves from 22 to 30 pixels to make room for it.
            rect(r.x + 16.0f, cy - 4.0f, 2, 2, kPointer);
            rect(r.x + 18.0f, cy - 2.0f, 2, 4, kPointer);
            rect(r.x + 20.0f, cy - 1.0f, 2, 2, kPointer);
            label_x = r.x + 30.0f;
            label_colour = {1.0f, 0.95f, 0.65f, 1.0f};
        } else if (r.contains(menu_.cursor.first, menu_.cursor.second)) {
            rect(r.x, r.y, r.w, r.h, {0.2f, 0.3f, 0.45f, 0.35f});
            rect(r.x, r.y, 4, r.h, {0.4f, 0.85f, 1.0f, 0.85f});
            rect(r.x, r.y, r.w, 1, {0.5f, 0.85f, 1.0f, 0.4f});
            label_colour = {1.0f, 1.0f, 1.0f, 1.0f};
        } else {
            rect(r.x, r.y, r.w, r.h, {0.1f, 0.13f, 0.18f, 0.45f});
            rect(r.x, r.y, 2, r.h, {0.5f, 0.6f, 0.75f, 0.45f});
        }
        // 24 is the label's height at scale 3, so in a row of 36 it starts 6 below the top.
        shadowed(label_x, r.y + (r.h - 24.0f) / 2.0f, kLabelScale, label_colour, name, kLabelShadow, 2.0f);
    }

    // The download status and the empty-list hints, at the panel's bottom.
    void panel_notes() {
        const float x = px_ + 20.0f;
        // The lower of two text lines, 32 above the panel's end; the upper one is 24 higher, so
        // both can show at once without touching at 16 pixels of text height.
        const float bottom = py_ + ph_ - 32.0f;
        const auto note = [&](float y, std::string_view line) {
            shadowed(x, y, 2.0f, kSoftText, line, kLabelShadow, 2.0f);
        };
        if (menu_.page == MenuPage::MapDownloader) {
            if (menu_.catalogue.empty())
                note(bottom - 24.0f, "(catalog empty — see map_dl::default_catalog)");
            // The status does not depend on the catalogue: it appears below the hint when the list
            // is empty, and alone otherwise.
            if (!menu_.status.empty()) note(bottom, text("  [{}]", menu_.status));
        } else if (menu_.page == MenuPage::MusicPlayer && menu_.tracks.empty()) {
            note(bottom - 24.0f, "(no music files found)");
            note(bottom, "place .ogg/.wav in ~/Music or assets/music");
        }
    }

    void help_bar() {
        const std::string_view help = help_text(menu_.page);
        const float n = static_cast<float>(help.size());
        // Scale 1.5 gives 12 pixels a character. The 47 characters of the Options line take 564,
        // so at a width of 1280 it starts at 358.
        const float tx = (w_ - 12.0f * n) / 2.0f;
        const float ty = h_ - 50.0f;
        // The backing adds 14 pixels on both sides, hence 28 in the width, and runs from h - 56 to
        // h - 32, below the lower rule.
        rect(tx - 14.0f, ty - 6.0f, 12.0f * n + 28.0f, 24, {0.05f, 0.06f, 0.1f, 0.65f});
        rect(tx - 14.0f, ty - 6.0f, 12.0f * n + 28.0f, 1, {1.0f, 0.5f, 0.12f, 0.4f});
        layer_.draw_text(tx, ty, 1.5f, kSoftText, help);
    }

    const Menu& menu_;
    renderer::TextLayer& layer_;
    const common::CvarRegistry& cvars_;
    float w_;
    float h_;
    float a_;
    // These four hold the panel's left, top, width and height; they stay zero until `panel` has
    // run.
    float pw_ = 0.0f;
    float px_ = 0.0f;
    float py_ = 0.0f;
    float ph_ = 0.0f;
    // Shared by all formatted labels and the status line of one frame, which saves a separate
    // string for each.
    fmt::memory_buffer text_;
};

}  // namespace

void Menu::draw(renderer::TextLayer& layer, const common::CvarRegistry& cvars, float width,
                float height) const {
    // A closed menu queues nothing, so the caller may call this every frame without checking
    // `open`.
    if (!open) return;
    MenuPainter(*this, layer, cvars, width, height).paint();
}

}  // namespace kr::engine
