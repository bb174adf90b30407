/*
 * Collects binary data in one growing byte buffer and describes it in a JSON document, then joins
 * the two into a GLB. Data passes from add_floats, add_indices or add_image through add_view,
 * which places the bytes, and push, which returns the index that later JSON entries refer to. The
 * buffer's real length is known only at the end, so bytes() fills it in on a copy and passes the
 * result to glb_container. The two model builders are clients of the same calls, working from
 * referenced entries up to the scene.
 */
#include "support/glb_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kr::testsupport {

namespace {

// Emits the low byte first, so the result is little-endian on any host, as GLB requires: 12
// becomes 0C 00 00 00.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Counts the numbers in one element, which turns a flat value count into an accessor count. Names
// outside this list throw.
std::size_t components_of(const std::string& type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    if (type == "MAT4") return 16;
    throw std::invalid_argument("unknown accessor type " + type);
}

}  // namespace

GlbWriter::GlbWriter() : doc_({{"asset", {{"version", "2.0"}}}}) {}

int GlbWriter::push(const char* array, nlohmann::json value) {
    nlohmann::json& list = doc_[array];
    // Looking up a missing key creates a null entry, which becomes an empty array here. A value of
    // any other kind under that key is replaced too.
    if (!list.is_array()) list = nlohmann::json::array();
    list.push_back(std::move(value));
    return static_cast<int>(list.size() - 1);
}

int GlbWriter::add_view(std::span<const std::uint8_t> bytes, std::size_t stride) {
    // The first view creates buffer 0 with a placeholder length, which bytes() overwrites once all
    // data is in.
    if (!doc_.contains("buffers")) push("buffers", {{"byteLength", 0}});
    while (bin_.size() % 4 != 0) bin_.push_back(0);
    // The offset is read after the padding and before the insert: with 5 bytes present, the new
    // view starts at 8. The padding belongs to no view.
    nlohmann::json view = {{"buffer", 0}, {"byteOffset", bin_.size()}, {"byteLength", bytes.size()}};
    if (stride != 0) view["byteStride"] = stride;
    bin_.insert(bin_.end(), bytes.begin(), bytes.end());
    return push("bufferViews", std::move(view));
}

int GlbWriter::add_accessor(int view, int component_type, const std::string& type, std::size_t count,
                            std::size_t byte_offset) {
    nlohmann::json accessor = {{"componentType", component_type}, {"type", type}, {"count", count}};
    // A negative view leaves bufferView out, which glTF reads as an accessor without stored data.
    if (view >= 0) accessor["bufferView"] = view;
    if (byte_offset != 0) accessor["byteOffset"] = byte_offset;
    return push("accessors", std::move(accessor));
}

int GlbWriter::add_floats(std::span<const float> values, const std::string& type) {
    // Runs before anything is appended, so an unknown type throws with the document and the buffer
    // unchanged.
    const std::size_t components = components_of(type);
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    // The count is in elements, not floats: 9 values as VEC3 give 3.
    return add_accessor(add_view(bytes), kGlFloat, type, values.size() / components);
}

int GlbWriter::add_indices(std::span<const std::uint32_t> values, int component_type) {
    std::vector<std::uint8_t> bytes;
    // Values are cut to this many low bytes, so the caller must choose a type wide enough for the
    // largest index; 300 as an unsigned byte would be stored as 44.
    const int size = component_type == kGlUnsignedByte ? 1 : component_type == kGlUnsignedShort ? 2 : 4;
    for (std::uint32_t value : values) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return add_accessor(add_view(bytes), component_type, "SCALAR", values.size());
}

int GlbWriter::add_image(std::span<const std::uint8_t> bytes, const std::string& mime_type) {
    return push("images", {{"bufferView", add_view(bytes)}, {"mimeType", mime_type}});
}

std::vector<std::uint8_t> GlbWriter::bytes() const {
    nlohmann::json doc = doc_;
    // The length excludes the padding added below, since glTF lets the BIN chunk run up to 3 bytes
    // past it. Working on copies leaves the writer usable for further additions.
    if (!bin_.empty()) doc["buffers"][0]["byteLength"] = bin_.size();
    std::vector<std::uint8_t> bin = bin_;
    while (bin.size() % 4 != 0) bin.push_back(0);
    return glb_container(doc.dump(), bin);
}

