/*
 * Builds small GLB byte streams in memory, hands them to load_glb and compares the returned model,
 * error or log lines with values worked out by hand. A case usually starts from a unit triangle
 * whose helper adds the accessors to a GlbWriter and returns the JSON that refers to them; meshes,
 * nodes and scenes are then pushed and named by index, so the order of the pushes matters.
 * Successful loads go through load_ok, while failure cases call load_glb directly and check kind
 * and message. Tests of logging must create their LogCapture before loading. The last test takes
 * its bytes from a corpus file instead of a writer.
 */
#include "model/glb.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/glb_writer.hpp"
#include "support/image_writer.hpp"
#include "support/log_capture.hpp"

namespace kr::model {
namespace {

using common::LogLevel;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::GlbWriter;
using testsupport::kGlFloat;
using testsupport::kGlUnsignedByte;
using testsupport::kGlUnsignedShort;
using testsupport::LogCapture;

// One corner at the origin and unit legs along x and y, so a baked position shows directly which
// translation, scale or turn was applied to it.
constexpr float kTriangle[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
constexpr float kUpNormals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
// Chosen to equal the x and y of each corner, so vertex 1 carries u = 1 and vertex 2 carries v =
// 1.
constexpr float kTriangleUv[] = {0, 0, 1, 0, 0, 1};
constexpr std::uint32_t kTriangleIndices[] = {0, 1, 2};

// Selects the optional parts of the test primitive. A part switched off leaves its key out of the
// JSON, which is how tests reach the loader's fallbacks for normals, texture coordinates and
// indices.
struct TriangleParts {
    bool normals = true;
    bool uvs = true;
    bool indices = true;
    // A negative value means no material key at all, so the primitive falls back to the default
    // material; 0 is a valid material index.
    int material = -1;
};

// One primitive over the unit triangle in the z = 0 plane.
json triangle_primitive(GlbWriter& glb, TriangleParts parts = {}) {
    // POSITION is added unconditionally. Each call appends fresh accessors to the writer, so two
    // primitives made by this helper share no data.
    json attributes = {{"POSITION", glb.add_floats(kTriangle, "VEC3")}};
    if (parts.normals) attributes["NORMAL"] = glb.add_floats(kUpNormals, "VEC3");
    if (parts.uvs) attributes["TEXCOORD_0"] = glb.add_floats(kTriangleUv, "VEC2");
    json primitive = {{"attributes", attributes}};
    if (parts.indices) primitive["indices"] = glb.add_indices(kTriangleIndices);
    if (parts.material >= 0) primitive["material"] = parts.material;
    return primitive;
}

// Returns what push gives for the new mesh, which callers use as the index in a node's "mesh" key.
int triangle_mesh(GlbWriter& glb, TriangleParts parts = {}) {
    return glb.push("meshes", {{"primitives", json::array({triangle_primitive(glb, parts)})}});
}

glm::vec3 position_of(const GlbVertex& v) { return {v.position[0], v.position[1], v.position[2]}; }
glm::vec3 normal_of(const GlbVertex& v) { return {v.normal[0], v.normal[1], v.normal[2]}; }

// Lists positions in vertex order, so comparisons also pin the order in which placements are
// baked, not just the set of points.
std::vector<glm::vec3> positions(const GlbModel& model) {
    std::vector<glm::vec3> out;
    for (const auto& v : model.vertices) out.push_back(position_of(v));
    return out;
}

// Loads bytes that are meant to be valid. A failure is recorded with the loader's message through
// EXPECT_TRUE, because ASSERT macros cannot be used in a function that returns a value; the empty
// model returned then lets the caller carry on, so callers check sizes before indexing.
GlbModel load_ok(const std::vector<std::uint8_t>& bytes) {
    auto model = load_glb(bytes);
    EXPECT_TRUE(model) << (model ? "" : model.error().message());
    return model ? std::move(model).value() : GlbModel{};
}

// Inputs without the glTF magic must fail with kind Other and an exact text, not with a Gltf
// error. The message lists the leading bytes that exist, up to four: none for an empty input, two
// for a two-byte one.
TEST(LoadGlb, NonGlbInputsFailWithTheirTexts) {
    std::string pointer =
        "version https://git-lfs.github.com/spec/v1\n"
        "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
        "size 243269632\n";
    // The two pointer cases open with the same text and differ in size: at 130 bytes the input
    // gets the Git LFS hint, while at 1024 bytes it gets the generic wrong-magic message with 118,
    // 101, 114, 115, the letters "vers".
    pointer.resize(130, '\n');
    std::string padded = pointer;
    padded.resize(1024, ' ');
    const auto png = testsupport::write_png(2, 2, testsupport::test_pattern(2, 2));
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        std::string message;
    };
    const Case cases[] = {
        {"lfs pointer", bytes(pointer),
         "glb: Fichier GLB est un pointer Git LFS non résolu — lance `git lfs pull` à la racine du repo pour "
         "télécharger les vrais binaires (~232 MB)"},
        {"padded pointer", bytes(padded),
         "glb: Fichier non-GLB (magic = [118, 101, 114, 115] au lieu de \"glTF\")"},
        {"png", png, "glb: Fichier non-GLB (magic = [137, 80, 78, 71] au lieu de \"glTF\")"},
        {"two bytes", {1, 2}, "glb: Fichier non-GLB (magic = [1, 2] au lieu de \"glTF\")"},
        {"empty", {}, "glb: Fichier non-GLB (magic = [] au lieu de \"glTF\")"},
    };
    for (const auto& c : cases) {
        auto model = load_glb(c.data);
        ASSERT_FALSE(model) << c.what;
        EXPECT_EQ(model.error().kind(), GlbError::Kind::Other) << c.what;
        EXPECT_EQ(model.error().message(), c.message) << c.what;
    }
}

// Two nodes share a mesh (one TRS, one matrix) and a translated node's child carries a light.
TEST(LoadGlb, BakesSharedMeshesFactorsImagesAndLights) {
    GlbWriter glb;
    // A 3 by 2 image has unequal sides, so swapped width and height would show in the comparison
    // below.
    const auto pixels = testsupport::test_pattern(3, 2);
    const int texture = glb.add_texture(glb.add_image(testsupport::write_png(3, 2, pixels), "image/png"));
    // The factors 1.5 and -1.0 lie outside 0 to 1 on purpose, to show that colours are clamped
    // before they become bytes.
    const int material = glb.push("materials", {{"pbrMetallicRoughness",
                                                 {{"baseColorFactor", {1.5, 0.5, -1.0, 1.0}},
                                                  {"metallicFactor", 0.25},
                                                  {"roughnessFactor", 0.75},
                                                  {"baseColorTexture", {{"index", texture}}}}}});
    const int mesh = triangle_mesh(glb, {.material = material});
    // x, y, z, w: half a turn about z.
    glb.push("nodes",
             {{"mesh", mesh}, {"translation", {10, 0, 0}}, {"rotation", {0, 0, 1, 0}}, {"scale", {2, 2, 2}}});
    // glTF matrices are stored column by column, so the last four numbers are the translation:
    // this node moves the mesh by 5 along z.
    glb.push("nodes", {{"mesh", mesh}, {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1}}});
    // Child 3 is the light node pushed next. Node indices follow push order, so inserting a node
    // earlier would silently redirect this link and the scene's root list.
    glb.push("nodes", {{"translation", {0, 3, 0}}, {"children", {3}}});
    glb.push("nodes",
             {{"translation", {1, 0, 0}}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}});
    glb.doc()["extensions"]["KHR_lights_punctual"]["lights"] =
        json::array({{{"type", "point"}, {"color", {1.0, 0.5, 0.25}}, {"intensity", 40.0}, {"range", 12.0}}});
    glb.push("scenes", {{"nodes", {0, 1, 2}}});

