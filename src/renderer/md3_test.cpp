// The GPU-free half of MD3 drawing: skins, vertex decoding, the surface builder's checks, frame
// and blend clamping, and the instance uniform.
#include "renderer/md3.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/md3_writer.hpp"

namespace kr::renderer {
namespace {

TEST(Md3Skin, LinesWithoutASurfaceAndAShaderAreSkippedAndTheLaterLineWins) {
    // The two head lines become one key after trimming and lower-casing, so the later one replaces
    // the earlier. The last line has no line break and must still be read.
    const Md3Skin skin = parse_md3_skin(
        "// a comment\r\n"
        "tag_head,\r\n"
        "\n"
        "   \n"
        ",models/x/orphan.tga\n"
        "no comma here\n"
        "  H_Head , models/players/x/head.tga \n"
        "h_head,models/players/x/head_red.tga");
    EXPECT_EQ(skin, (Md3Skin{{"h_head", "models/players/x/head_red.tga"}}));
    // Everything after the first comma is the shader; the name is lower-cased, the shader not.
    EXPECT_EQ(parse_md3_skin("U_Torso,Models/A,B.tga\n"), (Md3Skin{{"u_torso", "Models/A,B.tga"}}));
    EXPECT_TRUE(parse_md3_skin("").empty());
}

TEST(Md3Skin, SitsBesideTheModelUnderItsNameUpToTheLastDot) {
    // Only the last dot counts: `c.v2.md3` keeps `c.v2`, and the dot in the folder `a.b` is left
    // alone. Without a dot there is no skin path at all, while a trailing dot is enough to get
    // one.
    const struct {
        std::string_view model;
        std::optional<std::string> skin;
    } cases[] = {
        {"models/players/x/lower.md3", "models/players/x/lower_default.skin"},
        {"models/a.b/c.v2.md3", "models/a.b/c.v2_default.skin"},
        {"models/noext", std::nullopt},
        {"model.", "model_default.skin"},
    };
    for (const auto& c : cases) EXPECT_EQ(md3_skin_path(c.model), c.skin) << c.model;
}

TEST(Md3Vertex, PositionsAreSixtyFourthsAndNormalsTwoPackedAngles) {
    // Packs the two angle bytes as the file stores them, low byte first. A high byte of 128 or
    // more makes the 16-bit value negative, so decoding has to take the bytes from the bits and
    // not from the signed number.
    const auto packed = [](std::int16_t x, std::int16_t y, std::int16_t z, std::uint8_t low,
                           std::uint8_t high) {
        return std::array<std::int16_t, 4>{x, y, z, static_cast<std::int16_t>(low | (high << 8))};
    };
    // The high byte is the angle away from +z and the low byte the turn around z starting at +x.
    // With high 64 and low 0 the normal points along +x; adding low 64 turns it to +y. Positions
    // divide by 64, so -32768 gives -512.
    const struct {
        std::array<std::int16_t, 4> packed;
        std::array<float, 3> position;
        std::array<float, 3> normal;
    } cases[] = {
        {packed(64, -128, 32, 0, 0), {1, -2, 0.5f}, {0, 0, 1}},
        {packed(1, 0, -32768, 200, 0), {0.015625f, 0, -512}, {0, 0, 1}},  // low alone turns nothing
        {packed(0, 0, 0, 0, 64), {0, 0, 0}, {1, 0, 0}},
        {packed(0, 0, 0, 64, 64), {0, 0, 0}, {0, 1, 0}},
        {packed(0, 0, 0, 0, 128), {0, 0, 0}, {0, 0, -1}},
        {packed(0, 0, 0, 0, 191), {0, 0, 0}, {-1, 0, 0}},
        {packed(0, 0, 0, 191, 64), {0, 0, 0}, {0, -1, 0}},
    };
    for (const auto& c : cases) {
        const Md3FrameVertex v = decode_md3_vertex(c.packed);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(v.position[i], c.position[i]) << i;
            // A full turn is 255 steps, so 64 steps are about 90.35 degrees and not exactly 90;
            // the tolerance covers that difference. Positions need none, as division by 64 is
            // exact in a float.
            EXPECT_NEAR(v.normal[i], c.normal[i], 0.03f) << c.packed[3] << " axis " << i;
        }
    }
    // The exact angle: 64 steps of 2 pi / 255 from +z.
    EXPECT_FLOAT_EQ(decode_md3_vertex(packed(0, 0, 0, 0, 64)).normal[2], std::cos(64 * 0.024639944f));
}

// One triangle over three vertices and `frames` frames, every field consistent.
model::Md3Surface good_surface(std::uint64_t frames = 2) {
    model::Md3Surface s;
    s.name = "body";
    s.triangles = {{0, 1, 2}};
    s.st = {{0, 0}, {1, 0}, {0, 1}};
    // x holds the vertex number and z the frame number, so a decoded vertex shows where it came
    // from. The order is frame by frame, three vertices each.
    for (std::uint64_t f = 0; f < frames; ++f)
        for (int v = 0; v < 3; ++v)
            s.xyz_normals.push_back(testsupport::md3_vertex({float(v), 0, float(f)}, {0, 0, 1}));
    // These counts must agree with the arrays above: three texture coordinates, and three packed
    // vertices for each frame. The failing cases below each break one such agreement.
    s.vertex_count = 3;
    s.frame_count = frames;
    return s;
}

TEST(Md3SurfaceBuild, KeepsTheTrianglesInsideTheVerticesAndDecodesEveryFrame) {
    model::Md3Surface s = good_surface();
    // Index 3 is the first one past three vertices, and 4294967295 is the largest a 32-bit index
    // can hold. A bad index removes its whole triangle, and the others keep their order.
    s.triangles = {{0, 1, 2}, {0, 3, 1}, {2, 1, 0}, {4294967295u, 0, 1}};
    const Md3SurfaceBuild build = build_md3_surface(s);
    ASSERT_TRUE(build.data);
    EXPECT_EQ(build.dropped_triangles, 2u);
    EXPECT_EQ(build.data->indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 0}));
    // Two frames of three vertices; entry 4 is therefore 1 * 3 + 1.
    ASSERT_EQ(build.data->frames.size(), 6u);
    EXPECT_EQ(build.data->frames[4].position[0], 1.0f);  // frame 1, vertex 1
    EXPECT_EQ(build.data->frames[4].position[2], 1.0f);
    EXPECT_EQ(build.data->uvs, s.st);
    EXPECT_EQ(build.data->vertex_count, 3u);
    EXPECT_EQ(build.data->frame_count, 2u);
}

