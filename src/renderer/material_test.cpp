/*
 * Checks how shader scripts become material plans, how images become mip chains, and how script
 * files are loaded into a registry. The plan tests parse one embedded script and compare what
 * plan_material derives from it, while the blend, extension and water rules are also called
 * directly with tables of inputs. The mip tests work on small images built in memory. Only the
 * registry test touches the disk, through a temporary tree mounted in a Vfs, and it reads the
 * captured log as well as the result.
 */
#include "renderer/material.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "filesystem/vfs.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::renderer {
namespace {

using testsupport::LogCapture;

// Each definition isolates a rule, and the tests look them up by key, so a changed name or number
// here must be changed there too. Some are traps: "filter" and "scroll" open with a built-in map
// that must be passed over, "grate" has both a blend and an alpha function, and "slime_water"
// holds a water word beside one that cancels it.
constexpr std::string_view kScript = R"(
textures/test/filter
{
    { map $lightmap }
    { map textures/test/filter.tga
      blendfunc filter }
}
textures/test/add { { map textures/test/glow.tga
                      blendfunc add } }
textures/test/blend { { map textures/test/glass.tga
                        blendfunc blend } }
textures/test/grate { { map textures/test/grate.tga
                        blendfunc add
                        alphafunc LT128 } }
textures/test/slime_water { { map textures/test/slime.tga } }
textures/test/pool { { map textures/liquids/Water1.jpg } }
textures/test/scroll { { map $whiteimage }
                       { clampmap textures/test/belt.tga
                         tcmod scroll 0.5 0
                         tcmod scale 2 2
                         tcmod scroll 0 1 } }
textures/test/rotate { { map textures/test/fan.tga
                         tcmod rotate 90 } }
textures/test/nan { deformvertexes wave nan sin nan 1 0 inf
                    { map textures/test/nan.tga
                      tcmod scroll nan 0
                      tcmod rotate inf
                      rgbgen const ( nan 1 inf ) } }
textures/test/pulse { deformvertexes normal 1 2
                      deformvertexes move 0 0 3 square 0 1 0.25 0.5
                      { map textures/test/pulse.tga
                        rgbgen wave triangle 0.5 0.5 0 2 } }
textures/test/anim { { animmap 5 textures/test/a.tga textures/test/b.tga } }
textures/test/noframes { { animmap 5 } }
textures/test/sky { skyparms env/space - - }
)";

// Parses kScript afresh on each call, so tests share no registry.
ShaderRegistry script_registry() {
    ShaderRegistry registry;
    shader::parse_shader_file(registry, kScript, "test.shader");
    return registry;
}

// Covers the float arrays only, reading four components of each; the unsigned flags and kinds
// cannot be NaN. A float array added to MaterialParams needs adding to this list, or the NaN test
// will not look at it.
bool all_finite(const MaterialParams& p) {
    for (const float* v :
         {p.anim, p.rgb_info, p.rgb_wave, p.rgb_const, p.deform_info, p.deform_dir, p.deform_wave})
        for (int i = 0; i < 4; ++i)
            if (!std::isfinite(v[i])) return false;
    return true;
}

// Runs each key through plan_material and compares the whole plan, including the water bit in the
// parameters, which has to agree with the plan's own water field.
TEST(MaterialPlan, FollowsTheFirstImageStageOfEachScript) {
    const ShaderRegistry registry = script_registry();
    struct Case {
        std::string_view key;
        std::string_view image;
        BlendMode blend;
        bool water;
        bool clamp;
    };
    // The stage that supplies the image also supplies blend and clamp: "scroll" skips $whiteimage
    // and takes belt.tga with its clampmap, and "anim" uses its first frame. "pool" is water
    // through its image name alone, despite the capital W, and "liquid_gold" is water although no
    // script defines it.
    const Case cases[] = {
        {"textures/test/filter", "textures/test/filter.tga", BlendMode::Opaque, false, false},
        {"textures/test/add", "textures/test/glow.tga", BlendMode::Additive, false, false},
        {"textures/test/blend", "textures/test/glass.tga", BlendMode::AlphaBlend, false, false},
        {"textures/test/grate", "textures/test/grate.tga", BlendMode::AlphaTest, false, false},
        {"textures/test/slime_water", "textures/test/slime.tga", BlendMode::Opaque, false, false},
        {"textures/test/pool", "textures/liquids/Water1.jpg", BlendMode::Opaque, true, false},
        {"textures/test/scroll", "textures/test/belt.tga", BlendMode::Opaque, false, true},
        {"textures/test/anim", "textures/test/a.tga", BlendMode::Opaque, false, false},
        // Without an image stage (a sky) or a definition, the key names itself.
        {"textures/test/sky", "textures/test/sky", BlendMode::Opaque, false, false},
        {"textures/other/liquid_gold", "textures/other/liquid_gold", BlendMode::Opaque, true, false},
    };
    for (const auto& c : cases) {
        const auto plan = plan_material(c.key, registry);
        // ASSERT rather than EXPECT, because the lines below dereference the plan.
        ASSERT_TRUE(plan) << c.key;
        EXPECT_EQ(plan->name, c.key);
        EXPECT_EQ(plan->image, c.image) << c.key;
        EXPECT_EQ(plan->blend, c.blend) << c.key;
        EXPECT_EQ(plan->water, c.water) << c.key;
        EXPECT_EQ(plan->params.flags[0], c.water ? kMaterialFlagWater : 0u) << c.key;
        EXPECT_EQ(plan->clamp, c.clamp) << c.key;
    }
    // An animmap without frames ends the search with the fallback.
    EXPECT_FALSE(plan_material("textures/test/noframes", registry));
    // Upper case in the registry's lookup finds the same definition.
    EXPECT_EQ(plan_material(material_key("TEXTURES/Test/Add"), registry)->blend, BlendMode::Additive);
}