    // The capture must exist before the load, since the log lines are compared at the end of the
    // test.
    LogCapture logs;
    const GlbModel model = load_ok(glb.bytes());
    // Scale is applied first, then rotation, then translation. Corner (1, 0, 0) becomes (2, 0, 0),
    // is turned to (-2, 0, 0) and lands on (8, 0, 0); corner (0, 1, 0) ends on (10, -2, 0). The
    // second placement is only shifted to z = 5.
    EXPECT_THAT(positions(model),
                ::testing::ElementsAre(glm::vec3(10, 0, 0), glm::vec3(8, 0, 0), glm::vec3(10, -2, 0),
                                       glm::vec3(0, 0, 5), glm::vec3(1, 0, 5), glm::vec3(0, 1, 5)));
    // The second placement has its own vertices, so its indices are shifted by the 3 vertices
    // already stored.
    EXPECT_THAT(model.indices, ::testing::ElementsAre(0, 1, 2, 3, 4, 5));
    for (const auto& v : model.vertices) {
        EXPECT_EQ(normal_of(v), glm::vec3(0, 0, 1));
        // 1.5 clamps to 255 and -1.0 to 0. The half factor gives 0.5 x 255 = 127.5, which is cut
        // to 127 rather than rounded to 128.
        EXPECT_THAT(v.color, ::testing::ElementsAre(255, 127, 0, 255));
        EXPECT_EQ(v.pad0, 0.0f);
        EXPECT_EQ(v.pad2, 0u);
    }
    EXPECT_EQ(model.vertices[4].uv[0], 1.0f);
    // The bounds span both placements: y = -2 comes from the turned one, y = 1 and z = 5 from the
    // one placed by a matrix.
    EXPECT_EQ(model.bounds_min, glm::vec3(0, -2, 0));
    EXPECT_EQ(model.bounds_max, glm::vec3(10, 1, 5));
    EXPECT_EQ(model.metallic_factor, 0.25f);
    EXPECT_EQ(model.roughness_factor, 0.75f);
    EXPECT_THAT(model.base_color_factor, ::testing::ElementsAre(1, 1, 1, 1));
    ASSERT_TRUE(model.base_color_image);
    EXPECT_EQ(*model.base_color_image, (image::DecodedImage{3, 2, pixels}));
    EXPECT_FALSE(model.normal_image);
    ASSERT_EQ(model.lights.size(), 1u);
    // The parent's (0, 3, 0) and the node's own (1, 0, 0) add up, so the light's position is in
    // model space and not relative to its parent.
    EXPECT_EQ(model.lights[0].position, glm::vec3(1, 3, 0));
    EXPECT_EQ(model.lights[0].color, glm::vec3(1.0f, 0.5f, 0.25f));
    EXPECT_EQ(model.lights[0].intensity, 40.0f);
    EXPECT_EQ(model.lights[0].range, 12.0f);
    EXPECT_EQ(model.lights[0].kind, GlbLightKind::Point);