TEST(Md3SurfaceBuild, NothingToDrawGivesNoSurface) {
    // Each case spoils one thing in an otherwise valid surface. The number of dropped triangles is
    // reported even when no data comes back, so a caller can still warn about them; it stays 0
    // when the surface is refused for other reasons.
    const struct {
        const char* what;
        void (*change)(model::Md3Surface&);
        std::uint64_t dropped;
    } cases[] = {
        {"no vertices", [](model::Md3Surface& s) { s.vertex_count = 0; }, 0},
        {"no frames", [](model::Md3Surface& s) { s.frame_count = 0; }, 0},
        {"no triangles", [](model::Md3Surface& s) { s.triangles.clear(); }, 0},
        {"every triangle dropped",
         [](model::Md3Surface& s) {
             s.triangles = {{0, 1, 3}, {9, 9, 9}};
         },
         2},
        {"vertex data short of the frames", [](model::Md3Surface& s) { s.xyz_normals.pop_back(); }, 0},
        {"uv data short of the vertices", [](model::Md3Surface& s) { s.st.pop_back(); }, 0},
        {"counts whose product overflows",
         [](model::Md3Surface& s) {
             // The product is 2 to the power 80, which wraps to 0 in 64 bits, so a plain
             // multiplication would make the six stored vertices look like enough.
             s.vertex_count = std::uint64_t{1} << 40;
             s.frame_count = std::uint64_t{1} << 40;
         },
         0},
    };
    for (const auto& c : cases) {
        model::Md3Surface s = good_surface();
        c.change(s);
        const Md3SurfaceBuild build = build_md3_surface(s);
        EXPECT_FALSE(build.data) << c.what;
        EXPECT_EQ(build.dropped_triangles, c.dropped) << c.what;
    }
}

TEST(Md3Draw, FramesStopAtTheLastAndBlendsStayInZeroToOne) {
    // A frame past the end becomes count - 1, so 9 of 6 gives 5. A count of 0 must give 0, because
    // subtracting 1 from an unsigned zero would wrap to the largest value.
    const struct {
        std::uint64_t frame, count, want;
    } frames[] = {
        {5, 6, 5}, {9, 6, 5}, {0, 6, 0}, {3, 0, 0}, {std::numeric_limits<std::uint64_t>::max(), 1, 0}};
    for (const auto& c : frames)
        EXPECT_EQ(clamp_md3_frame(c.frame, c.count), c.want) << c.frame << "/" << c.count;

    const float inf = std::numeric_limits<float>::infinity();
    // Finite values are clamped, so 1.7 gives 1, but anything not finite becomes 0: positive
    // infinity does not end up at 1 as an ordinary clamp would have it.
    const struct {
        float lerp, want;
    } blends[] = {{1.7f, 1.0f},   {std::nanf(""), 0.0f}, {-0.5f, 0.0f},
                  {0.25f, 0.25f}, {inf, 0.0f},           {-inf, 0.0f}};
    for (const auto& c : blends) EXPECT_EQ(clamp_md3_blend(c.lerp), c.want) << c.lerp;
}

TEST(Md3Draw, TheUniformCarriesTheTransformColourClampedBlendAndViewFlag) {
    Md3Instance instance;
    // glm stores matrices by column, so the translation in column 3 lands in floats 12 to 14 of
    // the uniform.
    instance.transform[3] = {1, 2, 3, 1};
    instance.colour = {0.1f, 0.2f, 0.3f, 0.4f};
    instance.lerp = std::nanf("");
    for (const bool view_model : {false, true}) {
        const Md3ModelUniform u = md3_model_uniform(instance, view_model);
        EXPECT_EQ(u.model[12], 1.0f);
        EXPECT_EQ(u.model[14], 3.0f);
        EXPECT_EQ(u.colour[3], 0.4f);
        // The instance holds NaN, so a 0 here shows that the blend is clamped on its way into the
        // uniform.
        EXPECT_EQ(u.lerp_pad[0], 0.0f);
        EXPECT_EQ(u.lerp_pad[1], view_model ? 1.0f : 0.0f);
        EXPECT_EQ(u.lerp_pad[2], 0.0f);
    }
}

}  // namespace
}  // namespace kr::renderer
