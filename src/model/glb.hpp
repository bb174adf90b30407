#pragma once
// Reads GLB files (binary glTF 2.0) into one flat, model-space triangle list: every placement
// of every mesh of the scene baked in, the material images the prop renderer needs decoded to
// RGBA8, the material factors, the bounds and the KHR_lights_punctual lights.
//
//   KR_TRY(auto model, load_glb(bytes));   // Result<GlbModel, GlbError>
//
// No axis, unit or winding change is applied. Nothing is read from disk on behalf of a file:
// external buffers and image URIs fail the load.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "common/result.hpp"
#include "image/image.hpp"

namespace kr::model {

// The prop renderer's vertex (stride 48); the padding words are always zero.
struct GlbVertex {
    float position[3];
    float pad0;
    float normal[3];
    float pad1;
    float uv[2];
    std::uint8_t color[4];  // R, G, B, A
    std::uint32_t pad2;
};
static_assert(sizeof(GlbVertex) == 48);
static_assert(offsetof(GlbVertex, position) == 0);
static_assert(offsetof(GlbVertex, normal) == 16);
static_assert(offsetof(GlbVertex, uv) == 32);
static_assert(offsetof(GlbVertex, color) == 40);

enum class GlbLightKind : std::uint8_t { Point = 0, Directional = 1, Spot = 2 };

// One node's KHR_lights_punctual light; direction, cone angles and name are not kept.
struct GlbLight {
    glm::vec3 position{0.0f};  // the node's world translation
    glm::vec3 color{1.0f};
    float intensity = 1.0f;
    float range = 0.0f;  // 0 when the file gives none
    GlbLightKind kind = GlbLightKind::Point;
};

struct GlbModel {
    std::vector<GlbVertex> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle, into `vertices`
    std::vector<GlbLight> lights;
    std::optional<image::DecodedImage> base_color_image;
    std::optional<image::DecodedImage> normal_image;
    std::optional<image::DecodedImage> metallic_roughness_image;
    // Always (1, 1, 1, 1): the materials' own factors are in the vertex colours.
    std::array<float, 4> base_color_factor{1.0f, 1.0f, 1.0f, 1.0f};
    glm::vec3 bounds_min{0.0f};
    glm::vec3 bounds_max{0.0f};
    // Those of the material of the last primitive read.
    float metallic_factor = 1.0f;
    float roughness_factor = 1.0f;
};

// Hostile files cannot make a model bigger than this.
inline constexpr std::uint64_t kMaxGlbVertices = std::uint64_t{1} << 24;
inline constexpr std::uint64_t kMaxGlbIndices = kMaxGlbVertices * 4;
inline constexpr std::uint64_t kMaxGlbLights = 65536;

class GlbError {
public:
    enum class Kind : std::uint8_t { Gltf, NoMesh, NoPositions, Other };

    // Outcome needs a default; the reader never returns it.
    GlbError() = default;

    // The glTF reader's own description.
    static GlbError gltf(std::string text) { return {Kind::Gltf, std::move(text)}; }
    static GlbError no_mesh() { return {Kind::NoMesh, {}}; }
    static GlbError no_positions() { return {Kind::NoPositions, {}}; }
    static GlbError other(std::string text) { return {Kind::Other, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // "gltf: {}", "glb: aucun mesh trouvé", "glb: primitive sans positions" or "glb: {}".
    std::string message() const;

    bool operator==(const GlbError&) const = default;

private:
    GlbError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::Other;
    std::string text_;
};

// The whole load; no partial model is returned, and nothing is logged on failure.
// A caller's fixed transform M (`pre_transform`) is applied while baking, to vertices still in
// cache: positions become M x (p, 1) after their node transforms, normals M's inverse transpose
// times theirs, normalised, or (0, 0, 0) when the reciprocal of the length is not a finite
// positive number (so a singular M gives none); the bounds stay those before M.
Result<GlbModel, GlbError> load_glb(std::span<const std::uint8_t> data,
                                    const std::optional<glm::mat4>& pre_transform = std::nullopt);

}  // namespace kr::model