    // Vertices and indices are counted per placement, giving 6 of each, but the primitive count
    // stays 1 because the shared mesh has one primitive however often it is placed.
    EXPECT_THAT(logs.texts("kr_model::glb"),
                ::testing::ElementsAre("glb: 6 verts / 6 indices / 1 primitives, baseColor texture PRESENT",
                                       "glb bounds : min [0.0, -2.0, 0.0] max [10.0, 1.0, 5.0]",
                                       "glb: 1 lights extraites (KHR_lights_punctual)"));
}

// Shows how the placed meshes are picked: the scene named by the "scene" key if there is one,
// otherwise the first in the list, otherwise every mesh untransformed.
TEST(LoadGlb, TheSceneChoosesWhichMeshesArePlaced) {
    struct Case {
        const char* what;
        json scenes;  // null for none
        json scene;   // the default scene index, or null
        std::vector<glm::vec3> want;
    };
    // Expected corners for an untransformed triangle and for node 1, which shifts its mesh by 7
    // along z; node 0's shift of 5 along x is spelled out in the default-scene case.
    const std::vector<glm::vec3> first = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<glm::vec3> second_moved = {{0, 0, 7}, {1, 0, 7}, {0, 1, 7}};
    const Case cases[] = {
        // Without scenes every mesh is placed once and node transforms are ignored.
        {"no scene", nullptr, nullptr, {first[0], first[1], first[2], first[0], first[1], first[2]}},
        {"first scene", json::array({{{"nodes", {1}}}, {{"nodes", {0}}}}), nullptr, second_moved},
        {"default scene",
         json::array({{{"nodes", {1}}}, {{"nodes", {0}}}}),
         1,
         {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}},
    };
    for (const auto& c : cases) {
        GlbWriter glb;
        const int mesh0 = triangle_mesh(glb);
        const int mesh1 = triangle_mesh(glb);
        glb.push("nodes", {{"mesh", mesh0}, {"translation", {5, 0, 0}}});
        glb.push("nodes", {{"mesh", mesh1}, {"translation", {0, 0, 7}}});
        // A null leaves the key out of the document altogether, which is different from writing an
        // explicit null into it.
        if (!c.scenes.is_null()) glb.doc()["scenes"] = c.scenes;
        if (!c.scene.is_null()) glb.doc()["scene"] = c.scene;
        EXPECT_EQ(positions(load_ok(glb.bytes())), c.want) << c.what;
    }
}

TEST(LoadGlb, HostileNodeGraphsVisitEachNodeOncePerWalk) {
    GlbWriter glb;
    const int mesh = triangle_mesh(glb);
    // Each node names the next one twice: walked per path this would place the mesh 2^20 times.
    constexpr int kDepth = 20;
    // Nodes 0 to 19 form a chain in which the last has no children, so indices stay within the
    // nodes pushed here.
    for (int i = 0; i < kDepth; ++i) {
        json node = {{"mesh", mesh}};
        if (i + 1 < kDepth) node["children"] = {i + 1, i + 1};
        glb.push("nodes", node);
    }
    // A cycle: 20 -> 21 -> 20.
    glb.push("nodes", {{"mesh", mesh}, {"children", {kDepth + 1}}});
    glb.push("nodes", {{"mesh", mesh}, {"children", {kDepth}}});
    // Root 0 is listed twice, and the second mention must add nothing.
    glb.push("scenes", {{"nodes", {0, kDepth, 0}}});
    // 20 chain nodes and 2 cycle nodes are each placed once: 22 placements of 3 vertices make 66.
    EXPECT_EQ(load_ok(glb.bytes()).vertices.size(), std::size_t(3 * (kDepth + 2)));
}

