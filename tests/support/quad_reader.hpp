#pragma once
// Reads a 2-D layer's vertex list back into what was drawn: filled rectangles (quads sampling
// the atlas's solid texel) and text runs (glyph quads, their codes read from the uv cell), in
// pixels. Consecutive glyphs of one draw_text call join into a run: same y, scale and colour,
// each 8 x scale to the right of the previous one; a gap of k advances is k - 1 spaces (spaces
// draw nothing, so a run never starts with one).
//
//   const testsupport::Quads q = testsupport::read_quads(layer);
//   EXPECT_EQ(q.text_at(8, 8)->text, "pos      0      0      0");
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec4.hpp>

#include "renderer/text.hpp"

namespace kr::testsupport {

struct QuadRect {
    float x, y, w, h;
    glm::vec4 colour;
    std::size_t index;  // the quad's place in the list: drawing order
};

struct TextRun {
    std::string text;
    float x, y, scale;
    glm::vec4 colour;
    std::size_t index;  // the first glyph's place in the list
};

struct Quads {
    std::vector<QuadRect> rects;
    std::vector<TextRun> texts;
    // Quads that are neither: uv of no glyph cell nor the solid texel, or vertices that do not
    // form the layer's axis-aligned quad; and vertices left over after the last whole quad.
    std::size_t stray = 0;

    // The first run whose text equals `text` / starts with `prefix`; none when absent.
    const TextRun* text(std::string_view text) const;
    const TextRun* text_starting(std::string_view prefix) const;
    // The first run that starts at (x, y), within 0.01 px.
    const TextRun* text_at(float x, float y) const;
    // The rectangles with this geometry, within 0.01 px.
    std::vector<QuadRect> rects_at(float x, float y, float w, float h) const;
};

Quads read_quads(const renderer::TextLayer& layer);

// The draw_rect and draw_text calls that queue what `quads` holds again, in drawing order:
// what a layout costs without its own logic (the benchmarks' baseline).
class Requeue {
public:
    explicit Requeue(const Quads& quads);
    void into(renderer::TextLayer& layer) const;

private:
    struct Call {
        std::size_t index;
        bool is_text;
        QuadRect rect;
        TextRun text;
    };
    std::vector<Call> calls_;
};

}  // namespace kr::testsupport