std::vector<std::uint8_t> prop_glb(const PropGlbSpec& spec) {
    GlbWriter glb;
    const std::size_t count = std::max<std::size_t>(spec.vertices, 3);
    // Points per grid row, the square root rounded down: 10 points give rows of 3, and point 7
    // lands at column 1, row 2.
    const std::size_t row = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(double(count))));
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    for (std::size_t i = 0; i < count; ++i) {
        positions.insert(positions.end(),
                         {float(i % row) * spec.spacing, float(i / row) * spec.spacing, 0.0f});
        normals.insert(normals.end(), {0.0f, 0.0f, 1.0f});
    }
    // Stops before an incomplete triple. With 10 points the triangles start at 0, 3 and 6, and
    // point 9 is in none.
    for (std::uint32_t i = 0; i + 2 < count; i += 3) indices.insert(indices.end(), {i, i + 1, i + 2});
    nlohmann::json primitive = {
        {"attributes",
         {{"POSITION", glb.add_floats(positions, "VEC3")}, {"NORMAL", glb.add_floats(normals, "VEC3")}}},
        {"indices", glb.add_indices(indices)}};
    glb.push("meshes", {{"primitives", nlohmann::json::array({primitive})}});
    std::vector<int> nodes{glb.push("nodes", {{"mesh", 0}})};
    for (int i = 0; i < spec.lights; ++i) {
        // The nested lookups create the extension on the first light, so a prop with no lights has
        // no such entry. Light i sits at array index i, the number its node refers to.
        glb.doc()["extensions"]["KHR_lights_punctual"]["lights"].push_back(
            {{"type", "point"}, {"color", {1.0, 0.5, 0.25}}, {"intensity", 10.0 + i}});
        nodes.push_back(glb.push("nodes", {{"translation", {double(i), 0.0, 1.0}},
                                           {"extensions", {{"KHR_lights_punctual", {{"light", i}}}}}}));
    }
    glb.push("scenes", {{"nodes", nodes}});
    return glb.bytes();
}

std::vector<std::uint8_t> glb_container(std::string_view json, std::span<const std::uint8_t> bin) {
    std::string text(json);
    while (text.size() % 4 != 0) text.push_back(' ');
    // The file header takes 12 bytes and each chunk header 8, so "{}" padded to 4 bytes with no
    // BIN data gives 24. `bin` is written as passed, so its size must already be a multiple of 4.
    const std::size_t total = 12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin.size());
    std::vector<std::uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), {'g', 'l', 'T', 'F'});
    append_u32(out, 2);
    append_u32(out, static_cast<std::uint32_t>(total));
    append_u32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), text.begin(), text.end());
    if (!bin.empty()) {
        append_u32(out, static_cast<std::uint32_t>(bin.size()));
        out.insert(out.end(), {'B', 'I', 'N', 0});
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

std::vector<std::uint8_t> glb_box(const GlbBoxSpec& spec) {
    std::vector<float> positions, normals, uvs;
    std::vector<std::uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis) {
        for (const float sign : {1.0f, -1.0f}) {
            // (u, v, n) right-handed, so the corners below turn counter-clockwise seen from n.
            std::array<float, 3> n{}, u{}, v{};
            n[axis] = sign;
            u[(axis + (sign > 0 ? 1 : 2)) % 3] = 1.0f;
            v[(axis + (sign > 0 ? 2 : 1)) % 3] = 1.0f;
            // Corners are not shared between faces because each face needs its own normal, which
            // makes 24 vertices and 36 indices in all.
            const auto first = static_cast<std::uint32_t>(positions.size() / 3);
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& [a, b] : corners) {
                for (int i = 0; i < 3; ++i)
                    positions.push_back(spec.half_side * (n[i] + a * u[i] + b * v[i]));
                normals.insert(normals.end(), n.begin(), n.end());
                // Maps -1..1 to 0..1, so corner (1, -1) gets (1, 0).
                uvs.insert(uvs.end(), {(a + 1) / 2, (b + 1) / 2});
            }
            indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        }
    }
    GlbWriter glb;
    nlohmann::json attributes = {{"POSITION", glb.add_floats(positions, "VEC3")}};
    // Switching an attribute off keeps its data out of the BIN chunk as well as out of the mesh.
    if (spec.normals) attributes["NORMAL"] = glb.add_floats(normals, "VEC3");
    if (spec.uvs) attributes["TEXCOORD_0"] = glb.add_floats(uvs, "VEC2");
    const int material = glb.push("materials", {{"pbrMetallicRoughness",
                                                 {{"baseColorFactor", spec.base_color},
                                                  {"metallicFactor", spec.metallic},
                                                  {"roughnessFactor", spec.roughness}}}});
    const int mesh = glb.push(
        "meshes",
        {{"primitives",
          {{{"attributes", attributes}, {"indices", glb.add_indices(indices)}, {"material", material}}}}});
    nlohmann::json node = {{"mesh", mesh}};
    if (spec.node_scale) node["scale"] = *spec.node_scale;
    const int root = glb.push("nodes", node);
    glb.push("scenes", {{"nodes", {root}}});
    glb.doc()["scene"] = 0;
    return glb.bytes();
}

}  // namespace kr::testsupport
