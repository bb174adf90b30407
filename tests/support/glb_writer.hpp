#pragma once
// Builds GLB files (binary glTF 2.0) in memory for model tests and benchmarks: a JSON document
// edited freely through doc(), plus helpers that append data to the BIN chunk with the buffer
// views and accessors over it. Buffer 0 is the BIN chunk.
//
//   GlbWriter glb;
//   const float triangle[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
//   const int positions = glb.add_floats(triangle, "VEC3");
//   const int mesh = glb.push("meshes", {{"primitives", {{{"attributes", {{"POSITION", positions}}}}}}});
//   glb.push("nodes", {{"mesh", mesh}});
//   auto bytes = glb.bytes();
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kr::testsupport {

inline constexpr int kGlUnsignedByte = 5121;
inline constexpr int kGlUnsignedShort = 5123;
inline constexpr int kGlUnsignedInt = 5125;
inline constexpr int kGlFloat = 5126;

class GlbWriter {
public:
    GlbWriter();

    nlohmann::json& doc() { return doc_; }
    // Appends `value` to the top-level array `array` (created when missing); gives its index.
    int push(const char* array, nlohmann::json value);

    // Appends bytes to the BIN chunk (4-byte aligned) and a buffer view over them.
    int add_view(std::span<const std::uint8_t> bytes, std::size_t stride = 0);
    int add_accessor(int view, int component_type, const std::string& type, std::size_t count,
                     std::size_t byte_offset = 0);
    // A tightly packed float accessor of `type` ("SCALAR", "VEC2", "VEC3", ...) over the values.
    int add_floats(std::span<const float> values, const std::string& type);
    // An index accessor of unsigned bytes, shorts or ints.
    int add_indices(std::span<const std::uint32_t> values, int component_type = kGlUnsignedInt);
    // An image over a buffer view; gives the image index.
    int add_image(std::span<const std::uint8_t> bytes, const std::string& mime_type);
    // A texture whose source is `image`; gives the texture index.
    int add_texture(int image) { return push("textures", {{"source", image}}); }

    // The GLB file: header, JSON chunk, and the BIN chunk when there is data.
    std::vector<std::uint8_t> bytes() const;

private:
    nlohmann::json doc_;
    std::vector<std::uint8_t> bin_;
};

// A prop for loader tests and benchmarks: `vertices` points (at least 3, one triangle per
// three) on a grid of `spacing` in the z = 0 plane from the origin, normals +z, and `lights`
// point lights, one node each.
struct PropGlbSpec {
    std::size_t vertices = 3;
    float spacing = 1.0f;
    int lights = 0;
};
std::vector<std::uint8_t> prop_glb(const PropGlbSpec& spec = {});

// A box for drawing tests, centred on the origin: four vertices a face with its face normal and
// the uv square, wound counter-clockwise seen from outside; normals and texture coordinates
// optional, one node (with an optional scale) and one material.
struct GlbBoxSpec {
    float half_side = 1.0f;
    bool normals = true;
    bool uvs = true;
    std::optional<std::array<float, 3>> node_scale{};
    std::array<float, 4> base_color{1.0f, 1.0f, 1.0f, 1.0f};
    float metallic = 0.0f;
    float roughness = 1.0f;
};
std::vector<std::uint8_t> glb_box(const GlbBoxSpec& spec = {});

// A GLB container around arbitrary JSON text and BIN bytes (no BIN chunk when `bin` is empty).
std::vector<std::uint8_t> glb_container(std::string_view json, std::span<const std::uint8_t> bin);

}  // namespace kr::testsupport
