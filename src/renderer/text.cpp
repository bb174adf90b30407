/*
 * Builds the 2-D layer's font atlas, turns text and rectangles into vertices, and draws them. The
 * built-in bitmaps become a mask, two distance passes turn the mask into signed distances, and
 * those are stored as bytes in one texture. Each frame reset sets the viewport and empties the
 * list, the appends then convert pixels to clip space with that viewport, and draw uploads the
 * result for a single call. Since positions are converted when queued, reset must come before the
 * frame's first append. Drawing leaves the list as it is, so without a reset the next frame's
 * quads pile up behind the old ones.
 */
#include "renderer/text.hpp"

#include <algorithm>
#include <cmath>

#include "common/text.hpp"

namespace kr::renderer {

namespace {

// Signed copies of the atlas sizes: the second chamfer pass counts down until its index is below
// 0, which an unsigned type never is.
constexpr int kAtlas = static_cast<int>(kAtlasSize);
constexpr int kCell = static_cast<int>(kAtlasCell);
constexpr float kDiagonal = 1.4142135f;
// Where the signed distance saturates, in texels.
constexpr float kSpread = 6.0f;

// The glyph mask: each set bit a 4 x 4 block whose corner texels are set only where a
// neighbouring bit continues the stroke, which rounds the outer corners.
std::vector<std::uint8_t> glyph_mask() {
    std::vector<std::uint8_t> mask(std::size_t{kAtlasSize} * kAtlasSize, 0);
    for (int k = 0; k < 128; ++k) {
        const auto& glyph = kFont8x8[static_cast<std::size_t>(k)];
        // Positions outside the 8 x 8 bitmap read as clear, so callers may ask for row -1 or
        // column 8, and strokes at the border count as ending there.
        const auto bit = [&glyph](int row, int column) {
            return row >= 0 && row < 8 && column >= 0 && column < 8 &&
                   ((glyph[static_cast<std::size_t>(row)] >> column) & 1) != 0;
        };
        // Code 65 lands in column 1, row 4, so its cell starts at texel (48, 192).
        const int cell_x = (k % 16) * kCell;
        const int cell_y = (k / 16) * kCell;
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                if (!bit(i, j)) continue;
                const bool above = bit(i - 1, j);
                const bool below = bit(i + 1, j);
                const bool left = bit(i, j - 1);
                const bool right = bit(i, j + 1);
                for (int dy = 0; dy < 4; ++dy) {
                    for (int dx = 0; dx < 4; ++dx) {
                        const bool top = dy == 0;
                        const bool bottom = dy == 3;
                        const bool west = dx == 0;
                        const bool east = dx == 3;
                        // A corner texel stays only if one of the two bits sharing that corner's
                        // sides is set. An isolated bit therefore keeps 12 of its 16 texels.
                        if (top && west && !(above || left)) continue;
                        if (top && east && !(above || right)) continue;
                        if (bottom && west && !(below || left)) continue;
                        if (bottom && east && !(below || right)) continue;
                        // The 8-texel margin leaves at least 16 texels between glyphs of
                        // neighbouring cells, more than twice kSpread, so their distance ramps do
                        // not overlap.
                        const int x = cell_x + 8 + 4 * j + dx;
                        const int y = cell_y + 8 + 4 * i + dy;
                        mask[static_cast<std::size_t>(y) * kAtlasSize + static_cast<std::size_t>(x)] = 1;
                    }
                }
            }
        }
    }
    // The solid cell starts at texel 720 on both axes. The 128 glyphs fill only the upper eight
    // rows of cells, so nothing is overwritten.
    const int solid = 15 * kCell;  // cell 255
    for (int y = solid; y < kAtlas; ++y)
        for (int x = solid; x < kAtlas; ++x)
            mask[static_cast<std::size_t>(y) * kAtlasSize + static_cast<std::size_t>(x)] = 1;
    return mask;
}

