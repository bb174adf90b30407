/*
 * Turns a text layer's vertex list back into the rectangles and strings that were drawn, so that
 * tests can check them in pixels. read_quads() takes six vertices at a time and sorts each quad
 * into a solid rectangle, a glyph or a stray; neighbouring glyphs are joined into runs. Each
 * result keeps the index of its first quad, and Requeue uses that to replay everything into
 * another layer in the original order.
 */
#include "support/quad_reader.hpp"

#include <algorithm>
#include <cmath>

namespace kr::testsupport {

namespace {

// The default tolerance, in pixels, which absorbs the rounding of the trip through clip space.
constexpr float kPixel = 0.01f;

bool near(float a, float b, float tolerance = kPixel) { return std::fabs(a - b) <= tolerance; }

bool same_colour(const renderer::Vertex2d& a, const renderer::Vertex2d& b) {
    for (int i = 0; i < 4; ++i)
        if (a.colour[i] != b.colour[i]) return false;
    return true;
}

bool same_vertex(const renderer::Vertex2d& a, const renderer::Vertex2d& b) {
    return a.position[0] == b.position[0] && a.position[1] == b.position[1] && a.uv[0] == b.uv[0] &&
           a.uv[1] == b.uv[1] && same_colour(a, b);
}

// The layer's corner order: (left, top), (right, top), (left, bottom), (right, top),
// (right, bottom), (left, bottom), one colour.
bool is_quad(const renderer::Vertex2d* v) {
    for (int i = 1; i < 6; ++i)
        if (!same_colour(v[0], v[i])) return false;
    // Corners 1 and 3, and 2 and 5, are the shared ends of the diagonal; the other tests make the
    // edges axis-aligned in both position and uv. All are exact, so a slightly skewed quad is a
    // stray.
    return same_vertex(v[1], v[3]) && same_vertex(v[2], v[5]) && v[0].position[1] == v[1].position[1] &&
           v[0].position[0] == v[2].position[0] && v[1].position[0] == v[4].position[0] &&
           v[2].position[1] == v[4].position[1] && v[0].uv[1] == v[1].uv[1] && v[0].uv[0] == v[2].uv[0] &&
           v[1].uv[0] == v[4].uv[0] && v[2].uv[1] == v[4].uv[1];
}

bool is_solid(const renderer::Vertex2d* v) {
    for (int i = 0; i < 6; ++i)
        if (v[i].uv[0] != renderer::kSolidTexel || v[i].uv[1] != renderer::kSolidTexel) return false;
    return true;
}

// The glyph code whose uv rectangle the quad samples, if any.
std::optional<char> glyph_code(const renderer::Vertex2d* v) {
    const float size = static_cast<float>(renderer::kAtlasSize);
    const float cell = static_cast<float>(renderer::kAtlasCell);
    // A glyph's uv corner sits 8 texels inside its cell, so this undoes the inset and divides by
    // the cell size. Column 1 in row 4 gives code 4 * 16 + 1 = 65, 'A'.
    const float column = (v[0].uv[0] * size - 8.0f) / cell;
    const float row = (v[0].uv[1] * size - 8.0f) / cell;
    if (!near(column, std::round(column), 1e-3f) || !near(row, std::round(row), 1e-3f)) return std::nullopt;
    const int code = static_cast<int>(std::round(row)) * 16 + static_cast<int>(std::round(column));
    // The column needs its own test, since a column of 16 would otherwise pass as column 0 of the
    // next row.
    if (column < 0.0f || column > 15.5f || code < 0 || code > 127) return std::nullopt;
    if (!near(v[4].uv[0] - v[0].uv[0], 32.0f / size, 1e-5f) ||
        !near(v[4].uv[1] - v[0].uv[1], 32.0f / size, 1e-5f))
        return std::nullopt;
    return static_cast<char>(code);
}

}  // namespace

Quads read_quads(const renderer::TextLayer& layer) {
    Quads out;
    const auto& list = layer.vertices();
    const glm::vec2 viewport = layer.viewport();
    const auto pixel_x = [&](float x) { return (x + 1.0f) / 2.0f * viewport.x; };
    // Clip space has y pointing up and pixels have it pointing down, hence the flip: in a 640 x
    // 480 viewport (-1, 1) maps to (0, 0) and (0, 0) to (320, 240).
    const auto pixel_y = [&](float y) { return (1.0f - y) / 2.0f * viewport.y; };
    // The run the previous quad extended, and where its last glyph started.
    std::optional<std::size_t> open_run;
    float last_glyph_x = 0.0f;
    const std::size_t quads = list.size() / 6;
    for (std::size_t q = 0; q < quads; ++q) {
        const renderer::Vertex2d* v = list.data() + 6 * q;
        if (!is_quad(v)) {
            ++out.stray;
            // Anything that is not a glyph ends the run, so text drawn before and after it is
            // never joined.
            open_run.reset();
            continue;
        }
        const float x = pixel_x(v[0].position[0]);
        const float y = pixel_y(v[0].position[1]);
        const float w = pixel_x(v[4].position[0]) - x;
        const float h = pixel_y(v[4].position[1]) - y;
        const glm::vec4 colour{v[0].colour[0], v[0].colour[1], v[0].colour[2], v[0].colour[3]};
        if (is_solid(v)) {
            out.rects.push_back({x, y, w, h, colour, q});
            open_run.reset();
            continue;
        }
        const std::optional<char> code = glyph_code(v);
        if (!code || !near(w, h)) {
            ++out.stray;
            open_run.reset();
            continue;
        }
        // A glyph is 8 pixels wide at scale 1, so a width of 16 means scale 2.
        const float scale = w / 8.0f;
        if (open_run) {
            TextRun& run = out.texts[*open_run];
            // The distance from the last glyph in glyph widths. At scale 2, going from x = 100 to
            // 148 gives 48 / 16 = 3 advances, so two spaces are filled in before the new glyph.
            // Separate texts on one line also merge if they match in colour and scale and sit a
            // whole number of widths apart.
            const float advances = (x - last_glyph_x) / (8.0f * scale);
            const bool joins = near(run.y, y) && near(run.scale, scale, 1e-4f) && run.colour == colour &&
                               advances > 0.5f && near(advances, std::round(advances));
            if (joins) {
                // joins guarantees at least one advance, so the subtraction cannot wrap around.
                run.text.append(static_cast<std::size_t>(std::round(advances)) - 1, ' ');
                run.text.push_back(*code);
                last_glyph_x = x;
                continue;
            }
        }
        out.texts.push_back({std::string(1, *code), x, y, scale, colour, q});
        open_run = out.texts.size() - 1;
        last_glyph_x = x;
    }
    // Leftover vertices that do not fill a quad count as one stray, however many there are.
    out.stray += list.size() % 6 != 0 ? 1 : 0;
    return out;
}

// The first match in draw order, or null. The pointer refers into texts, so it lasts only as long
// as this object and that list stay unchanged.
const TextRun* Quads::text(std::string_view wanted) const {
    for (const TextRun& run : texts)
        if (run.text == wanted) return &run;
    return nullptr;
}

const TextRun* Quads::text_starting(std::string_view prefix) const {
    for (const TextRun& run : texts)
        if (run.text.starts_with(prefix)) return &run;
    return nullptr;
}

// Compares the top left corner of the run's first glyph; leading spaces leave no quad, so they
// shift this position.
const TextRun* Quads::text_at(float x, float y) const {
    for (const TextRun& run : texts)
        if (near(run.x, x) && near(run.y, y)) return &run;
    return nullptr;
}

std::vector<QuadRect> Quads::rects_at(float x, float y, float w, float h) const {
    std::vector<QuadRect> found;
    for (const QuadRect& r : rects)
        if (near(r.x, x) && near(r.y, y) && near(r.w, w) && near(r.h, h)) found.push_back(r);
    return found;
}

Requeue::Requeue(const Quads& quads) {
    for (const QuadRect& r : quads.rects) calls_.push_back({r.index, false, r, {}});
    for (const TextRun& t : quads.texts) calls_.push_back({t.index, true, {}, t});
    // Rectangles and texts come from separate lists, and sorting by quad index interleaves them
    // again. A quad starts at most one entry, so no two indexes are equal.
    std::sort(calls_.begin(), calls_.end(), [](const Call& a, const Call& b) { return a.index < b.index; });
}

void Requeue::into(renderer::TextLayer& layer) const {
    for (const Call& c : calls_) {
        if (c.is_text) {
            layer.draw_text(c.text.x, c.text.y, c.text.scale, c.text.colour, c.text.text);
        } else {
            layer.draw_rect(c.rect.x, c.rect.y, c.rect.w, c.rect.h, c.rect.colour);
        }
    }
}

}  // namespace kr::testsupport
