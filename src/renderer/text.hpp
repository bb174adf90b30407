#pragma once
// The 2-D layer: every text and filled rectangle of the HUD, the menu, the console and the
// overlays, drawn in queue order over the tone-mapped image by the frame's last pass. Glyphs
// come from a signed-distance atlas built at start-up from a built-in 8 x 8 font; rectangles
// sample its solid cell, so one pipeline, one buffer and one draw serve the whole layer.
//
// TextLayer is the CPU half (vertex list, viewport, text and rectangle appends) and needs no
// GPU, so layouts can be tested into it directly. TextRenderer owns one and draws it.
//
//   renderer.reset_2d_layer();                       // once a frame, before any 2-D element
//   renderer.text.draw_text(8, 8, 2, {1, 1, 1, 1}, "FRAGS 3");
//   renderer.draw_rect(0, 0, 64, 4, {1, 0, 0, 0.5f});
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "gpu/gpu.hpp"
#include "renderer/effect_part.hpp"
#include "renderer/programs.hpp"

namespace kr::renderer {

// One vertex of the 2-D layer: clip-space position, atlas uv, RGBA colour.
struct Vertex2d {
    float position[2];
    float uv[2];
    float colour[4];
};
static_assert(sizeof(Vertex2d) == 32);
static_assert(offsetof(Vertex2d, uv) == 8);
static_assert(offsetof(Vertex2d, colour) == 16);

// The atlas: a 16 x 16 grid of 48-texel cells, glyph k's 8 x 8 bitmap scaled x4 into the
// 32 x 32 centre of cell k; cell 255 is solid.
inline constexpr std::uint32_t kAtlasSize = 768;
inline constexpr std::uint32_t kAtlasCell = 48;
// The middle of the solid cell: what rectangles sample.
inline constexpr float kSolidTexel = 0.96875f;
// The most vertices one frame's layer holds (an 8 MiB "text-vbuf"): a full console at
// 3840 x 2160, the HUD and the menu stay well under it.
inline constexpr std::size_t kMaxTextVertices = 262144;

// The built-in font: 128 glyphs of 8 rows, row 0 at the top, bit j of a row = column j from the
// left. Codes 0-32 and 127 are blank.
extern const std::array<std::array<std::uint8_t, 8>, 128> kFont8x8;

// The "text-atlas" texels (kAtlasSize² bytes, row 0 at the top).
std::vector<std::uint8_t> build_text_atlas();

// The 2-D layer's CPU half: the vertex list and the viewport that turns pixels (origin at the
// top-left, y down) into clip space. Every append stops at kMaxTextVertices.
class TextLayer {
public:
    TextLayer();

    // The frame's 2-D reset: viewport = the surface size (each side at least 1), list emptied.
    void reset(std::uint32_t width, std::uint32_t height);

    // Glyph quads of 8·scale pixels, top-left at (x, y), advancing 8·scale each. Text that is not
    // valid UTF-8 decodes as U+FFFD; code points above 127 draw as '?'; a space only advances;
    // control codes draw their blank cell. The run stops at the viewport's right edge: a glyph
    // starting at or past it is not queued (one partly inside keeps its whole quad).
    void draw_text(float x, float y, float scale, glm::vec4 colour, std::string_view text);
    // One filled rectangle sampling the solid cell.
    void draw_rect(float x, float y, float width, float height, glm::vec4 colour);
    // The quad from (x0, y0) to (x1, y1) in pixels with the uv rectangle (u0, v0)-(u1, v1), as
    // six vertices: (left, top), (right, top), (left, bottom), (right, top), (right, bottom),
    // (left, bottom).
    void push_quad(float x0, float y0, float x1, float y1, glm::vec4 uv, glm::vec4 colour);
    // Appends vertices made elsewhere, as far as the cap allows.
    void append(std::span<const Vertex2d> vertices);

    // Pixels to clip space with the viewport.
    glm::vec2 to_clip(float x, float y) const;

    const VertexList<Vertex2d>& vertices() const { return vertices_; }
    glm::vec2 viewport() const { return viewport_; }
    std::size_t room() const { return kMaxTextVertices - vertices_.size(); }

private:
    VertexList<Vertex2d> vertices_;
    glm::vec2 viewport_{1.0f, 1.0f};
};

// The GPU half: atlas, pipeline and the fixed vertex buffer, drawn in the "hud-pass".
class TextRenderer {
public:
    // The atlas, "text-sampler", "text-bg", "text-pipeline" into the surface format, and
    // "text-vbuf". `program` is the "text-pipeline" entry of the program table.
    static TextRenderer create(gpu::Device& device, const PipelineProgram& program,
                               gpu::TextureFormat surface_format);

    void draw_text(float x, float y, float scale, glm::vec4 colour, std::string_view text) {
        layer.draw_text(x, y, scale, colour, text);
    }
    // Writes the list into "text-vbuf" and draws it in one call (nothing for an empty list).
    void draw(gpu::RenderPass& pass) const;

    TextLayer layer;
    std::shared_ptr<gpu::Queue> queue;
    BuiltPipeline pipeline;
    std::shared_ptr<gpu::Texture> atlas;  // "text-atlas", R8Unorm
    std::shared_ptr<gpu::TextureView> atlas_view;
    std::shared_ptr<gpu::Sampler> sampler;       // "text-sampler"
    std::shared_ptr<gpu::BindGroup> bind_group;  // "text-bg"
    std::shared_ptr<gpu::Buffer> vertex_buffer;  // "text-vbuf"
};

}  // namespace kr::renderer