// Two-pass chamfer distance to the nearest texel whose start value is 0.
void chamfer(std::vector<float>& d) {
    const auto at = [&d](int x, int y) -> float& {
        return d[static_cast<std::size_t>(y) * kAtlasSize + static_cast<std::size_t>(x)];
    };
    // This pass carries distances rightwards and downwards in place, reading only neighbours it
    // has already updated. The second pass carries them the other way, and without it texels above
    // or left of a zero would keep too large a value. Steps cost 1 or kDiagonal, so an offset of
    // (3, 2) gives 3.83 where the straight line is 3.61.
    for (int y = 0; y < kAtlas; ++y) {
        for (int x = 0; x < kAtlas; ++x) {
            float v = at(x, y);
            if (x > 0) v = std::min(v, at(x - 1, y) + 1.0f);
            if (y > 0) {
                v = std::min(v, at(x, y - 1) + 1.0f);
                if (x > 0) v = std::min(v, at(x - 1, y - 1) + kDiagonal);
                if (x + 1 < kAtlas) v = std::min(v, at(x + 1, y - 1) + kDiagonal);
            }
            at(x, y) = v;
        }
    }
    for (int y = kAtlas - 1; y >= 0; --y) {
        for (int x = kAtlas - 1; x >= 0; --x) {
            float v = at(x, y);
            if (x + 1 < kAtlas) v = std::min(v, at(x + 1, y) + 1.0f);
            if (y + 1 < kAtlas) {
                v = std::min(v, at(x, y + 1) + 1.0f);
                if (x + 1 < kAtlas) v = std::min(v, at(x + 1, y + 1) + kDiagonal);
                if (x > 0) v = std::min(v, at(x - 1, y + 1) + kDiagonal);
            }
            at(x, y) = v;
        }
    }
}

// The uv rectangle (left, top, right, bottom) of each code's glyph: the 32 x 32 centre of its cell.
struct GlyphUvs {
    std::array<glm::vec4, 128> uv{};
    GlyphUvs() {
        for (std::size_t c = 0; c < 128; ++c) {
            const float x = static_cast<float>((c % 16) * kAtlasCell);
            const float y = static_cast<float>((c / 16) * kAtlasCell);
            const float size = static_cast<float>(kAtlasSize);
            // Code 65 gets (56, 200, 88, 232) / 768. The margin is left out, so any part of the
            // distance ramp that falls there is cut off by the quad.
            uv[c] = {(x + 8.0f) / size, (y + 8.0f) / size, (x + 40.0f) / size, (y + 40.0f) / size};
        }
    }
};
// Filled during static initialisation, so draw_text must not be called from another file's static
// initialiser.
const GlyphUvs kGlyphUvs;

inline void set_vertex(Vertex2d& v, float x, float y, float u, float t, const glm::vec4& colour) {
    v.position[0] = x;
    v.position[1] = y;
    v.uv[0] = u;
    v.uv[1] = t;
    v.colour[0] = colour.r;
    v.colour[1] = colour.g;
    v.colour[2] = colour.b;
    v.colour[3] = colour.a;
}

// Six vertices of a clip-space quad (left, top, right, bottom) in the layer's corner order.
inline void write_quad(Vertex2d* out, glm::vec4 clip, glm::vec4 uv, const glm::vec4& colour) {
    // Two triangles share the diagonal from right-top to left-bottom, so those two corners are
    // written twice. The caller must provide room for six vertices.
    set_vertex(out[0], clip.x, clip.y, uv.x, uv.y, colour);
    set_vertex(out[1], clip.z, clip.y, uv.z, uv.y, colour);
    set_vertex(out[2], clip.x, clip.w, uv.x, uv.w, colour);
    set_vertex(out[3], clip.z, clip.y, uv.z, uv.y, colour);
    set_vertex(out[4], clip.z, clip.w, uv.z, uv.w, colour);
    set_vertex(out[5], clip.x, clip.w, uv.x, uv.w, colour);
}

}  // namespace