// Normals are transformed by the inverse transpose of the node's matrix and then normalised. A
// missing normal counts as (0, 0, 1) and is turned like a stored one.
TEST(LoadGlb, NormalsFollowTheInverseTransposeAndDefaultUp) {
    struct Case {
        const char* what;
        json node;
        bool normals;
        glm::vec3 want;
    };
    // The sine and cosine of 45 degrees, so the quaternion (s, 0, 0, s) is a quarter turn about x,
    // which takes (0, 0, 1) to (0, -1, 0).
    const float s = std::sqrt(0.5f);
    // A scale of 4 along z shrinks the normal to 1/4 before normalising brings it back to unit
    // length. A scale of 0 leaves the matrix without an inverse, so the expected normal is zero
    // rather than NaN.
    const Case cases[] = {
        {"scaled by two stays unit", {{"scale", {2, 2, 2}}}, true, {0, 0, 1}},
        {"flattened has no inverse", {{"scale", {1, 1, 0}}}, true, {0, 0, 0}},
        {"missing normal turned with the node", {{"rotation", {s, 0, 0, s}}}, false, {0, -1, 0}},
        {"non-uniform scale", {{"scale", {1, 1, 4}}}, true, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        GlbWriter glb;
        json node = c.node;
        node["mesh"] = triangle_mesh(glb, {.normals = c.normals, .uvs = false});
        glb.push("nodes", node);
        glb.push("scenes", {{"nodes", {0}}});
        const GlbModel model = load_ok(glb.bytes());
        ASSERT_EQ(model.vertices.size(), 3u) << c.what;
        for (const auto& v : model.vertices) {
            const glm::vec3 n = normal_of(v);
            // Compared with a tolerance because the turned normal comes from a rounded square
            // root.
            EXPECT_NEAR(n.x, c.want.x, 1e-6) << c.what;
            EXPECT_NEAR(n.y, c.want.y, 1e-6) << c.what;
            EXPECT_NEAR(n.z, c.want.z, 1e-6) << c.what;
            // The primitive is built without texture coordinates, which must read as (0, 0) and
            // not as leftover memory.
            EXPECT_EQ(v.uv[0], 0.0f) << c.what;
            EXPECT_EQ(v.uv[1], 0.0f) << c.what;
        }
    }
}

// Three primitives of one mesh, the last without a material. Vertex colours follow each
// primitive's own material, the images come from the first material that can supply them, and the
// metallic and roughness factors are those of the last primitive.
TEST(LoadGlb, EachPrimitiveKeepsItsMaterialAndTheLastSetsTheFactors) {
    GlbWriter glb;
    const auto red = testsupport::test_pattern(2, 2);
    const auto blue = testsupport::test_pattern(1, 4);
    const int good_image = glb.add_image(testsupport::write_png(2, 2, red), "image/png");
    const int other_image = glb.add_image(testsupport::write_jpeg(1, 4, blue), "image/jpeg");
    // The first material points here for its base colour, so the loader has to pass over it and
    // take the image of the second material instead.
    const int sourceless = glb.push("textures", json::object());  // a texture without an image
    const int good = glb.add_texture(good_image);
    const int other = glb.add_texture(other_image);
    const int first = glb.push("materials", {{"pbrMetallicRoughness",
                                              {{"baseColorFactor", {0.0, 1.0, 0.0, 0.5}},
                                               {"metallicFactor", 0.1},
                                               {"baseColorTexture", {{"index", sourceless}}}}}});
    const int second = glb.push("materials", {{"pbrMetallicRoughness",
                                               {{"metallicFactor", 0.9},
                                                {"roughnessFactor", 0.2},
                                                {"baseColorTexture", {{"index", good}}},
                                                {"metallicRoughnessTexture", {{"index", other}}}}},
                                              {"normalTexture", {{"index", other}}}});
    json primitives = json::array({triangle_primitive(glb, {.material = first}),
                                   triangle_primitive(glb, {.material = second}), triangle_primitive(glb)});
    glb.push("meshes", {{"primitives", primitives}});
    glb.push("nodes", {{"mesh", 0}});
    glb.push("scenes", {{"nodes", {0}}});

    const GlbModel model = load_ok(glb.bytes());
    ASSERT_EQ(model.vertices.size(), 9u);
    // Vertices 0, 3 and 6 are the first of each primitive. Alpha 0.5 becomes 127 by the same cut
    // as the colour channels, and a material without a base colour factor gives white.
    EXPECT_THAT(model.vertices[0].color, ::testing::ElementsAre(0, 255, 0, 127));
    EXPECT_THAT(model.vertices[3].color, ::testing::ElementsAre(255, 255, 255, 255));
    EXPECT_THAT(model.vertices[6].color, ::testing::ElementsAre(255, 255, 255, 255));
    // The material-less last primitive takes the default material's factors.
    EXPECT_EQ(model.metallic_factor, 1.0f);
    EXPECT_EQ(model.roughness_factor, 1.0f);
    ASSERT_TRUE(model.base_color_image);
    EXPECT_EQ(model.base_color_image->pixels, red);
    ASSERT_TRUE(model.metallic_roughness_image);
    // A height of 4 identifies the 1 by 4 JPEG. Its pixels are not compared with the source
    // pattern, since JPEG is lossy.
    EXPECT_EQ(model.metallic_roughness_image->height, 4u);
    ASSERT_TRUE(model.normal_image);
    // Both material slots name the same texture, so the two decoded images must be equal.
    EXPECT_EQ(*model.normal_image, *model.metallic_roughness_image);
}

TEST(LoadGlb, SecondMaterialSetsTheFactors) {
    GlbWriter glb;
    const int first = glb.push("materials", {{"pbrMetallicRoughness", {{"metallicFactor", 0.1}}}});
    const int second = glb.push(
        "materials", {{"pbrMetallicRoughness", {{"metallicFactor", 0.9}, {"roughnessFactor", 0.2}}}});
    json primitives = json::array(
        {triangle_primitive(glb, {.material = first}), triangle_primitive(glb, {.material = second})});
    glb.push("meshes", {{"primitives", primitives}});
    const GlbModel model = load_ok(glb.bytes());
    EXPECT_EQ(model.metallic_factor, 0.9f);
    EXPECT_EQ(model.roughness_factor, 0.2f);
}

// Lights are gathered from every scene, while meshes come from the chosen one. A light of unknown
// type or an index past the list is skipped without failing the load.
TEST(LoadGlb, LightsOfEveryKindAndEveryScene) {
    GlbWriter glb;
    glb.push("meshes", {{"primitives", json::array({triangle_primitive(glb)})}});
    // Makes a node that carries a light and a translation but no mesh; the light number may
    // deliberately point past the list.
    auto light_node = [](int light, json translation) {
        return json{{"translation", translation},
                    {"extensions", {{"KHR_lights_punctual", {{"light", light}}}}}};
    };
    // Both children inherit the shift of 10 along z, which gives the expected light positions (1,
    // 0, 10) and (0, 1, 10).
    glb.push("nodes", {{"mesh", 0}, {"translation", {0, 0, 10}}, {"children", {1, 2}}});
    glb.push("nodes", light_node(0, {1, 0, 0}));
    glb.push("nodes", light_node(1, {0, 1, 0}));
    glb.push("nodes", light_node(2, {0, 0, 1}));
    glb.push("nodes", light_node(3, {0, 0, 0}));  // an unknown light type
    glb.push("nodes", light_node(9, {0, 0, 0}));  // no such light
    glb.doc()["extensions"]["KHR_lights_punctual"]["lights"] = json::array({
        {{"type", "point"}},
        {{"type", "directional"}, {"intensity", 3.0}},
        {{"type", "spot"}, {"spot", {{"innerConeAngle", 0.1}, {"outerConeAngle", 0.5}}}},
        {{"type", "area"}},
    });
    // The second scene reaches node 3 again: its light counts twice.
    glb.push("scenes", {{"nodes", {0, 3, 4, 5}}});
    glb.push("scenes", {{"nodes", {3}}});

    const GlbModel model = load_ok(glb.bytes());
    ASSERT_EQ(model.lights.size(), 4u);
    // Follows the walk order: the point and directional children of node 0, the spot of node 3,
    // then the same spot again from the second scene. Nodes 4 and 5 leave no entry.
    const GlbLightKind kinds[] = {GlbLightKind::Point, GlbLightKind::Directional, GlbLightKind::Spot,
                                  GlbLightKind::Spot};
    const glm::vec3 where[] = {{1, 0, 10}, {0, 1, 10}, {0, 0, 1}, {0, 0, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(model.lights[i].kind, kinds[i]) << i;
        EXPECT_EQ(model.lights[i].position, where[i]) << i;
    }
    // The first light gives nothing but its type, so these are the defaults: white, intensity 1,
    // and 0 for no range.
    EXPECT_EQ(model.lights[0].color, glm::vec3(1, 1, 1));
    EXPECT_EQ(model.lights[0].intensity, 1.0f);
    EXPECT_EQ(model.lights[0].range, 0.0f);
    EXPECT_EQ(model.lights[1].intensity, 3.0f);
}

// Indices are checked against their own primitive's vertex count before being shifted into the
// merged list. Checking against the whole model would not do: 3 is out of range for a 3-vertex
// primitive, yet after shifting it could name a vertex of the next one.
TEST(LoadGlb, IndicesStayInsideTheirPrimitive) {
    GlbWriter glb;
    const std::uint32_t lines[] = {0, 1, 1, 2};        // a lines primitive: 4 is no multiple of 3
    const std::uint32_t bad[] = {0, 1, 2, 0, 1, 3};    // the second triangle points past 3 vertices
    const std::uint32_t small[] = {2, 1, 0, 7, 7, 7};  // a second primitive with a bad triangle
    json line_primitive = triangle_primitive(glb, {.indices = false});
    line_primitive["indices"] = glb.add_indices(lines);
    // Mode 1 is lines in glTF. The loader still reads the indices in threes, so the primitive adds
    // 0, 1, 1.
    line_primitive["mode"] = 1;
    json bad_primitive = triangle_primitive(glb, {.indices = false});
    // The three index lists use different component types, so reading 32-bit, 16-bit and 8-bit
    // indices is covered along the way.
    bad_primitive["indices"] = glb.add_indices(bad, kGlUnsignedShort);
    json byte_primitive = triangle_primitive(glb, {.indices = false});
    byte_primitive["indices"] = glb.add_indices(small, kGlUnsignedByte);
    json sequential = triangle_primitive(glb, {.indices = false});
    glb.push("meshes",
             {{"primitives", json::array({line_primitive, bad_primitive, byte_primitive, sequential})}});

    LogCapture logs;
    const GlbModel model = load_ok(glb.bytes());
    EXPECT_EQ(model.vertices.size(), 12u);
    // The lines keep 0, 1, 1 and lose the leftover 2. The second primitive starts at vertex 3 and
    // loses its triangle 0, 1, 3; the third starts at 6, so 2, 1, 0 becomes 8, 7, 6 and 7, 7, 7 is
    // dropped. The last has no indices and counts up from 9.
    EXPECT_THAT(model.indices, ::testing::ElementsAre(0, 1, 1, 3, 4, 5, 8, 7, 6, 9, 10, 11));
    for (std::uint32_t index : model.indices) EXPECT_LT(index, model.vertices.size());
    // One warning for the whole model.
    const auto events = logs.lines();
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& line) { return line.level == LogLevel::Warn; }),
              1);
    // The count covers the two out-of-range triangles from different primitives; the leftover
    // index of the lines primitive is not part of it.
    EXPECT_TRUE(logs.contains(LogLevel::Warn,
                              "glb: 2 triangles ignorés (indice au-delà des sommets de leur primitive)"));
}

