/*
 * Builds a cube face by face in plain arrays, then hands them to a GlbWriter and returns its
 * finished bytes. Accessors go in before the mesh because the mesh names them by index; in the
 * same way the mesh names the material, the node names the mesh and the scene names the node.
 */
#include "support/glb_models.hpp"

#include "support/glb_writer.hpp"

namespace kr::testsupport {

std::vector<std::uint8_t> glb_box(const GlbBoxSpec& spec) {
    std::vector<float> positions, normals, uvs;
    std::vector<std::uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis) {
        for (const float sign : {1.0f, -1.0f}) {
            // (u, v, n) right-handed, so the corners below turn counter-clockwise seen from n.
            std::array<float, 3> n{}, u{}, v{};
            n[axis] = sign;
            // For axis 0 and sign +1, n is +x, u is +y and v is +z. For sign -1, u and v trade
            // places, so u x v still points along n.
            u[(axis + (sign > 0 ? 1 : 2)) % 3] = 1.0f;
            v[(axis + (sign > 0 ? 2 : 1)) % 3] = 1.0f;
            const auto first = static_cast<std::uint32_t>(positions.size() / 3);
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& [a, b] : corners) {
                for (int i = 0; i < 3; ++i)
                    positions.push_back(spec.half_side * (n[i] + a * u[i] + b * v[i]));
                normals.insert(normals.end(), n.begin(), n.end());
                uvs.insert(uvs.end(), {(a + 1) / 2, (b + 1) / 2});
            }
            // Both triangles follow the corner order, so the second face, with first = 4, adds 4,
            // 5, 6 and 4, 6, 7.
            indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
        }
    }
    GlbWriter glb;
    nlohmann::json attributes = {{"POSITION", glb.add_floats(positions, "VEC3")}};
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