std::vector<std::uint8_t> build_text_atlas() {
    const std::vector<std::uint8_t> mask = glyph_mask();
    std::vector<float> inside(mask.size());
    std::vector<float> outside(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // Seeding clear texels with 0 makes this the distance from a set texel to the nearest
        // clear one; the other array is the reverse.
        inside[i] = mask[i] ? 1e9f : 0.0f;
        outside[i] = mask[i] ? 0.0f : 1e9f;
    }
    chamfer(inside);
    chamfer(outside);
    std::vector<std::uint8_t> atlas(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const float signed_distance = mask[i] ? inside[i] : -outside[i];
        // Maps -6..6 texels to 0..1 with the glyph edge at the middle. A set texel next to the
        // edge has distance 1 and stores 149, its clear neighbour has -1 and stores 106, and from
        // 6 texels on the values stay at 255 or 0.
        const float unit = std::clamp(signed_distance / kSpread, -1.0f, 1.0f) * 0.5f + 0.5f;
        atlas[i] = static_cast<std::uint8_t>(std::clamp(std::lround(unit * 255.0f), 0L, 255L));
    }
    return atlas;
}

TextLayer::TextLayer() { vertices_.reserve(4096); }

void TextLayer::reset(std::uint32_t width, std::uint32_t height) {
    // A side of 0 becomes 1, because the clip-space conversions divide by it.
    viewport_ = {static_cast<float>(std::max(width, 1u)), static_cast<float>(std::max(height, 1u))};
    vertices_.clear();
}

glm::vec2 TextLayer::to_clip(float x, float y) const {
    // In a 1920-wide viewport x = 480 gives -0.5. The y term is negated because pixels count
    // downwards and clip space upwards.
    return {2.0f * x / viewport_.x - 1.0f, 1.0f - 2.0f * y / viewport_.y};
}

void TextLayer::append(std::span<const Vertex2d> vertices) {
    // The cut may fall inside a quad or a triangle. As no append passes the cap, room() cannot
    // wrap below zero.
    const std::size_t count = std::min(vertices.size(), room());
    vertices_.insert(vertices_.end(), vertices.begin(),
                     vertices.begin() + static_cast<std::ptrdiff_t>(count));
}

void TextLayer::push_quad(float x0, float y0, float x1, float y1, glm::vec4 uv, glm::vec4 colour) {
    const glm::vec2 top_left = to_clip(x0, y0);
    const glm::vec2 bottom_right = to_clip(x1, y1);
    const glm::vec4 clip{top_left, bottom_right};
    if (room() >= 6) {
        write_quad(grow(vertices_, 6), clip, uv, colour);
        return;
    }
    // At the cap: the vertices that fit, as a draw-time cut would keep them.
    std::array<Vertex2d, 6> quad;
    write_quad(quad.data(), clip, uv, colour);
    append(quad);
}

void TextLayer::draw_rect(float x, float y, float width, float height, glm::vec4 colour) {
    // All four uv values are equal, so every corner samples texel 744, deep enough in the solid
    // cell to read 255.
    push_quad(x, y, x + width, y + height, glm::vec4(kSolidTexel), colour);
}