TEST(MaterialPlan, ParamsCarryScrollsRotationWavesAndDeforms) {
    const ShaderRegistry registry = script_registry();
    const MaterialParams scroll = plan_material("textures/test/scroll", registry)->params;
    // Scrolls add up per axis: (0.5, 0) + (0, 1) gives (0.5, 1). The scale between them leaves no
    // trace in these four values.
    EXPECT_EQ(std::vector<float>(scroll.anim, scroll.anim + 4), (std::vector<float>{0.5f, 1.0f, 0.0f, 0.0f}));
    // The script's 90 degrees arrive as radians: 90 * pi / 180 = 1.5707963.
    EXPECT_FLOAT_EQ(plan_material("textures/test/rotate", registry)->params.anim[2], 1.5707963f);

    const MaterialParams pulse = plan_material("textures/test/pulse", registry)->params;
    EXPECT_EQ(pulse.rgb_info[0], 1.0f);
    // The wave's four numbers keep their script order, here 0.5 0.5 0 2.
    EXPECT_EQ(std::vector<float>(pulse.rgb_wave, pulse.rgb_wave + 4),
              (std::vector<float>{0.5f, 0.5f, 0.0f, 2.0f}));
    EXPECT_EQ(pulse.wave_kind[0], 1u);  // triangle
    // The normal deform is passed over; move decides.
    EXPECT_EQ(pulse.deform_info[0], 2.0f);
    EXPECT_EQ(std::vector<float>(pulse.deform_dir, pulse.deform_dir + 3), (std::vector<float>{0, 0, 3}));
    EXPECT_EQ(std::vector<float>(pulse.deform_wave, pulse.deform_wave + 4),
              (std::vector<float>{0.0f, 1.0f, 0.25f, 0.5f}));
    EXPECT_EQ(pulse.deform_kind[0], 2u);  // square

    // "nan" and "inf" are numbers to the parser, never to the GPU.
    const MaterialParams nan = plan_material("textures/test/nan", registry)->params;
    // The broken numbers become 0 while the kinds stay set: rgb_info still says 2 for a constant
    // colour and deform_info 1 for a wave, so a bad value does not switch the effect off. In the
    // colour ( nan 1 inf ) the finite 1 survives between two zeros.
    EXPECT_TRUE(all_finite(nan));
    EXPECT_EQ(nan.rgb_info[0], 2.0f);
    EXPECT_EQ(std::vector<float>(nan.rgb_const, nan.rgb_const + 4), (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(nan.deform_info[0], 1.0f);
    EXPECT_EQ(nan.deform_info[1], 0.0f);
    EXPECT_EQ(nan.deform_wave[0], 0.0f);
    EXPECT_EQ(nan.deform_wave[3], 0.0f);
    EXPECT_EQ(nan.anim[0], 0.0f);
    EXPECT_EQ(nan.anim[2], 0.0f);

    // Finite rates that sum past the float range are cut too.
    shader::ShaderStage stage;
    // Each rate fits a float, whose largest value is about 3.4e38, but the sum 6e38 does not. The
    // check therefore has to follow the addition, not just the parsing.
    stage.tc_mods = {shader::tc_mod::Scroll{3e38f, 0}, shader::tc_mod::Scroll{3e38f, 0}};
    EXPECT_EQ(MaterialParams::from_stage(stage, {}).anim[0], 0.0f);
}

TEST(MaterialPlan, BlendModesOfEveryFactorPair) {
    using F = shader::BlendFactor;
    struct Case {
        std::optional<shader::AlphaFunc> alpha;
        std::optional<std::pair<F, F>> blend;
        BlendMode want;
    };
    // Both spellings of a multiply, (Zero, SrcColor) and (DstColor, Zero), count as opaque, while
    // (DstColor, One) falls to alpha blending. The last row shows that an alpha function wins over
    // a blend that would otherwise be additive.
    const Case cases[] = {
        {std::nullopt, std::nullopt, BlendMode::Opaque},
        {std::nullopt, std::pair{F::One, F::Zero}, BlendMode::Opaque},
        {std::nullopt, std::pair{F::Zero, F::SrcColor}, BlendMode::Opaque},
        {std::nullopt, std::pair{F::DstColor, F::Zero}, BlendMode::Opaque},
        {std::nullopt, std::pair{F::One, F::One}, BlendMode::Additive},
        {std::nullopt, std::pair{F::SrcAlpha, F::OneMinusSrcAlpha}, BlendMode::AlphaBlend},
        {std::nullopt, std::pair{F::DstColor, F::One}, BlendMode::AlphaBlend},
        {shader::AlphaFunc::Gt0, std::nullopt, BlendMode::AlphaTest},
        {shader::AlphaFunc::Ge128, std::pair{F::One, F::One}, BlendMode::AlphaTest},
    };
    for (const auto& c : cases) EXPECT_EQ(blend_mode_of(c.alpha, c.blend), c.want) << to_string(c.want);
}

TEST(MaterialPlan, ImageNamesLoseOnlyShortExtensions) {
    // The length counts the dot: ".jpeg" is five bytes and is cut, ".tgaxx" is six and stays. In
    // "maps.d/x" the tail ".d/x" is only four bytes, so the cut reaches into the directory part.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"textures/a/wall.tga", "textures/a/wall"},
        {"textures/a/wall.jpeg", "textures/a/wall"},
        {"textures/a/wall.tgaxx", "textures/a/wall.tgaxx"},  // six bytes from the dot
        {"textures/a/wall", "textures/a/wall"},
        {"maps.d/x", "maps"},  // the last dot, wherever it is
        {".tga", ""},
    };
    for (const auto& [image, want] : cases) EXPECT_EQ(cut_image_extension(image), want) << image;
}

TEST(MaterialPlan, WaterWordsAndTheirExceptions) {
    struct Case {
        std::string_view name, image;
        bool want;
    };
    // Rows with the image "x" show that the name alone can make water, in either case. The
    // exceptions win over a water word: "slime" and "lava" in the name, and "hell" in the image
    // path.
    const Case cases[] = {
        {"textures/liquids/clear_calm", "textures/liquids/water2", true},
        {"textures/base/FLUID_green", "x", true},
        {"textures/base/liquid", "x", true},
        {"textures/base/wall", "textures/base/wall", false},
        {"textures/base/water_slime", "x", false},
        {"textures/base/water", "textures/hell/pool", false},
        {"textures/lava/liquid", "x", false},
        {"textures/base/fluid", "x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_water_material(c.name, c.image), c.want) << c.name;
}

TEST(MipChain, LevelsAreBoxFilteredBytes) {
    // The longer side sets the count: 256 halves eight times to reach 1, which makes 9 levels with
    // the base. A side of 3 floors to 1, giving 2, and an empty size still counts as 1.
    EXPECT_EQ(mip_level_count(1, 1), 1u);
    EXPECT_EQ(mip_level_count(256, 64), 9u);
    EXPECT_EQ(mip_level_count(0, 0), 1u);
    EXPECT_EQ(mip_level_count(3, 1), 2u);
    // The chain leaves out level 0, so a 1 x 1 image yields nothing.
    EXPECT_TRUE(build_mip_chain({1, 1, {1, 2, 3, 4}}).empty());

    // The bytes run from 0 to 180 in a pattern of period 7, which does not line up with the 2 x 2
    // blocks, so reading the wrong texel or channel is likely to change the mean.
    image::DecodedImage image{256, 64, std::vector<std::uint8_t>(256 * 64 * 4)};
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 256; ++x)
            for (std::uint32_t c = 0; c < 4; ++c)
                image.pixels[(y * 256 + x) * 4 + c] = std::uint8_t((x + 3 * y + c) % 7 * 30);
    const auto chain = build_mip_chain(image);
    ASSERT_EQ(chain.size(), 8u);
    // Once the height reaches 1 it stays there while the width goes on halving: 4 x 1, 2 x 1, 1 x
    // 1.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{128, 32}, {64, 16}, {32, 8}, {16, 4},
                                                             {8, 2},    {4, 1},   {2, 1},  {1, 1}};
    for (std::size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i].width, sizes[i].first);
        EXPECT_EQ(chain[i].height, sizes[i].second);
        EXPECT_EQ(chain[i].pixels.size(), std::size_t{sizes[i].first} * sizes[i].second * 4);
    }
    // Texel (1, 2) of level 1, channel 2: the floored mean of source (2..3, 4..5).
    const auto src = [&](std::uint32_t x, std::uint32_t y) { return image.pixels[(y * 256 + x) * 4 + 2]; };
    EXPECT_EQ(chain[0].pixels[(2 * 128 + 1) * 4 + 2], (src(2, 4) + src(3, 4) + src(2, 5) + src(3, 5)) >> 2);

    // An odd side clamps at the edge: 3 x 1 -> 1 x 1 from columns 0 and 1 only.
    const auto odd = build_mip_chain({3, 1, {10, 0, 0, 0, 21, 0, 0, 0, 200, 0, 0, 0}});
    ASSERT_EQ(odd.size(), 1u);
    // The single row is read twice, so the sum is 62 and the floored mean 15. The 200 in column 2
    // would raise it if it were sampled.
    EXPECT_EQ(odd[0].pixels[0], (10 + 21 + 10 + 21) >> 2);
}

