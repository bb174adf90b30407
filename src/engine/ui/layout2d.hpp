#pragma once
// The frame's own overlays as data: each overlay layout is a pure function of the App's values
// that returns its rectangles and texts in drawing order, and `queue_layout` hands them to the
// 2-D layer. Tests read the layout itself; only the queueing touches the layer.
//
//   Layout2d out;
//   out.rect(12, 80, 160, 34, {0.05f, 0.07f, 0.1f, 0.75f});
//   out.shadowed_text(20, 88, 2, kWhite, "QUAD", {0, 0, 0, 0.85f}, 2, 2);
//   queue_layout(renderer->text.layer, out);
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/vec4.hpp>

#include "renderer/text.hpp"

namespace kr::engine {

struct Rect2d {
    float x, y, w, h;
    glm::vec4 colour;
};

struct Text2d {
    float x, y, scale;
    glm::vec4 colour;
    std::string text;
};

struct Layout2d {
    std::vector<std::variant<Rect2d, Text2d>> items;  // later items cover earlier ones

    void rect(float x, float y, float w, float h, glm::vec4 colour);
    void text(float x, float y, float scale, glm::vec4 colour, std::string text);
    // The text in `shadow` at (x + dx, y + dy), then in its colour at (x, y).
    void shadowed_text(float x, float y, float scale, glm::vec4 colour, std::string text, glm::vec4 shadow,
                       float dx, float dy);

    // For tests and checks: the rectangles and the texts, each in drawing order.
    std::vector<Rect2d> rects() const;
    std::vector<Text2d> texts() const;
    // The last text equal to / starting with the given one (over its shadow); null when absent.
    const Text2d* find_text(std::string_view text) const;
    const Text2d* find_text_starting(std::string_view prefix) const;
    // The rectangles of this size.
    std::vector<Rect2d> rects_sized(float w, float h) const;
};

// Every item through draw_rect / draw_text, in order.
void queue_layout(renderer::TextLayer& layer, const Layout2d& layout);

// Characters (Unicode scalar values of the text's lossy UTF-8 decoding: a bad byte counts as
// one U+FFFD), the unit of the overlays' text widths.
std::size_t char_count(std::string_view text);
// The first `n` characters of that decoding, re-encoded (bad bytes become U+FFFD).
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace kr::engine
