/*
 * Collects a frame's rectangles and texts in one list and replays that list to the text layer.
 * Because both kinds share `items`, their order relative to each other survives until
 * `queue_layout` walks it front to back. The queries copy or search the same list, and the two
 * character helpers decode text by the same lossy rule, so their counts and cuts agree.
 */
#include "engine/ui/layout2d.hpp"

#include <span>

#include "common/text.hpp"

namespace kr::engine {

namespace {

// The text itself when valid, else its lossy decoding.
std::string_view valid_form(std::string_view text, std::string& storage) {
    // The result views either the caller's text or `storage`, so both must outlive it.
    if (common::is_valid_utf8(text)) return text;
    storage = common::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return storage;
}

}  // namespace

void Layout2d::rect(float x, float y, float w, float h, glm::vec4 colour) {
    items.emplace_back(Rect2d{x, y, w, h, colour});
}

void Layout2d::text(float x, float y, float scale, glm::vec4 colour, std::string text) {
    items.emplace_back(Text2d{x, y, scale, colour, std::move(text)});
}

void Layout2d::shadowed_text(float x, float y, float scale, glm::vec4 colour, std::string text,
                             glm::vec4 shadow, float dx, float dy) {
    // The shadow goes in first so that the text covers it, and it takes a copy because the next
    // line moves the string away.
    items.emplace_back(Text2d{x + dx, y + dy, scale, shadow, text});
    items.emplace_back(Text2d{x, y, scale, colour, std::move(text)});
}

std::vector<Rect2d> Layout2d::rects() const {
    std::vector<Rect2d> out;
    for (const auto& item : items) {
        if (const auto* r = std::get_if<Rect2d>(&item)) out.push_back(*r);
    }
    return out;
}

std::vector<Text2d> Layout2d::texts() const {
    std::vector<Text2d> out;
    for (const auto& item : items) {
        if (const auto* t = std::get_if<Text2d>(&item)) out.push_back(*t);
    }
    return out;
}

const Text2d* Layout2d::find_text(std::string_view text) const {
    // The backward search meets a text before its equal shadow. The pointer leads into `items`, so
    // adding another item can invalidate it.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (const auto* t = std::get_if<Text2d>(&*it); t && t->text == text) return t;
    }
    return nullptr;
}

const Text2d* Layout2d::find_text_starting(std::string_view prefix) const {
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (const auto* t = std::get_if<Text2d>(&*it); t && t->text.starts_with(prefix)) return t;
    }
    return nullptr;
}

std::vector<Rect2d> Layout2d::rects_sized(float w, float h) const {
    std::vector<Rect2d> out;
    for (const auto& item : items) {
        // Sizes are compared exactly, so a computed size must come from the same arithmetic.
        if (const auto* r = std::get_if<Rect2d>(&item); r && r->w == w && r->h == h) out.push_back(*r);
    }
    return out;
}

void queue_layout(renderer::TextLayer& layer, const Layout2d& layout) {
    for (const auto& item : layout.items) {
        if (const auto* r = std::get_if<Rect2d>(&item)) {
            layer.draw_rect(r->x, r->y, r->w, r->h, r->colour);
        } else {
            const auto& t = std::get<Text2d>(item);
            layer.draw_text(t.x, t.y, t.scale, t.colour, t.text);
        }
    }
}

std::size_t char_count(std::string_view text) {
    std::string storage;
    return common::utf8_length(valid_form(text, storage));
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::string storage;
    const std::string_view valid = valid_form(text, storage);
    std::size_t pos = 0;
    // `pos` advances by whole characters: two characters of "añb" end at byte 3, as ñ takes two
    // bytes.
    for (std::size_t i = 0; i < n && pos < valid.size(); ++i) (void)common::utf8_next(valid, pos);
    return std::string(valid.substr(0, pos));
}

}  // namespace kr::engine