// A block is magenta when x / 4 + y / 4 is even in integer division: (5, 5) gives 1 + 1 = 2,
// magenta, and (15, 8) gives 3 + 2 = 5, dark.
TEST(MipChain, TheCheckerboardStartsMagentaInFourPixelBlocks) {
    const image::DecodedImage board = fallback_checkerboard();
    // texel() reads through a raw pointer, so a wrong size must stop the test here.
    ASSERT_EQ(board.pixels.size(), 16u * 16u * 4u);
    const auto texel = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = board.pixels.data() + (y * 16 + x) * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<std::uint8_t, 4> magenta{255, 64, 255, 255}, dark{32, 16, 32, 255};
    EXPECT_EQ(texel(0, 0), magenta);
    EXPECT_EQ(texel(3, 3), magenta);
    EXPECT_EQ(texel(4, 0), dark);
    EXPECT_EQ(texel(0, 4), dark);
    EXPECT_EQ(texel(5, 5), magenta);
    EXPECT_EQ(texel(15, 8), dark);
    EXPECT_EQ(texel(15, 12), magenta);
}

TEST(MipChain, EmptyOrShortImagesAreRefused) {
    // A zero side needs zero bytes, which an empty vector would satisfy, so the size check alone
    // would let these through. A 2 x 2 image needs 2 * 2 * 4 = 16 bytes, hence the refusal at 15.
    EXPECT_FALSE(check_diffuse_image({0, 4, {}}));
    EXPECT_FALSE(check_diffuse_image({4, 0, {}}));
    EXPECT_FALSE(check_diffuse_image({2, 2, std::vector<std::uint8_t>(15)}));
    EXPECT_TRUE(check_diffuse_image({2, 2, std::vector<std::uint8_t>(16)}));
}