void TextLayer::draw_text(float x, float y, float scale, glm::vec4 colour, std::string_view text) {
    const float g = 8.0f * scale;
    // Both edges are computed once because the run stays on one line; a newline code does not move
    // it down.
    const float top = 1.0f - 2.0f * y / viewport_.y;
    const float bottom = 1.0f - 2.0f * (y + g) / viewport_.y;
    // Room for a glyph per byte (as far as the cap allows), given back at the end: one resize
    // instead of one per glyph.
    const std::size_t at = vertices_.size();
    // A code point takes at least one byte, so six vertices per byte is always enough. Resizing
    // before taking the pointers keeps them valid through the loop.
    vertices_.resize(at + std::min(6 * text.size(), room()));
    Vertex2d* out = vertices_.data() + at;
    Vertex2d* const end = vertices_.data() + vertices_.size();
    std::size_t pos = 0;
    float pen = x;
    // With a viewport 100 wide and 8-pixel glyphs from x = 88, glyphs start at 88 and 96, and the
    // run stops at 104. Glyphs left of the viewport are still queued.
    while (pos < text.size() && pen < viewport_.x && out != end) {
        const auto byte = static_cast<std::uint8_t>(text[pos]);
        char32_t c = byte;
        if (byte < 0x80) {
            ++pos;
        } else {
            // Advances pos itself, by a whole sequence; the loop relies on that to end.
            c = common::utf8_next(text, pos);
        }
        // Also keeps the index within the 128 entries of kGlyphUvs.
        if (c > 127) c = U'?';
        if (c != U' ') {
            const glm::vec4 clip{2.0f * pen / viewport_.x - 1.0f, top, 2.0f * (pen + g) / viewport_.x - 1.0f,
                                 bottom};
            const glm::vec4& uv = kGlyphUvs.uv[c];
            if (end - out >= 6) {
                write_quad(out, clip, uv, colour);
                out += 6;
            } else {
                // At the cap: the corners that fit, as a draw-time cut would keep them.
                std::array<Vertex2d, 6> quad;
                write_quad(quad.data(), clip, uv, colour);
                out = std::copy(quad.begin(), quad.begin() + (end - out), out);
            }
        }
        pen += g;
    }
    // Gives back what spaces, multi-byte sequences and an early stop left unused; otherwise those
    // unwritten vertices would be drawn.
    vertices_.resize(static_cast<std::size_t>(out - vertices_.data()));
}

TextRenderer TextRenderer::create(gpu::Device& device, const PipelineProgram& program,
                                  gpu::TextureFormat surface_format) {
    TextRenderer out;
    out.queue = device.queue();
    out.atlas = device.create_texture({.label = "text-atlas",
                                       .width = kAtlasSize,
                                       .height = kAtlasSize,
                                       .format = gpu::TextureFormat::R8Unorm,
                                       .usage = gpu::kTextureBinding | gpu::kTextureCopyDst});
    // One byte per texel, so a row takes exactly kAtlasSize bytes.
    out.queue->write_texture({out.atlas}, build_text_atlas(),
                             {.bytes_per_row = kAtlasSize, .rows_per_image = kAtlasSize},
                             {kAtlasSize, kAtlasSize, 1});
    out.atlas_view = out.atlas->create_view();
    out.sampler = device.create_sampler({.label = "text-sampler", .mipmap = gpu::FilterMode::Linear});
    out.bind_group =
        device.create_bind_group("text-bg", program.groups.at(0), {{0, out.atlas_view}, {1, out.sampler}});
    // The attribute offsets must match Vertex2d. Culling is off because write_quad's triangles run
    // clockwise with y up, which makes them back faces under Ccw.
    out.pipeline = build_pipeline(
        device, program,
        {.buffers = {{.stride = sizeof(Vertex2d),
                      .attributes = {{gpu::VertexFormat::Float32x2, 0, 0},
                                     {gpu::VertexFormat::Float32x2, 8, 1},
                                     {gpu::VertexFormat::Float32x4, 16, 2}}}},
         .target = {surface_format, kAlphaBlend},
         .primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None}});
    // Sized for the layer's cap, so it never has to grow.
    out.vertex_buffer = device.create_buffer({.label = "text-vbuf",
                                              .size = std::uint64_t{kMaxTextVertices} * sizeof(Vertex2d),
                                              .usage = gpu::kBufferVertex | gpu::kBufferCopyDst});
    return out;
}

void TextRenderer::draw(gpu::RenderPass& pass) const {
    const auto& vertices = layer.vertices();
    const std::size_t count = std::min(vertices.size(), kMaxTextVertices);
    if (count == 0) return;
    // Each call writes from offset 0, so the buffer holds one list at a time.
    queue->write_buffer(*vertex_buffer, 0,
                        {reinterpret_cast<const std::uint8_t*>(vertices.data()), count * sizeof(Vertex2d)});
    pass.set_pipeline(pipeline.pipeline);
    pass.set_bind_group(0, bind_group);
    pass.set_vertex_buffer(0, vertex_buffer);
    pass.draw(static_cast<std::uint32_t>(count));
}

}  // namespace kr::renderer
