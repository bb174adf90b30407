/*
 * Feeds short script texts to parse_shader_file and compares the resulting records with expected
 * ones. Most tests are tables of cases: a body goes through parse_one, or through parse_stage,
 * which adds the braces of a stage and calls parse_one, so a case holds just the lines under test.
 * The body is streamed into the failure message to show which case broke. Taken together, the
 * cases pin down what bad input does: depending on the keyword, it falls back to a default, drops
 * the entry, or clears a value set earlier.
 */
#include "shader/shader.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace kr::shader {
namespace {

using common::LogLevel;

// Parses "name { body }" and returns the one definition.
ShaderDef parse_one(const std::string& body) {
    ShaderMap map;
    // The line feed before the closing brace keeps it on a line of its own, so skipping the rest
    // of the last body line cannot swallow it.
    parse_shader_file(map, "s {\n" + body + "\n}", "t.shader");
    EXPECT_EQ(map.size(), 1u) << body;
    // EXPECT_EQ records a failure but carries on, so an empty map has to be caught before begin()
    // is dereferenced; the caller then compares against a default record.
    if (map.empty()) return {};
    // Returned as a copy, because the map and its shared pointers end with this function.
    return *map.begin()->second;
}

// Wraps the text in a second pair of braces, which makes it the only stage of the shader from
// parse_one, and returns a copy of that stage.
ShaderStage parse_stage(const std::string& stage_body) {
    const ShaderDef def = parse_one("{\n" + stage_body + "\n}");
    EXPECT_EQ(def.stages.size(), 1u) << stage_body;
    // Same guard as in parse_one: indexing an empty vector would be undefined behaviour after a
    // mere EXPECT failure.
    if (def.stages.empty()) return {};
    return def.stages[0];
}

TEST(ShaderFile, NamesBlocksAndRecovery) {
    testsupport::LogCapture capture;
    ShaderMap map;
    const auto count = parse_shader_file(map,
                                         "textures/base/Wall { }\n"
                                         "textures/base/wall { sort 3 }\n"
                                         "{ nameless { nested } }\n"
                                         "broken word { skipped }\n"
                                         "after { cull back }\n",
                                         "x.shader");
    // Counts stores, not names: Wall, wall and after make three, but the first two fold to the
    // same lower-case key, so the map ends with two entries.
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(map.size(), 2u);
    // ASSERT stops the test here, since operator[] below would insert a null pointer for a missing
    // name and the arrow would then dereference it.
    ASSERT_TRUE(map.count("textures/base/wall"));
    EXPECT_EQ(map["textures/base/wall"]->name, "textures/base/wall");
    // Only the second definition has a sort value, so finding 3 shows that the later one replaced
    // the earlier.
    EXPECT_EQ(map["textures/base/wall"]->sort, 3.0f);
    ASSERT_TRUE(map.count("after"));
    EXPECT_EQ(map["after"]->cull, CullMode::Back);
    // The nested braces cost no extra message, so a nameless block is skipped as a whole. `broken`
    // is given up at `word`, which leaves `{ skipped }` without a name and causes the second
    // nameless warning. The final line reports the same three stores as the return value.
    EXPECT_EQ(capture.texts("kr_shader"),
              (std::vector<std::string>{"shader parser (x.shader): accolade sans nom — skip",
                                        "shader parser (x.shader): shader `broken` : attendu '{', trouvé `word`",
                                        "shader parser (x.shader): accolade sans nom — skip",
                                        "shader parser (x.shader) : 3 shaders parsés"}));
}

TEST(ShaderFile, OnlyANamelessBlockStoresNothing) {
    ShaderMap map;
    // The words inside the block must not be mistaken for a shader name once the block is skipped.
    EXPECT_EQ(parse_shader_file(map, "{ map x }", "n.shader"), 0u);
    EXPECT_TRUE(map.empty());
}

TEST(ShaderFile, CutOffBodyIsStillStored) {
    ShaderMap map;
    // Both closing braces are missing, yet the open stage is kept and the shader is stored and
    // counted. The stage brace also follows the surfaceparm value on the same line and must still
    // open a stage.
    EXPECT_EQ(parse_shader_file(map, "cut { surfaceparm NoDraw { map a.tga", "c.shader"), 1u);
    ASSERT_EQ(map["cut"]->stages.size(), 1u);
    EXPECT_EQ(map["cut"]->surface_params, std::vector<std::string>{"nodraw"});
}

TEST(ShaderGlobals, CullAndSort) {
    struct Case {
        std::string body;
        CullMode cull;
        std::optional<float> sort;
    };
    // An unknown cull word leaves the Front default. Sort words map to numbers, such as additive
    // to 9 and nearest to 16, while an unknown one clears the value: `sort 3` followed by `sort
    // nonsense` ends with none.
    const Case cases[] = {
        {"", CullMode::Front, std::nullopt},
        {"cull front", CullMode::Front, std::nullopt},
        {"cull sideways", CullMode::Front, std::nullopt},
        {"cull none", CullMode::TwoSided, std::nullopt},
        {"CULL Disable", CullMode::TwoSided, std::nullopt},
        {"cull twosided", CullMode::TwoSided, std::nullopt},
        {"cull back", CullMode::Back, std::nullopt},
        {"sort 7.5", CullMode::Front, 7.5f},
        {"sort additive", CullMode::Front, 9.0f},
        {"sort nearest", CullMode::Front, 16.0f},
        {"sort 3\nsort nonsense", CullMode::Front, std::nullopt},
    };
    for (const auto& c : cases) {
        const ShaderDef def = parse_one(c.body);
        EXPECT_EQ(def.cull, c.cull) << c.body;
        EXPECT_EQ(def.sort, c.sort) << c.body;
    }
}

TEST(ShaderGlobals, FlagsImagesAndSurfaceParams) {
    // The unknown key costs only its own line. The last keyword starts with three non-ASCII bytes
    // where the earlier one has a plain k, and it must still match, so its path replaces
    // lights/l.tga. Surface parameters are lower-cased, image paths keep their case.
    const ShaderDef def = parse_one(
        "portal\nnopicmip\nnomipmaps\npolygonoffset\nsurfaceparm NoMarks\n"
        "qer_editorimage Textures/Editor.TGA\nkrmap_lightimage lights/l.tga\nunknownkey a b c\n"
        "\xE2\x84\xAArmap_lightimage lights/kelvin.tga");
    EXPECT_TRUE(def.portal && def.no_picmip && def.no_mipmaps && def.polygon_offset);
    EXPECT_EQ(def.surface_params, std::vector<std::string>{"nomarks"});
    EXPECT_EQ(def.editor_image, "Textures/Editor.TGA");
    EXPECT_EQ(def.light_image, "lights/kelvin.tga");
}

TEST(ShaderGlobals, SkyAndFog) {
    struct Case {
        std::string body;
        std::optional<SkyParms> sky;
        std::optional<FogParms> fog;
    };
    // A dash means no box, and a height that is not a number gives 512. Fog is kept even when
    // parts are unreadable: a bad colour component becomes 0.5 and a bad distance 1024. The
    // parentheses around the colour are optional.
    const Case cases[] = {
        {"skyparms - - -", SkyParms{std::nullopt, std::nullopt, 512.0f}, std::nullopt},
        {"skyparms env/sky 256 env/near", SkyParms{"env/sky", "env/near", 256.0f}, std::nullopt},
        {"skyparms env/sky high -", SkyParms{"env/sky", std::nullopt, 512.0f}, std::nullopt},
        {"fogparms ( 0.1 0.2 0.3 ) 2048", std::nullopt, FogParms{{0.1f, 0.2f, 0.3f}, 2048.0f}},
        {"fogparms ( x 0.2 0.3 ) far", std::nullopt, FogParms{{0.5f, 0.2f, 0.3f}, 1024.0f}},
        {"fogparms 1 0 0 300", std::nullopt, FogParms{{1.0f, 0.0f, 0.0f}, 300.0f}},
    };
    for (const auto& c : cases) {
        const ShaderDef def = parse_one(c.body);
        EXPECT_EQ(def.sky, c.sky) << c.body;
        // Even `skyparms - - -` marks the shader as a sky, because the record exists although it
        // names no box.
        EXPECT_EQ(def.is_sky, c.sky.has_value()) << c.body;
        EXPECT_EQ(def.fog, c.fog) << c.body;
    }
}

TEST(ShaderGlobals, DeformVertexes) {
    // Four different numbers in script order (base, amplitude, phase, frequency), so that two
    // swapped fields would fail the comparison.
    const Wave sin_wave{WaveFunc::Sin, 1, 2, 3, 4};
    struct Case {
        std::string body;
        std::vector<Deform> want;
    };
    // Deforms pile up in script order. Unlike fog, one bad argument or an unknown wave function
    // drops the whole deform instead of filling in a default.
    const Case cases[] = {
        {"deformvertexes wave 100 sin 1 2 3 4", {deform::Wave{100, sin_wave}}},
        {"deformVertexes normal 0.5 2", {deform::Normal{0.5f, 2}}},
        {"deformvertexes bulge 1 2 3", {deform::Bulge{1, 2, 3}}},
        {"deformvertexes move 1 2 3 sin 1 2 3 4", {deform::Move{{1, 2, 3}, sin_wave}}},
        {"deformvertexes autosprite\ndeformvertexes autoSprite2", {deform::AutoSprite{}, deform::AutoSprite2{}}},
        {"deformvertexes wave 100 wobble 1 2 3 4", {}},
        {"deformvertexes bulge 1 x 3", {}},
        {"deformvertexes twist 1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_one(c.body).deforms, c.want) << c.body;
}

TEST(ShaderStages, Maps) {
    struct Case {
        std::string body;
        std::optional<StageMap> map;
        bool clamp;
    };
    // Keywords match in any case, but `$lightmap` is matched exactly, so `$LIGHTMAP` becomes an
    // ordinary path. After clampmap the dollar names have no special meaning either. An unreadable
    // animmap frequency becomes 1 and the frames are kept.
    const Case cases[] = {
        {"map $lightmap", stage_map::Lightmap{}, false},
        {"map $LIGHTMAP", stage_map::Image{"$LIGHTMAP"}, false},
        {"map $whiteimage", stage_map::WhiteImage{}, false},
        {"MAP Textures/A.tga", stage_map::Image{"Textures/A.tga"}, false},
        {"clampmap $lightmap", stage_map::Image{"$lightmap"}, true},
        {"animmap 10 a.tga b.tga c.tga\nblendFunc add", stage_map::AnimMap{10, {"a.tga", "b.tga", "c.tga"}}, false},
        {"animmap fast a.tga", stage_map::AnimMap{1, {"a.tga"}}, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const ShaderStage stage = parse_stage(c.body);
        EXPECT_EQ(stage.map, c.map) << c.body;
        EXPECT_EQ(stage.clamp, c.clamp) << c.body;
    }
    // The frame list has to end with its line: had it run on, blendFunc and add would have become
    // frames and the blend would be missing.
    EXPECT_EQ(parse_stage("animmap 10 a.tga b.tga c.tga\nblendFunc add").blend,
              (std::pair{BlendFactor::One, BlendFactor::One}));
}

TEST(ShaderStages, TcModsAndTcGen) {
    const Wave tri{WaveFunc::Triangle, 0, 1, 0, 0.5f};
    struct Case {
        std::string body;
        std::vector<TcMod> mods;
        std::optional<TcGen> gen;
    };
    // Valid mods are appended in order and bad ones are left out, whereas tcgen holds a single
    // value that a failed line clears: environment followed by a vector with `y` in it ends with
    // none.
    const Case cases[] = {
        {"tcmod rotate 30\ntcmod scroll 1 -2", {tc_mod::Rotate{30}, tc_mod::Scroll{1, -2}}, std::nullopt},
        {"tcmod scale 2 2\ntcmod stretch triangle 0 1 0 0.5", {tc_mod::Scale{2, 2}, tc_mod::Stretch{tri}}, std::nullopt},
        {"tcmod turb 0 .25 0 1", {tc_mod::Turb{0, 0.25f, 0, 1}}, std::nullopt},
        {"tcmod transform 1 0 0 1 .5 .5", {tc_mod::Transform{1, 0, 0, 1, 0.5f, 0.5f}}, std::nullopt},
        {"tcmod scroll 1 x", {}, std::nullopt},
        {"tcmod wobble 1", {}, std::nullopt},
        {"tcgen environment", {}, tc_gen::Environment{}},
        {"tcGen texture", {}, tc_gen::Base{}},
        {"tcgen lightmap", {}, tc_gen::Lightmap{}},
        {"tcgen vector ( 1 0 0 ) ( 0 1 0 )", {}, tc_gen::Vector{{1, 0, 0}, {0, 1, 0}}},
        {"tcgen environment\ntcgen vector ( 1 0 0 ) ( 0 y 0 )", {}, std::nullopt},
        {"tcgen spiral", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const ShaderStage stage = parse_stage(c.body);
        EXPECT_EQ(stage.tc_mods, c.mods) << c.body;
        EXPECT_EQ(stage.tc_gen, c.gen) << c.body;
    }
}

TEST(ShaderStages, ColourAndAlphaGenerators) {
    const Wave sq{WaveFunc::Square, 0.5f, 0.5f, 0, 2};
    // Equality compares every member, so the fields a kind does not use must hold their defaults
    // here; a stray value left by the parser would fail the case.
    RgbGen rgb_wave{RgbGenKind::Wave, sq, {0, 0, 0}};
    RgbGen rgb_const{RgbGenKind::Const, {}, {1, 0.5f, 0}};
    RgbGen rgb_vertex{RgbGenKind::ExactVertex, {}, {0, 0, 0}};
    AlphaGen a_const{AlphaGenKind::Const, {}, 0.25f};
    AlphaGen a_portal{AlphaGenKind::Portal, {}, 256};
    AlphaGen a_spec{AlphaGenKind::LightingSpecular, {}, 0};
    struct Case {
        std::string body;
        std::optional<RgbGen> rgb;
        std::optional<AlphaGen> alpha;
    };
    // An unknown generator, or a const without a number, removes the one set before it, so
    // `identity` followed by `glow` gives none rather than identity.
    const Case cases[] = {
        {"rgbgen wave square 0.5 0.5 0 2", rgb_wave, std::nullopt},
        {"rgbGen const ( 1 0.5 0 )", rgb_const, std::nullopt},
        {"rgbgen exactVertex", rgb_vertex, std::nullopt},
        {"rgbgen identity\nrgbgen glow", std::nullopt, std::nullopt},
        {"alphagen const 0.25", std::nullopt, a_const},
        {"alphagen portal 256", std::nullopt, a_portal},
        {"alphagen lightingSpecular", std::nullopt, a_spec},
        {"alphagen vertex\nalphagen const x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ShaderStage stage = parse_stage(c.body);
        EXPECT_EQ(stage.rgb_gen, c.rgb) << c.body;
        EXPECT_EQ(stage.alpha_gen, c.alpha) << c.body;
    }
}

TEST(ShaderStages, BlendAlphaAndDepth) {
    using Blend = std::optional<std::pair<BlendFactor, BlendFactor>>;
    struct Case {
        std::string body;
        Blend blend;
        std::optional<AlphaFunc> alpha_func;
        bool depth_equal;
        std::optional<bool> depth_write;
        bool detail;
    };
    // The one-word blends expand to factor pairs, for example filter to DstColor and Zero. Factor
    // names match in any case, and one unknown name drops the pair. `LT127` is not a known test
    // and clears the GT0 set on the line before.
    const Case cases[] = {
        {"blendfunc add", Blend{{BlendFactor::One, BlendFactor::One}}, std::nullopt, false, std::nullopt, false},
        {"blendfunc filter", Blend{{BlendFactor::DstColor, BlendFactor::Zero}}, std::nullopt, false, std::nullopt, false},
        {"blendFunc BLEND", Blend{{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha}}, std::nullopt, false,
         std::nullopt, false},
        {"blendfunc gl_src_alpha GL_ONE_MINUS_SRC_ALPHA", Blend{{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha}},
         std::nullopt, false, std::nullopt, false},
        {"blendfunc GL_ONE GL_NOTHING", std::nullopt, std::nullopt, false, std::nullopt, false},
        {"alphafunc ge128", std::nullopt, AlphaFunc::Ge128, false, std::nullopt, false},
        {"alphafunc GT0\nalphafunc LT127", std::nullopt, std::nullopt, false, std::nullopt, false},
        {"depthfunc equal\ndepthwrite\ndetail", std::nullopt, std::nullopt, true, true, true},
        {"depthfunc lequal", std::nullopt, std::nullopt, false, std::nullopt, false},
        // Keywords outside 3..10 characters only cost their own line.
        {"superlongkey blendfunc add\nalphafunc GT0", std::nullopt, AlphaFunc::Gt0, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const ShaderStage stage = parse_stage(c.body);
        EXPECT_EQ(stage.blend, c.blend) << c.body;
        EXPECT_EQ(stage.alpha_func, c.alpha_func) << c.body;
        EXPECT_EQ(stage.depth_equal, c.depth_equal) << c.body;
        // Unset differs from false here: a stage without depthwrite must report no value, so that
        // code using the stage can tell that the script was silent.
        EXPECT_EQ(stage.depth_write, c.depth_write) << c.body;
        EXPECT_EQ(stage.detail, c.detail) << c.body;
    }
}

}  // namespace
}  // namespace kr::shader