TEST(ShaderRegistryLoad, ParsesEveryScriptInOrderAndSkipsBadFiles) {
    testsupport::TempTree tree;
    tree.write("base/scripts/a.shader",
               "textures/x/one { { map a.tga } }\ntextures/x/two { { map b.tga } }\n");
    tree.write("base/scripts/b.shader", "textures/x/two { { map c.tga blendfunc add } }\n");
    // The byte 0xff cannot occur in UTF-8. The hex escape ends at the dot, which is not a hex
    // digit.
    const std::string bad = "textures/x/three { { map \xff.tga } }";
    tree.write("base/scripts/c.shader", bad);
    tree.write("base/scripts/d.shader", "textures/x/four { }");
    tree.write("base/scripts/notes.txt", "textures/x/five { }");
    filesystem::Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("base")));
    // The removal has to follow the mount, so that the file is still in the listing when its read
    // fails.
    std::filesystem::remove(tree.path("base/scripts/d.shader"));  // listed, then unreadable

    // Opened before the load so that it catches the load's messages.
    LogCapture capture;
    const ShaderRegistry registry = load_shader_registry(vfs);
    // Definitions "one" and "two" remain: "two" appears in both a.shader and b.shader but holds
    // one key.
    EXPECT_EQ(registry.size(), 2u);
    ASSERT_TRUE(registry.contains("textures/x/two"));
    EXPECT_EQ(plan_material("textures/x/two", registry)->image, "c.tga");  // the later file wins
    const auto texts = capture.texts("kr_renderer::material");
    ASSERT_EQ(texts.size(), 3u);
    // rfind with position 0 is a prefix test, leaving the wording of the underlying error open.
    EXPECT_EQ(texts[0].rfind("shader 'scripts/c.shader' non-UTF8: ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("shader 'scripts/d.shader' KO: ", 0), 0u) << texts[1];
    // The total counts definitions parsed, not keys kept: two from a.shader and one from b.shader.
    // All four .shader files count, the two failed ones included, but notes.txt does not.
    EXPECT_EQ(texts[2], "shader registry : 3 shaders chargés depuis 4 fichiers");

    // An empty file system gives an empty registry, without failing.
    EXPECT_TRUE(load_shader_registry(filesystem::Vfs{}).empty());
}

}  // namespace
}  // namespace kr::renderer
