/*
 * Checks how prop models are found on disk, parsed, pre-transformed and scaled, from the plain
 * search helpers up to an App loading its props. The search and load tests build a temporary file
 * tree with generated GLB files, so vertex counts, spacing and light counts are known in advance.
 * Tests that check messages open a log capture just before the call they watch, then compare the
 * result and the captured lines. A transformed load is judged against a plain load of the same
 * bytes, with the expected values worked out by glm. The last test needs a display, while the
 * others run without a renderer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/app/app.hpp"
#include "engine/level/assets.hpp"
#include "engine/match/test_util.hpp"
#include "model/glb.hpp"
#include "support/glb_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using common::LogLevel;
using testsupport::LogCapture;
using testsupport::TempTree;

// Keeps the order of the capture and drops lines of other targets, so renderer messages cannot
// upset the exact comparisons below.
std::vector<std::string> lines_at(const LogCapture& capture, LogLevel level) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.level == level && line.target == "kr::app") out.push_back(line.text);
    }
    return out;
}

// Each case fixes the whole list and its order, because the search takes the first root that
// works. From "/a/b/c" the walk adds the folder itself, then "/a/b" and "/a", and stops there even
// though "/" is still above.
TEST(AssetRoots, WorkingFolderThenTheExecutablesFolderAndTwoParents) {
    using Roots = std::vector<fs::path>;
    struct Case {
        std::optional<fs::path> working;
        std::optional<fs::path> exe_folder;
        Roots want;
    };
    const Case cases[] = {
        {"/w", "/a/b/c", Roots{"/w", "/a/b/c", "/a/b", "/a"}},
        // The root is its own parent: the list ends there.
        {"/w", "/a", Roots{"/w", "/a", "/"}},
        {std::nullopt, "/", Roots{"/"}},
        // Not de-duplicated.
        {"/x/y", "/x/y", Roots{"/x/y", "/x/y", "/x", "/"}},
        {"/w", std::nullopt, Roots{"/w"}},
        {std::nullopt, std::nullopt, Roots{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asset_roots(c.working, c.exe_folder), c.want) << c.exe_folder.value_or("-");
    }

    // The overload without arguments asks the running process. The size is asserted first because
    // the next two lines index the list, and the expected executable folder is read from Linux's
    // /proc.
    const Roots live = asset_roots();
    ASSERT_GE(live.size(), 2u);
    EXPECT_EQ(live[0], fs::current_path());
    EXPECT_EQ(live[1], fs::read_symlink("/proc/self/exe").parent_path());
}

// Four roots come out of asset_roots here: work, bin/sub, bin and the tree's own root. The search
// must warn about the first, pass over the second in silence and stop at the third.
TEST(FindGlbAsset, TheFirstFileThatParsesWinsAfterSilentMissesAndParseWarnings) {
    TempTree tree;
    // The working folder has a broken copy, a FIFO stands under the executable's folder, and
    // its parent has the good file.
    tree.write("work/assets/models/crate.glb", "glTF, but not really");
    // Opening a FIFO for reading normally blocks until a writer appears, so a search that opened
    // this one could hang. Where no FIFO can be made the path is just missing, and the same
    // expectations still hold.
    const bool fifo = tree.make_fifo("bin/sub/assets/models/crate.glb");
    tree.write("bin/assets/models/crate.glb",
               testsupport::prop_glb({.vertices = 6, .spacing = 2.0f, .lights = 2}));
    const std::vector<fs::path> roots = asset_roots(tree.path("work"), tree.path("bin/sub"));
    const std::vector<std::string> candidates = {"assets/models/crate.glb"};

    LogCapture capture(LogLevel::Info);
    const auto found = find_glb_asset(roots, "crate", candidates, std::nullopt);
    ASSERT_TRUE(found);
    const std::string good = (tree.path("bin") / "assets/models/crate.glb").string();
    EXPECT_EQ(found->path, good);
    EXPECT_EQ(found->model.lights.size(), 2u);

    const std::string bad = (tree.path("work") / "assets/models/crate.glb").string();
    const std::string_view broken = "glTF, but not really";
    // The broken bytes are parsed directly to obtain the parser's own message, so the expected
    // warning follows its wording instead of repeating it here.
    const auto parse_error = model::load_glb(std::vector<std::uint8_t>(broken.begin(), broken.end()));
    ASSERT_FALSE(parse_error);
    // Comparing the whole list, not just looking for one entry, also proves that the FIFO left no
    // warning behind.
    EXPECT_EQ(lines_at(capture, LogLevel::Warn),
              std::vector<std::string>{
                  fmt::format("prop GLB 'crate' '{}': {}", bad, parse_error.error().message())});
    // A 2-unit grid of six points: (0..4, 0..2), half diagonal sqrt(5).
    EXPECT_EQ(lines_at(capture, LogLevel::Info),
              std::vector<std::string>{fmt::format(
                  "prop GLB 'crate' chargé : '{}' (6 verts, 6 idx, radius 2.2, 2 lights)", good)});
    if (!fifo) GTEST_LOG_(INFO) << "no FIFO here: only the broken copy was passed over";
}

// Each vertex of a pre-transformed load against the same vertex loaded plainly: positions
// M x (p, 1) as glm computes it, normals M's inverse transpose times the plain normal,
// normalised; the pads stay zero.
void expect_pre_transformed(const model::GlbModel& moved, const model::GlbModel& plain, const glm::mat4& m) {
    // A fatal assertion returns from this helper only, and gtest allows it only in functions
    // returning void. It guards the loop, which indexes both vectors by the same number.
    ASSERT_EQ(moved.vertices.size(), plain.vertices.size());
    // Normals need the inverse transpose to stay perpendicular to their surface under uneven
    // scaling or shear. Only the upper 3x3 part is used, as a translation must not change a
    // direction.
    const glm::mat3 turn = glm::inverseTranspose(glm::mat3(m));
    for (std::size_t i = 0; i < plain.vertices.size(); ++i) {
        const model::GlbVertex& in = plain.vertices[i];
        const model::GlbVertex& out = moved.vertices[i];
        // The fourth component 1 lets the translation column take part.
        const glm::vec3 p = glm::vec3(m * glm::vec4(in.position[0], in.position[1], in.position[2], 1.0f));
        const glm::vec3 n = glm::normalize(turn * glm::vec3(in.normal[0], in.normal[1], in.normal[2]));
        for (int k = 0; k < 3; ++k) {
            // Positions are compared exactly, so the loader has to perform the same
            // single-precision arithmetic as the expression above. Normals get a small tolerance
            // for the rounding of inversion and normalisation.
            EXPECT_EQ(out.position[k], p[k]) << "vertex " << i << " axis " << k;
            EXPECT_NEAR(out.normal[k], n[k], 1e-6f) << "vertex " << i << " axis " << k;
        }
        EXPECT_EQ(out.pad0, 0.0f);
        EXPECT_EQ(out.pad1, 0.0f);
        // A byte comparison shows that the texture coordinates were carried over untouched,
        // without any rounding allowance.
        EXPECT_EQ(std::memcmp(out.uv, in.uv, sizeof in.uv), 0);
    }
}

TEST(FindGlbAsset, APreTransformMovesVerticesAfterTheirNodesAndKeepsTheFilesBounds) {
    // glm's helpers multiply on the right, so a vertex is scaled first, then tilted by 0.3 radians
    // about x, then turned about y. The uneven scale makes the inverse transpose differ from the
    // matrix itself, so using the wrong one for normals would show.
    const glm::mat4 m =
        glm::scale(glm::rotate(half_turn_about_y(), 0.3f, glm::vec3(1, 0, 0)), glm::vec3(2.0f, 0.5f, 1.0f));
    // A flat grid, and a box whose node scales it unevenly (its normals turn twice).
    const std::vector<std::uint8_t> files[] = {
        testsupport::prop_glb({.vertices = 7, .spacing = 0.5f}),
        testsupport::glb_box({.node_scale = std::array<float, 3>{2.0f, 1.0f, 0.5f}}),
    };
    for (const std::vector<std::uint8_t>& bytes : files) {
        TempTree tree;
        tree.write("assets/models/rock.glb", bytes);
        const std::vector<fs::path> roots = {tree.path("")};
        const std::vector<std::string> candidates = {"assets/models/rock.glb"};
        const auto found = find_glb_asset(roots, "rock", candidates, m);
        ASSERT_TRUE(found);
        // The plain load already has the node's scale applied, so the comparison isolates the
        // pre-transform and fails if it were applied before the node's transform.
        const auto plain = model::load_glb(bytes);
        ASSERT_TRUE(plain);
        expect_pre_transformed(found->model, plain.value(), m);
        // The bounds must equal those of the plain load: they are not recomputed from the moved
        // vertices.
        EXPECT_EQ(found->model.bounds_min, plain.value().bounds_min);
        EXPECT_EQ(found->model.bounds_max, plain.value().bounds_max);
    }
}

TEST(FindGlbAsset, WhenNothingLoadsOneWarningListsEveryPathTried) {
    TempTree tree;
    tree.make_dir("a/assets/models/ghost.glb");  // a folder is not a file
    const std::vector<fs::path> roots = {tree.path("a"), tree.path("b")};
    // Joining a root with an absolute path in std::filesystem discards the root, so this candidate
    // yields the same path whichever root is being tried.
    const std::string absolute = (tree.root() / "elsewhere/ghost.glb").string();
    const std::vector<std::string> candidates = {"assets/models/ghost.glb", absolute};

    LogCapture capture(LogLevel::Info);
    // Two roots times two candidates give four lines in the message. The order is root by root,
    // with the candidates inside each root: a's file, the absolute path, b's file, the absolute
    // path again.
    EXPECT_FALSE(find_glb_asset(roots, "ghost", candidates, std::nullopt));
    const std::string a = (tree.path("a") / "assets/models/ghost.glb").string();
    const std::string b = (tree.path("b") / "assets/models/ghost.glb").string();
    // The absolute candidate stands for itself under each root.
    EXPECT_EQ(lines_at(capture, LogLevel::Warn),
              std::vector<std::string>{
                  fmt::format("prop GLB 'ghost' : aucun asset trouvé. Cherché dans :\n  {}\n  {}\n  {}\n  {}",
                              a, absolute, b, absolute)});
    EXPECT_TRUE(lines_at(capture, LogLevel::Info).empty());

    capture.clear();
    // With no roots there is nothing to try, not even the absolute candidate, yet the warning
    // still appears with an empty list after its heading.
    EXPECT_FALSE(find_glb_asset({}, "ghost", candidates, std::nullopt));
    EXPECT_EQ(lines_at(capture, LogLevel::Warn),
              std::vector<std::string>{"prop GLB 'ghost' : aucun asset trouvé. Cherché dans :"});
}

// Roots outrank candidates: all names are tried under one root before the next root is looked at.
TEST(FindGlbAsset, TheLightningBeamFallsBackOnItsSecondFile) {
    const LevelProp* beam = find_level_prop("lightning_beam");
    ASSERT_NE(beam, nullptr);
    const std::vector<std::string> candidates = prop_candidates(*beam);
    // The order is asserted because the indices 0 and 1 used below depend on it.
    ASSERT_EQ(candidates, (std::vector<std::string>{"assets/models/lightning_beam.glb",
                                                    "assets/models/lighting_pack_chain_lighting.glb"}));
    TempTree tree;
    // Under the second root only the fall-back file; under the third, both.
    tree.write("2/assets/models/lighting_pack_chain_lighting.glb", testsupport::prop_glb({.lights = 1}));
    tree.write("3/assets/models/lightning_beam.glb", testsupport::prop_glb());
    tree.write("3/assets/models/lighting_pack_chain_lighting.glb", testsupport::prop_glb());
    const std::vector<fs::path> roots = {tree.path("1"), tree.path("2"), tree.path("3")};
    LogCapture capture(LogLevel::Info);
    const auto found = find_glb_asset(roots, "lightning_beam", candidates, std::nullopt);
    ASSERT_TRUE(found);
    // Root 2 holds only the second name and still beats root 3, which holds the preferred one.
    EXPECT_EQ(found->path, (tree.path("2") / candidates[1]).string());

    // Within a single root that has both files, the first candidate wins.
    const std::vector<fs::path> last = {tree.path("3")};
    EXPECT_EQ(find_glb_asset(last, "lightning_beam", candidates, std::nullopt)->path,
              (tree.path("3") / candidates[0]).string());
}

TEST(PreTransform, NormalsFollowTheInverseTransposeAndASingularMatrixLeavesNone) {
    // glm takes columns, so x maps to (2, 0.5, 0), z to (0.3, 0, 0.25), and the last column moves
    // by (7, 8, 9). The determinant is 2 x 1 x 0.25 = 0.5, so this matrix can be inverted.
    const glm::mat4 sheared = glm::mat4(glm::vec4(2, 0.5f, 0, 0), glm::vec4(0, 1, 0, 0),
                                        glm::vec4(0.3f, 0, 0.25f, 0), glm::vec4(7, 8, 9, 1));
    const glm::mat4 cases[] = {
        glm::mat4(1.0f),
        glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.3f, 1.0f, -0.2f)),
        glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)), glm::vec3(1, 3, 0.5f)),
        sheared,
        half_turn_about_y(),
    };
    // Six face normals.
    const std::vector<std::uint8_t> box = testsupport::glb_box();
    const model::GlbModel plain = model::load_glb(box).value();
    for (const glm::mat4& m : cases) {
        const auto moved = model::load_glb(box, m);
        ASSERT_TRUE(moved);
        expect_pre_transformed(moved.value(), plain, m);
    }

    // A NaN determinant compares unequal to zero, so this case catches a check that tests only for
    // zero.
    const glm::mat4 nan_scale = glm::scale(glm::mat4(1.0f), glm::vec3(1, NAN, 1));
    // The uniform scale of 1e-20 is invertible on paper, but its determinant of 1e-60 underflows
    // to zero in a float. It must therefore behave like the flat scale before it.
    for (const glm::mat4& singular : {glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, 0)),
                                      glm::scale(glm::mat4(1.0f), glm::vec3(1e-20f)), nan_scale}) {
        const auto moved = model::load_glb(box, singular);
        ASSERT_TRUE(moved);
        // Without a usable inverse the normals must be exactly zero, not NaN or infinite, and the
        // load itself still succeeds.
        for (const model::GlbVertex& v : moved.value().vertices)
            EXPECT_EQ(glm::vec3(v.normal[0], v.normal[1], v.normal[2]), glm::vec3(0.0f));
        EXPECT_EQ(moved.value().bounds_min, plain.bounds_min);
    }
}

// Pi rounded to a float lies slightly above the true value, so its sine is about -8.74e-8 instead
// of zero. These tiny terms are expected in the matrix, and one with clean zeros would fail the
// test.
TEST(PreTransform, TheRailgunsHalfTurnIsComputedInSinglePrecision) {
    const glm::mat4 m = half_turn_about_y();
    EXPECT_FLOAT_EQ(m[0][0], -1.0f);
    EXPECT_FLOAT_EQ(m[0][2], 8.742278e-8f);
    EXPECT_FLOAT_EQ(m[2][0], -8.742278e-8f);
    EXPECT_FLOAT_EQ(m[2][2], -1.0f);
    EXPECT_EQ(m[1], glm::vec4(0, 1, 0, 0));
    EXPECT_EQ(m[3], glm::vec4(0, 0, 0, 1));

    // Positions move, normals turn, the bounds stay as read.
    const std::vector<std::uint8_t> bytes = testsupport::prop_glb({.vertices = 4, .spacing = 2.0f});
    const glm::vec3 bounds_max = model::load_glb(bytes).value().bounds_max;
    // The half turn acts first and the shift by 10 second. Vertex 1 starts at x = 2 and z = 0, and
    // so ends at x = -2 and z = 10. Its z gets a tolerance because the sine term adds a small
    // remainder.
    const model::GlbModel model =
        model::load_glb(bytes, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 10)) * m).value();
    EXPECT_FLOAT_EQ(model.vertices[1].position[0], -2.0f);
    EXPECT_NEAR(model.vertices[1].position[2], 10.0f, 1e-5f);
    EXPECT_FLOAT_EQ(model.vertices[1].normal[2], -1.0f);
    EXPECT_EQ(model.bounds_max, bounds_max);
}

// The scale is the prop's target size divided by the native radius: 25 / 2 = 12.5 for the crate,
// 22 / 4 = 5.5 for the medkit and 40 / 4 = 10 for the quad. A radius of exactly 0.001 is already
// too small, and NaN or an absent radius gives no scale.
TEST(PropAutoScale, TargetOverRadiusAboveAThousandth) {
    const LevelProp& crate = *find_level_prop("ammo_crate");
    const LevelProp& quad = *find_level_prop("quad_pickup");
    const LevelProp& medkit = *find_level_prop("medkit");
    struct Case {
        const LevelProp* prop;
        std::optional<float> radius;
        std::optional<float> want;
        // Empty means that no line may be logged, which holds for the quad even though it does get
        // a scale.
        std::string line;
    };
    const Case cases[] = {
        {&crate, 2.0f, 12.5f, "ammo_crate: native radius=2.00, scale auto=12.500"},
        {&medkit, 4.0f, 5.5f, "medkit: native radius=4.00, scale auto=5.500"},
        {&quad, 4.0f, 10.0f, ""},
        {&crate, 0.001f, std::nullopt, ""},
        {&crate, NAN, std::nullopt, ""},
        {&crate, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps the lines of earlier cases out of the comparison.
        LogCapture capture(LogLevel::Info);
        EXPECT_EQ(prop_auto_scale(*c.prop, c.radius), c.want) << c.prop->name;
        EXPECT_EQ(capture.texts("kr::app"),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
}

TEST(LoadLevelProps, TheTwentyFiveLoadInOrderWithTheirLightsAndOnlyTheRailgunTurned) {
    TempTree tree;
    for (const LevelProp& prop : level_props()) {
        // Each file is named after its prop, which for lightning_beam is also the first of its two
        // candidates.
        tree.write(fmt::format("assets/models/{}.glb", prop.name), testsupport::prop_glb({.lights = 1}));
    }
    // App::load_level_props takes no roots, so the test steers the search through the working
    // folder, the first root that asset_roots returns.
    const testsupport::WorkingFolder here(tree.root());
    auto app = testing_match::make_solo_app();
    // An entry under a name that is no prop, used at the end to show that loading replaces single
    // entries and does not clear the map.
    app->prop_lights["stale"] = {};

    LogCapture capture(LogLevel::Info);
    app->load_level_props();
    const std::vector<std::string> loaded = lines_at(capture, LogLevel::Info);
    // This count is fatal because the loop below reads one line for each prop, pairing them by
    // position.
    ASSERT_EQ(loaded.size(), 25u);
    std::vector<std::string_view> order;
    for (const LevelProp& prop : level_props()) order.push_back(prop.name);
    EXPECT_EQ(order[0], "ammo_crate");
    EXPECT_EQ(order[1], "quad_pickup");
    EXPECT_EQ(order[3], "railgun_pickup");
    EXPECT_EQ(order[24], "lightning_beam");
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The expected path is built from the current folder, not from the tree's root, because
        // the system may report the same folder under a resolved name when the temporary path
        // contains a symbolic link.
        EXPECT_TRUE(loaded[i].starts_with(fmt::format("prop GLB '{}' chargé : '{}/assets/models/{}.glb'",
                                                      order[i], fs::current_path().string(), order[i])))
            << loaded[i];
        // Comparing the two conditions checks both directions: the railgun must carry the suffix,
        // and the other props must not.
        EXPECT_EQ(loaded[i].ends_with(" [pre-xform]"), order[i] == "railgun_pickup") << loaded[i];
        EXPECT_EQ(app->prop_lights.at(std::string(order[i])).size(), 1u);
    }
    EXPECT_TRUE(lines_at(capture, LogLevel::Warn).empty());
    // Without a renderer nothing is registered, so no scale is set.
    EXPECT_TRUE(app->prop_scales.empty());

    // A second load replaces the lights and says so again.
    tree.write("assets/models/medkit.glb", testsupport::prop_glb({.lights = 3}));
    capture.clear();
    app->load_pickup_prop("medkit");
    EXPECT_EQ(app->prop_lights.at("medkit").size(), 3u);
    EXPECT_EQ(lines_at(capture, LogLevel::Info).size(), 1u);
    EXPECT_EQ(app->prop_lights.count("stale"), 1u);

    capture.clear();
    // An unknown name is ignored without a message of any target at the captured levels.
    app->load_pickup_prop("not_a_prop");
    EXPECT_TRUE(capture.texts().empty());
}

// A real renderer on a hidden window: the mesh goes to its prop part, and its radius sets the
// prop's scale.
TEST(LoadPickupPropGpu, TheRendererTakesTheMeshAndItsRadiusSetsTheScale) {
    // Even a hidden window needs a display, so a machine without one skips the test instead of
    // failing it.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    TempTree tree;
    tree.write("assets/models/medkit.glb", testsupport::prop_glb({.vertices = 4, .spacing = 2.0f}));
    const testsupport::WorkingFolder here(tree.root());
    auto window =
        gpu::Window::create({.title = "kr-props-test", .width = 32, .height = 24, .hidden = true}, {});
    ASSERT_TRUE(window);
    auto made = renderer::Renderer::create(window.value());
    ASSERT_TRUE(made);
    auto app = testing_match::make_solo_app();
    app->renderer.emplace(std::move(made).value());

    LogCapture capture(LogLevel::Info);
    app->load_pickup_prop("medkit");
    // has_model answers with the registered mesh's radius, or with nothing when the name is
    // unknown, so one call gives both the check and the input for the expected scale.
    const std::optional<float> radius = app->renderer->has_model("medkit");
    ASSERT_TRUE(radius);
    EXPECT_GT(*radius, 0.001f);
    ASSERT_EQ(app->prop_scales.count("medkit"), 1u);
    EXPECT_FLOAT_EQ(app->prop_scales.at("medkit"), *prop_auto_scale(*find_level_prop("medkit"), radius));
    EXPECT_EQ(capture.texts("kr_renderer::drone").size(), 2u);  // the prop part, then the upload

    // A prop that is not found registers nothing and gets no scale.
    app->load_pickup_prop("ammo_crate");
    EXPECT_FALSE(app->renderer->has_model("ammo_crate"));
    EXPECT_EQ(app->prop_scales.count("ammo_crate"), 0u);
    // Drops the renderer while the window it was created from still exists.
    app->renderer.reset();
}

}  // namespace
}  // namespace kr::engine