// A primitive has as many vertices as its shortest attribute, and indices made up for a primitive
// without any must stay below that count and form whole triangles.
TEST(LoadGlb, CountsThatDifferTakeTheSmallestAndSequentialIndicesStayInside) {
    GlbWriter glb;
    const float four[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    const float two_normals[] = {0, 0, 1, 0, 0, 1};
    json primitive = {
        {"attributes",
         {{"POSITION", glb.add_floats(four, "VEC3")}, {"NORMAL", glb.add_floats(two_normals, "VEC3")}}}};
    json four_only = {{"attributes", {{"POSITION", glb.add_floats(four, "VEC3")}}}};
    glb.push("meshes", {{"primitives", json::array({primitive, four_only})}});
    const GlbModel model = load_ok(glb.bytes());
    EXPECT_EQ(model.vertices.size(), 6u);  // 2 + 4
    // The first primitive keeps 2 vertices, too few for a triangle. The second starts at vertex 2
    // and has 4 vertices, which yield one triangle, 2, 3, 4; its fourth vertex is stored but not
    // indexed.
    EXPECT_THAT(model.indices, ::testing::ElementsAre(2, 3, 4));
}

// Exercises the ways an accessor can lay out its data: interleaved with a stride, integers
// normalised to 0 to 1, sparse replacements, and no buffer view at all.
TEST(LoadGlb, AccessorsReadStridesNormalisedTypesSparseAndZeros) {
    GlbWriter glb;
    // Interleaved position + normal, stride 24.
    const float interleaved[] = {0, 0, 0, 0, 0, 1, 4, 0, 0, 0, 0, 1, 0, 4, 0, 0, 0, 1};
    std::vector<std::uint8_t> bytes(sizeof interleaved);
    std::memcpy(bytes.data(), interleaved, bytes.size());
    // Six floats per vertex make 24 bytes. Positions start at byte 0 of each record and normals at
    // byte 12, so both accessors can share this view.
    const int view = glb.add_view(bytes, 24);
    const int position = glb.add_accessor(view, kGlFloat, "VEC3", 3, 0);
    const int normal = glb.add_accessor(view, kGlFloat, "VEC3", 3, 12);
    // Normalised bytes are divided by 255, so 51 reads as 51 / 255 = 0.2 and 255 as exactly 1.
    const std::uint8_t uv8[] = {0, 255, 51, 0, 255, 255};
    const int uv = glb.add_accessor(glb.add_view(uv8), kGlUnsignedByte, "VEC2", 3);
    // Sparse: vertex 1 moves to (9, 9, 9).
    const std::uint8_t sparse_index[] = {1, 0, 0, 0};
    const float sparse_value[] = {9, 9, 9};
    std::vector<std::uint8_t> value_bytes(sizeof sparse_value);
    std::memcpy(value_bytes.data(), sparse_value, value_bytes.size());
    // Added to the existing position accessor: the interleaved data is read first and the sparse
    // value then replaces (4, 0, 0) at vertex 1, leaving its neighbours as they were.
    glb.doc()["accessors"][std::size_t(position)]["sparse"] = {
        {"count", 1},
        {"indices", {{"bufferView", glb.add_view(sparse_index)}, {"componentType", kGlUnsignedByte}}},
        {"values", {{"bufferView", glb.add_view(value_bytes)}}}};
    // u16 texture coordinates, and an accessor without a buffer view (zeros).
    const std::uint16_t uv16[] = {0, 65535, 65535, 0, 32768, 32768};
    std::vector<std::uint8_t> uv16_bytes(sizeof uv16);
    std::memcpy(uv16_bytes.data(), uv16, uv16_bytes.size());
    const int uv_short = glb.add_accessor(glb.add_view(uv16_bytes), kGlUnsignedShort, "VEC2", 3);
    const int zeros = glb.add_accessor(-1, kGlFloat, "VEC3", 3);
    json first = {{"attributes", {{"POSITION", position}, {"NORMAL", normal}, {"TEXCOORD_0", uv}}}};
    json second = {{"attributes", {{"POSITION", zeros}, {"TEXCOORD_0", uv_short}}}};
    glb.push("meshes", {{"primitives", json::array({first, second})}});

    const GlbModel model = load_ok(glb.bytes());
    ASSERT_EQ(model.vertices.size(), 6u);
    // The second half comes from the accessor without a view, which reads as zeros for its whole
    // count.
    EXPECT_THAT(positions(model),
                ::testing::ElementsAre(glm::vec3(0, 0, 0), glm::vec3(9, 9, 9), glm::vec3(0, 4, 0),
                                       glm::vec3(0), glm::vec3(0), glm::vec3(0)));
    EXPECT_EQ(normal_of(model.vertices[2]), glm::vec3(0, 0, 1));
    EXPECT_EQ(model.vertices[1].uv[0], 0.2f);
    EXPECT_EQ(model.vertices[0].uv[1], 1.0f);
    EXPECT_EQ(model.vertices[3].uv[1], 1.0f);
    // 16-bit values are divided by 65535, not 65536, so 32768 lands slightly above one half.
    EXPECT_EQ(model.vertices[5].uv[0], 32768.0f / 65535.0f);
}

// The current folder holds real files with the names a hostile GLB asks for: loading must
// still fail, proving nothing was read from disk.
class GlbOutsideFiles : public ::testing::Test {
protected:
    // Both files are well formed for the request: 12 bytes match the byteLength asked for, and the
    // PNG can be decoded. A loader that did open them would therefore succeed and fail the test.
    void SetUp() override {
        std::ofstream("glb_outside.bin", std::ios::binary) << std::string(12, '\0');
        const auto png = testsupport::write_png(1, 1, testsupport::test_pattern(1, 1));
        std::ofstream("glb_outside.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    }
    void TearDown() override {
        std::remove("glb_outside.bin");
        std::remove("glb_outside.png");
    }
};

// Every case adds one fault to a document that would otherwise load, and must give a Gltf error
// whose text contains the reason. The added buffers and images are not used by the triangle, so
// even unreferenced ones are checked.
TEST_F(GlbOutsideFiles, ImportFailuresAreGltfErrors) {
    const auto png = testsupport::write_png(1, 1, testsupport::test_pattern(1, 1));
    struct Case {
        const char* what;
        std::function<void(GlbWriter&)> edit;
        const char* reason;
    };
    const Case cases[] = {
        {"external buffer",
         [](GlbWriter& glb) {
             const int buffer = glb.push("buffers", {{"uri", "glb_outside.bin"}, {"byteLength", 12}});
             glb.push("bufferViews", {{"buffer", buffer}, {"byteLength", 12}});
         },
         ""},
        {"external image",
         [](GlbWriter& glb) {
             glb.push("images", {{"uri", "glb_outside.png"}});
         },
         "glb_outside.png"},
        {"data uri image",
         [](GlbWriter& glb) {
             // A data URI needs no disk access but is refused as well: images have to come from a
             // buffer view.
             glb.push("images", {{"uri",
                                  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlE"
                                  "QVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="}});
         },
         "data URI"},
        {"bmp image", [&](GlbWriter& glb) { glb.add_image(png, "image/bmp"); }, "image/bmp"},
        {"broken png", [](GlbWriter& glb) { glb.add_image(std::vector<std::uint8_t>(40, 7), "image/png"); },
         "image decode failed"},
        {"image view past its buffer",
         [](GlbWriter& glb) {
             const int view = glb.add_view(std::vector<std::uint8_t>(8, 0));
             // The view's length stays an ordinary 8 bytes; just the offset, 2^62, lies outside,
             // so the range check has to take the offset into account before any byte is touched.
             glb.doc()["bufferViews"][std::size_t(view)]["byteOffset"] = 1ull << 62;
             glb.push("images", {{"bufferView", view}, {"mimeType", "image/png"}});
         },
         "outside its buffer"},
        {"deep extras",
         [](GlbWriter& glb) {
             json deep = json::array();
             // Wraps the array 200 times, giving 201 levels. The extras carry no meaning for the
             // model, yet the nesting limit applies to the whole JSON text.
             for (int i = 0; i < 200; ++i) deep = json::array({deep});
             glb.doc()["extras"] = deep;
         },
         "nested deeper"},
    };
    for (const auto& c : cases) {
        GlbWriter glb;
        triangle_mesh(glb);
        c.edit(glb);
        auto model = load_glb(glb.bytes());
        ASSERT_FALSE(model) << c.what;
        EXPECT_EQ(model.error().kind(), GlbError::Kind::Gltf) << c.what;
        EXPECT_THAT(model.error().message(), StartsWith("gltf: ")) << c.what;
        EXPECT_THAT(model.error().message(), HasSubstr(c.reason)) << c.what;
    }
}

// The magic is right in each input but the container or its JSON is damaged, so the error must be
// of kind Gltf and not the Other used for a wrong magic.
TEST(LoadGlb, BrokenContainersAreGltfErrors) {
    GlbWriter glb;
    triangle_mesh(glb);
    auto good = glb.bytes();
    // The BIN chunk claims 8 bytes more than the file holds (the last 8 past its end).
    auto bin_too_long = good;
    // A GLB has a 12-byte header, then the JSON chunk's length at byte 12, little-endian, and its
    // data from byte 20. The two low bytes are enough for a JSON text this small, and the BIN
    // chunk's length follows right after it.
    const std::size_t json_length = bin_too_long[12] | (bin_too_long[13] << 8);
    bin_too_long[20 + json_length] += 8;
    auto cut = good;
    // The tail is removed without correcting the lengths in the headers, so they promise more
    // bytes than are present.
    cut.resize(cut.size() - 4);
    const std::vector<std::uint8_t> bytes_of_bad_json = testsupport::glb_container("{\"asset\": [", {});
    for (const auto& data :
         {bin_too_long, cut, bytes_of_bad_json, std::vector<std::uint8_t>{'g', 'l', 'T', 'F', 2}}) {
        auto model = load_glb(data);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().kind(), GlbError::Kind::Gltf) << model.error().message();
    }
}

// Compares whole errors, kind and text, for files that are readable but give no usable geometry or
// pass a limit. NoMesh means nothing was placed; NoPositions means a primitive's positions are
// missing or unreadable.
TEST(LoadGlb, MissingGeometryErrors) {
    struct Case {
        const char* what;
        std::function<void(GlbWriter&)> build;
        GlbError want;
    };
    const Case cases[] = {
        {"no mesh", [](GlbWriter&) {}, GlbError::no_mesh()},
        {"empty positions",
         [](GlbWriter& glb) {
             // A count of 0 is readable but empty, so it ends as NoMesh rather than NoPositions.
             const int empty = glb.add_accessor(-1, kGlFloat, "VEC3", 0);
             glb.push("meshes", {{"primitives", {{{"attributes", {{"POSITION", empty}}}}}}});
         },
         GlbError::no_mesh()},
        {"mesh outside the scene",
         [](GlbWriter& glb) {
             triangle_mesh(glb);
             // The scene's single node has no mesh. Since a scene exists, the loader must not fall
             // back to placing every mesh.
             glb.push("nodes", json::object());
             glb.push("scenes", {{"nodes", {0}}});
         },
         GlbError::no_mesh()},
        {"no position attribute",
         [](GlbWriter& glb) {
             glb.push("meshes",
                      {{"primitives", {{{"attributes", {{"NORMAL", glb.add_floats(kUpNormals, "VEC3")}}}}}}});
         },
         GlbError::no_positions()},
        {"positions as vec2",
         [](GlbWriter& glb) {
             glb.push("meshes", {{"primitives",
                                  {{{"attributes", {{"POSITION", glb.add_floats(kTriangleUv, "VEC2")}}}}}}});
         },
         GlbError::no_positions()},
        {"positions past their view",
         [](GlbWriter& glb) {
             const int accessor = glb.add_floats(kTriangle, "VEC3");
             // Four VEC3 floats need 48 bytes, while the view holds the 36 bytes of three corners.
             glb.doc()["accessors"][std::size_t(accessor)]["count"] = 4;
             glb.push("meshes", {{"primitives", {{{"attributes", {{"POSITION", accessor}}}}}}});
         },
         GlbError::no_positions()},
        {"sparse index past the count",
         [](GlbWriter& glb) {
             const int accessor = glb.add_floats(kTriangle, "VEC3");
             // The accessor has 3 elements, so index 3 is the first one out of range.
             const std::uint8_t index[] = {3, 0, 0, 0};
             glb.doc()["accessors"][std::size_t(accessor)]["sparse"] = {
                 {"count", 1},
                 {"indices", {{"bufferView", glb.add_view(index)}, {"componentType", kGlUnsignedByte}}},
                 {"values", {{"bufferView", glb.add_view(std::vector<std::uint8_t>(12, 0))}}}};
             glb.push("meshes", {{"primitives", {{{"attributes", {{"POSITION", accessor}}}}}}});
         },
         GlbError::no_positions()},
        {"too many vertices",
         [](GlbWriter& glb) {
             // Without a buffer view the accessor needs no data, so a tiny file can claim 2^24 + 1
             // vertices; the limit has to be checked on the count.
             const int accessor = glb.add_accessor(-1, kGlFloat, "VEC3", kMaxGlbVertices + 1);
             glb.push("meshes", {{"primitives", {{{"attributes", {{"POSITION", accessor}}}}}}});
         },
         GlbError::other("trop de sommets (16777217 > 16777216)")},
        // Positions are read once per primitive, and the reads add up to the same cap even when
        // nothing is placed (here the empty normals leave no vertex to take).
        {"positions read past the cap",
         [](GlbWriter& glb) {
             // Half the cap plus one, 8388609, passes alone; the second primitive brings the sum
             // to 16777218, two over the limit.
             const int positions = glb.add_accessor(-1, kGlFloat, "VEC3", (kMaxGlbVertices >> 1) + 1);
             const int normals = glb.add_accessor(-1, kGlFloat, "VEC3", 0);
             const json primitive = {{"attributes", {{"POSITION", positions}, {"NORMAL", normals}}}};
             glb.push("meshes", {{"primitives", {primitive, primitive}}});
         },
         GlbError::other("trop de sommets (16777218 > 16777216)")},
        // 2049 scenes over a node with 2049 children: the light walks share one step budget.
        {"walks past the budget",
         [](GlbWriter& glb) {
             triangle_mesh(glb);
             // Child 99999 does not exist, but the references still use up steps. 2049 x 2049 =
             // 4198401 of them exceed the budget of 4194304, and the message reports the first
             // step beyond it instead of the full total.
             glb.push("nodes", {{"mesh", 0}, {"children", std::vector<int>(2049, 99999)}});
             glb.doc()["scenes"] = std::vector<json>(2049, json{{"nodes", {0}}});
         },
         GlbError::other("trop de nœuds parcourus (4194305 > 4194304)")},
    };
    for (const auto& c : cases) {
        GlbWriter glb;
        c.build(glb);
        LogCapture logs;
        auto model = load_glb(glb.bytes());
        ASSERT_FALSE(model) << c.what;
        EXPECT_EQ(model.error(), c.want) << c.what << ": " << model.error().message();
        // A failing load must stay silent: the error value is the only report the caller gets.
        EXPECT_TRUE(logs.texts("kr_model").empty()) << c.what;
    }
    EXPECT_EQ(GlbError::no_mesh().message(), "glb: aucun mesh trouvé");
    EXPECT_EQ(GlbError::no_positions().message(), "glb: primitive sans positions");
    EXPECT_EQ(GlbError::other("trop de sommets (2 > 1)").message(), "glb: trop de sommets (2 > 1)");
}

}  // namespace
}  // namespace kr::model

namespace kr::model {
namespace {

// A GLB whose embedded PNG once broke the previous image decoder (the file lives in the fuzz
// seed corpus): it loads, or fails on its image with the decode message.
TEST(LoadGlb, APastImageDecoderFaultGivesAModelOrTheDecodeMessage) {
    // The test needs this variable to point at the source tree. The ASSERT has to come before the
    // path is built, because a std::string must not be constructed from a null pointer.
    const char* source = std::getenv("KR_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/fuzz/corpus/model_glb/glb-png-empty-idat", std::ios::binary);
    ASSERT_TRUE(in);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto model = load_glb(bytes);
    // Either outcome is accepted. What matters is that the load returns at all, and that a failure
    // comes from decoding the image rather than from an earlier stage.
    if (!model) {
        EXPECT_THAT(model.error().text(), ::testing::HasSubstr("image decode failed: "))
            << model.error().message();
    }
}

}  // namespace
}  // namespace kr::model
