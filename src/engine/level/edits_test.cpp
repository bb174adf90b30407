// The edits file: its text both ways, the roots it is read from and written to, failed saves,
// the generated decoration left out, the names of imported props and the GLB import. A
// windowless App whose prop meshes are the headless registry's (name → radius).
#include "engine/level/edits.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <locale>
#include <numbers>

#include <fmt/ranges.h>

#include "engine/match/test_util.hpp"
#include "support/brush_world.hpp"
#include "support/glb_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"
#include "support/terrain_fixtures.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using common::LogLevel;
using testsupport::LogCapture;
using testsupport::TempTree;

// Leaves normal and tint at PlacedProp's own defaults, so a test that looks at those fields sees
// what the code under test put there. Only props made with `generated` true stand for decoration
// that a save must leave out.
PlacedProp prop(std::string name, glm::vec3 at, float scale = 1.0f, float yaw = 0.0f, std::uint32_t align = 0,
                bool generated = false) {
    PlacedProp p;
    p.name = std::move(name);
    p.position = at;
    p.scale = scale;
    p.yaw = yaw;
    p.align = align;
    p.generated = generated;
    return p;
}

// emplace() comes before the loop so that an empty list still gives a registry, one with no mesh
// in it. That is how `edits_app({})` makes a "rock" line count as skipped; with the default list
// the same line is added.
std::unique_ptr<App> edits_app(std::initializer_list<const char*> meshes = {"rock"}) {
    auto app = testing_match::make_solo_app();
    app->headless_prop_radii.emplace();
    for (const char* name : meshes) (*app->headless_prop_radii)[name] = 10.0f;
    return app;
}

// Sample i holds 3 * (i % 16), so the values climb 0, 3, 6 … 45 and start again every 16 samples.
// The slope matters: on flat ground each point has the same normal, and a normal check would not
// show that the right spot was looked up.
std::shared_ptr<const terrain::Heightmap> sloped_terrain() {
    testsupport::HeightmapSpec spec = testsupport::centred_flat_spec(16, 8.0f);
    for (std::size_t i = 0; i < spec.samples.size(); ++i)
        spec.samples[i] = static_cast<std::uint16_t>(3 * (i % 16));
    return std::make_shared<terrain::Heightmap>(testsupport::make_heightmap(spec));
}

// Binary mode keeps the bytes as they are on disk, which the exact comparisons need. A file that
// cannot be opened reads as an empty string, so a missing save shows up as a text mismatch.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Decimal commas, as a French global locale would give to streams.
struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: a stream with this facet would print 123456.7 as "123.456,7", which
    // breaks both the field and its value when read back.
    std::string do_grouping() const override { return "\3"; }
};

TEST(EditsText, SaveThenLoadGivesTheSameBitsWithoutExponent) {
    // The locale owns the facet and deletes it, so the bare new needs no matching delete. Only the
    // save runs under this locale: the old one is put back before the first check, so a failing
    // assertion cannot leave it set for later tests.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    // Values picked to strain the number format: 0.1f has no exact binary form, 1e-7f and 3.0e38f
    // tempt a printer into an exponent, 123456.7f is long enough for digit grouping, and -1.4e-45f
    // is the smallest negative subnormal, a single mantissa bit that any loss of precision would
    // wipe out.
    const std::vector<PlacedProp> props{
        prop("rock", {0.1f, -0.5f, 1.0f}, 1e-7f, two_pi, 1),
        prop("rock", {123456.7f, 1e-7f, -0.5f}, 0.1f, 0.0f, 0),
        prop("rock", {3.0e38f, -1.4e-45f, 0.0f}, 123456.7f, -two_pi, 1),
    };
    TempTree tree;
    auto app = edits_app();
    app->terrain = sloped_terrain();
    app->placed_props = props;
    const std::vector<fs::path> roots{tree.root()};
    app->save_edits("round", roots);
    const std::string text = read_text(tree.path("assets/edits/round.txt"));
    std::locale::global(previous);

    // Numbers take their shortest form: 0.1f is "0.1" and not "0.100000001", and 1.0f is "1". The
    // prefix stops before the scale, whose 1e-7f is covered by the next check and by the reload.
    EXPECT_TRUE(
        text.starts_with("# kr-forge editor save — format: name x y z scale yaw align\nrock 0.1 -0.5 1 "))
        << text;
    // The search starts after the banner, which has an "e" of its own. The name "rock" has neither
    // character, so a hit can only come from a number with an exponent or a decimal comma.
    EXPECT_EQ(text.substr(text.find('\n') + 1).find_first_of("e,"), std::string::npos) << text;

    app->placed_props.clear();
    app->load_edits("round", roots);
    ASSERT_EQ(app->placed_props.size(), props.size());
    for (std::size_t i = 0; i < props.size(); ++i) {
        const PlacedProp& got = app->placed_props[i];
        // Bits are compared because == on floats treats -0 and 0 as equal, and a lost sign would
        // go unnoticed.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got.position[k]),
                      std::bit_cast<std::uint32_t>(props[i].position[k]))
                << i << " " << k;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got.scale), std::bit_cast<std::uint32_t>(props[i].scale)) << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got.yaw), std::bit_cast<std::uint32_t>(props[i].yaw)) << i;
        EXPECT_EQ(got.align, props[i].align) << i;
    }
    // A line has no field for the normal, so the load has to take it from the terrain under the
    // prop. Prop 0 is the one to check, as its align is 1 and its x and y are small.
    EXPECT_EQ(app->placed_props[0].normal, app->terrain->normal_at(0.1f, -0.5f));
}

// Comments, blank lines and lines with fewer than seven fields give no value. From seven fields on
// the line counts, and a field that is no usable number falls back on its own: 0 for a coordinate,
// 1 for the scale, 0 for yaw and align.
TEST(EditsText, LineParse) {
    struct Case {
        const char* line;
        std::optional<EditsLine> want;
    };
    // Some fallbacks: 1e39 is past the float maximum of about 3.4e38, so x becomes 0 while 2 and 3
    // stay; 99999999999 does not fit 32 bits, so align becomes 0; "+-1" has two signs and is no
    // number. The parser keeps an align of -1 as it is. A no-break space separates fields like a
    // blank, and words after the seventh field are dropped.
    const Case cases[] = {
        {"# a comment", std::nullopt},
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        {"rock 1 2 3 4 5", std::nullopt},
        {"rock a b c d e f", EditsLine{"rock", {0, 0, 0}, 1.0f, 0.0f, 0}},
        {"rock 10 -20.5 3 1 0 0", EditsLine{"rock", {10, -20.5f, 3}, 1.0f, 0.0f, 0}},
        {"rock 10 -20.5 3 1 0 0\r", EditsLine{"rock", {10, -20.5f, 3}, 1.0f, 0.0f, 0}},
        {"  rock\t+1  2 3 2 0.5 +1 ", EditsLine{"rock", {1, 2, 3}, 2.0f, 0.5f, 1}},
        {"rock 1 2 3 1 0 -1", EditsLine{"rock", {1, 2, 3}, 1.0f, 0.0f, -1}},
        {"rock nan inf -inf nan infinity 1", EditsLine{"rock", {0, 0, 0}, 1.0f, 0.0f, 1}},
        {"rock 1e39 2 3 1 0 0", EditsLine{"rock", {0, 2, 3}, 1.0f, 0.0f, 0}},
        {"rock +-1 2 3 1 0 +-1", EditsLine{"rock", {0, 2, 3}, 1.0f, 0.0f, 0}},
        {"rock 1 2 3 1 0 99999999999", EditsLine{"rock", {1, 2, 3}, 1.0f, 0.0f, 0}},
        {"rock 1 2 3 4 5 1 extra words", EditsLine{"rock", {1, 2, 3}, 4.0f, 5.0f, 1}},
        {"rock\u00a01 2 3 4 5 1", EditsLine{"rock", {1, 2, 3}, 4.0f, 5.0f, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_edits_line(c.line), c.want) << c.line;
}

TEST(LoadEdits, LinesAddSkipOrAreIgnored) {
    struct Case {
        const char* what;
        bool mesh;
        bool on_terrain;
        std::string text;
        std::size_t added;
        std::size_t skipped;
        std::uint32_t align;
    };
    // Its "rock 1 2 3" has four fields, so it counts neither as added nor as skipped. In the first
    // two cases only the line appended to it can move the counts.
    const std::string head = "# comment\n\nrock 1 2 3\n";
    // The align expected here is the placed prop's, not the parsed one: -1 ends as 1 on terrain,
    // and +1 ends as 0 when the level has none.
    const Case cases[] = {
        {"bad fields, a mesh", true, false, head + "rock a b c d e f\n", 1, 0, 0},
        {"bad fields, no mesh", false, false, head + "rock a b c d e f\n", 0, 1, 0},
        {"align -1 on terrain", true, true, "rock 1 2 3 1 0 -1\n", 1, 0, 1},
        {"align +1 on a BSP level", true, false, "rock 1 2 3 1 0 +1\n", 1, 0, 0},
        {"crlf", true, true, "# c\r\nrock 1 2 3 1 0 1\r\n\r\nrock 4 5 6 1 0 0\r\n", 2, 0, 1},
        {"nan and inf", true, false, "rock nan inf 1 nan 0 0\n", 1, 0, 0},
        {"eight fields", true, false, "rock 1 2 3 1 0 0 tail\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        TempTree tree;
        tree.write("assets/edits/level.txt", c.text);
        auto app = c.mesh ? edits_app() : edits_app({});
        if (c.on_terrain) app->terrain = sloped_terrain();
        // A prop that is there before the load must keep index 0, since selected_prop is an index:
        // loaded props go behind it, and the selection still points at "old".
        app->placed_props = {prop("old", {9, 9, 9})};
        app->selected_prop = 0;
        LogCapture log(LogLevel::Info);
        const std::vector<fs::path> roots{tree.root()};
        app->load_edits("level", roots);
        EXPECT_TRUE(log.contains(
            LogLevel::Info,
            fmt::format("editor: {} props chargés, {} skippés (mesh manquant)", c.added, c.skipped)))
            << c.what;
        ASSERT_EQ(app->placed_props.size(), 1 + c.added) << c.what;
        EXPECT_EQ(app->placed_props[0].name, "old");
        EXPECT_EQ(app->selected_prop, 0u);
        // With nothing added there is no placed_props[1] to look at.
        if (c.added == 0) continue;
        const PlacedProp& first = app->placed_props[1];
        EXPECT_EQ(first.align, c.align) << c.what;
        EXPECT_TRUE(std::isfinite(first.position.x) && std::isfinite(first.scale)) << c.what;
        EXPECT_EQ(first.tint, glm::vec4(1.0f));
    }
}

// Four roots that yield no text come before the good one, and a further good one comes after it.
// The three props of "second" would show in the count if the search did not stop at the first hit.
TEST(LoadEdits, TheFirstRootThatYieldsTextWins) {
    TempTree tree;
    tree.write("bad/assets/edits/e.txt", std::string("rock 1 2 3 1 0 0\n\xff\xfe\n"));
    tree.make_dir("fifo/assets/edits");
    // Opening a pipe that has no writer blocks a plain reader, so a load that does not check the
    // file type would hang here. Where no pipe can be made, the root merely lacks the file and the
    // expected result is the same.
    const bool fifo = tree.make_fifo("fifo/assets/edits/e.txt");
    // One byte over the limit, and all "#": if it were accepted it would be a valid comment, win
    // the search and load 0 props.
    tree.write("big/assets/edits/e.txt", std::string(kMaxEditsFileBytes + 1, '#'));
    tree.write("first/assets/edits/e.txt", "rock 1 0 0 1 0 0\n");
    tree.write("second/assets/edits/e.txt", "rock 2 0 0 1 0 0\nrock 3 0 0 1 0 0\nrock 4 0 0 1 0 0\n");
    const std::vector<fs::path> roots{tree.path("missing"), tree.path("bad"),   tree.path("fifo"),
                                      tree.path("big"),     tree.path("first"), tree.path("second")};
    auto app = edits_app();
    LogCapture log(LogLevel::Info);
    app->load_edits("e", roots);
    ASSERT_EQ(app->placed_props.size(), 1u);
    EXPECT_EQ(app->placed_props[0].position.x, 1.0f);
    // The path in the log is what tells "first" from "bad", as both hold a rock at x = 1. The
    // exact list also shows that the roots passed over add no line of their own.
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{
                  fmt::format("editor: chargement {}", tree.path("first/assets/edits/e.txt").string()),
                  "editor: 1 props chargés, 0 skippés (mesh manquant)"}));
    if (!fifo) GTEST_LOG_(INFO) << "no named pipe here: that root was only missing";

    log.clear();
    app->load_edits("nothing", roots);
    EXPECT_EQ(
        log.lines(),
        (std::vector<testsupport::LogLine>{
            {LogLevel::Warn, "kr::app", "editor: fichier 'nothing.txt' introuvable dans assets/edits/"}}));
}

TEST(SaveEdits, FoldersFailuresAndTheOldFile) {
    TempTree tree;
    auto app = edits_app();
    // The generated prop sits between the two rocks, so the saved text shows both that it is left
    // out and that the others keep their order.
    app->placed_props = {prop("rock", {10, -20.5f, 3}), prop("grass", {1, 1, 1}, 1.0f, 0.0f, 0, true),
                         prop("rock", {0, 0, 0})};

    // No root: below the working folder, both folders made.
    {
        const testsupport::WorkingFolder here(tree.root());
        LogCapture log(LogLevel::Info);
        app->save_edits("here", {});
        EXPECT_EQ(read_text(tree.path("assets/edits/here.txt")),
                  std::string(kEditsBanner) + "\nrock 10 -20.5 3 1 0 0\nrock 0 0 0 1 0 0\n");
        EXPECT_EQ(log.texts(), std::vector<std::string>{"editor: 2 props sauvés → ./assets/edits/here.txt"});
    }

    // A write that fails half-way keeps the old file and leaves no temporary.
    const std::vector<fs::path> roots{tree.root()};
    const std::string old = read_text(tree.path("assets/edits/here.txt"));
    // Makes the new text differ from the saved one; otherwise an unchanged file would not show
    // that the failed save left it alone.
    app->placed_props.push_back(prop("rock", {5, 5, 5}));
    app->edits_fail_after = 40;
    {
        LogCapture log(LogLevel::Info);
        app->save_edits("here", roots);
        const std::string path = tree.path("assets/edits/here.txt").string();
        // Exactly one line: the warning, with no success message after it. Only its start is
        // compared, because the reason after the colon is left open.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].level, LogLevel::Warn);
        EXPECT_TRUE(log.lines()[0].text.starts_with("editor: échec sauvegarde " + path + ": "))
            << log.lines()[0].text;
    }
    EXPECT_EQ(read_text(tree.path("assets/edits/here.txt")), old);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(tree.path("assets/edits")))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
    // Cleared so that the next failure can come only from the blocked folder.
    app->edits_fail_after.reset();

    // assets/edits a regular file: the folder cannot be made, nothing is written.
    TempTree blocked;
    blocked.write("assets/edits", "not a folder");
    LogCapture log(LogLevel::Info);
    const std::vector<fs::path> blocked_roots{blocked.root()};
    app->save_edits("x", blocked_roots);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, LogLevel::Warn);
    EXPECT_TRUE(log.lines()[0].text.starts_with(
        fmt::format("editor: impossible de créer {}: ", (blocked.root() / "assets" / "edits").string())))
        << log.lines()[0].text;
    EXPECT_EQ(read_text(blocked.path("assets/edits")), "not a folder");
}

TEST(EditsNames, DefaultFollowsTheLevel) {
    TempTree tree;
    const testsupport::WorkingFolder here(tree.root());
    auto app = edits_app();
    // No level.
    EXPECT_EQ(app->edits_default_name(), "reunion_edits");
    // A BSP level.
    testsupport::BrushWorld w;
    // A floor whose top is at z = 0, with the spawn point at z = 24 above it.
    w.box({-256, -256, -16}, {256, 256, 0});
    w.entity({{"classname", "info_player_deathmatch"}, {"origin", "0 0 24"}});
    tree.write("base/maps/arena1.bsp", w.bytes());
    auto vfs = std::make_shared<filesystem::Vfs>();
    ASSERT_TRUE(vfs->mount(tree.path("base")));
    app->vfs = vfs;
    // Has to exist before load_map, which reads the level's edits while it loads.
    tree.write("assets/edits/arena1_edits.txt", "rock 1 2 3 1 0 0\n");
    ASSERT_TRUE(app->load_map("maps/arena1.bsp"));
    EXPECT_EQ(app->edits_default_name(), "arena1_edits");
    ASSERT_EQ(app->placed_props.size(), 1u);  // loaded with the map
    LogCapture log(LogLevel::Info);
    // No name is given, so the save uses the default one. The path expected in the log starts at
    // the folder that holds the mounted "base", not at "./" as in a save without roots.
    testing_match::run_batch(*app, {app_command::EdSave{std::nullopt}});
    EXPECT_TRUE(log.contains(
        LogLevel::Info,
        "editor: 1 props sauvés → " + (tree.root() / "assets" / "edits" / "arena1_edits.txt").string()));
    // A stem that is no plain name falls back.
    app->level_stem = "my map";
    EXPECT_EQ(app->edits_default_name(), "reunion_edits");
}

// The last path component loses its last extension only, is lowercased, and gets "_" for each
// character outside the plain set: "x.tar.glb" gives "x_tar". Replacement goes by character, not
// byte, so the two-byte "é" gives one "_". A leading dot starts no extension, hence "_glb". An
// empty stem or one that is not UTF-8 gives "imported".
TEST(EditsNames, ImportedStems) {
    struct Case {
        std::string file;
        std::string want;
    };
    const Case cases[] = {
        {"/home/u/My Rock-02.GLB", "my_rock_02"},
        {".glb", "_glb"},
        {"é.glb", "_"},
        {"x.tar.glb", "x_tar"},
        {"/a/\xff\xfe.glb", "imported"},
        {"/a/", "imported"},
        {"rock", "rock"},
    };
    for (const Case& c : cases) EXPECT_EQ(imported_prop_name(c.file), c.want) << c.file;
}

// 3 generated and 2 edited props: 2 lines; loading the level again does not add them twice.
TEST(SaveEdits, GeneratedPropsAreNeverWritten) {
    TempTree tree;
    const testsupport::WorkingFolder here(tree.root());
    auto app = edits_app();
    app->load_map("maps/br_reunion.bsp");
    ASSERT_TRUE(app->terrain);
    EXPECT_EQ(app->edits_default_name(), "br_reunion_edits");
    for (int i = 0; i < 3; ++i) app->placed_props.push_back(prop("grass", {1, 1, 1}, 1.0f, 0.0f, 0, true));
    app->placed_props.push_back(prop("rock", {1, 2, 3}));
    app->placed_props.push_back(prop("rock", {4, 5, 6}));
    testing_match::run_batch(*app, {app_command::EdSave{std::nullopt}});
    const std::string text = read_text(tree.path("assets/edits/br_reunion_edits.txt"));
    // Three line ends: the banner and the two rocks. Each generated prop written by mistake would
    // add one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    // Before each load the two rocks are in memory as well as in the file. A load that kept the
    // old props would count 4 on the first pass already; the second pass shows that the result is
    // stable.
    for (int load = 0; load < 2; ++load) {
        app->load_map("maps/br_reunion.bsp");
        EXPECT_EQ(edited_prop_count(app->placed_props), 2u) << load;
    }
}

TEST(LoadPropGlb, TheRadiusSetsTheAutomaticScale) {
    TempTree tree;
    // Four vertices on a square of side 15·√2: radius 15.
    const auto path =
        tree.write("My Rock.glb", testsupport::prop_glb({.vertices = 4, .spacing = 21.2132034f}));
    // Starts with no mesh, so "my_rock" can only come from the import.
    auto app = edits_app({});
    LogCapture log(LogLevel::Info);
    testing_match::run_batch(*app, {app_command::EdLoadGlb{"My Rock", path.string()}});
    EXPECT_TRUE(log.contains(LogLevel::Info, "editor: 'my_rock' chargé, radius=15.00, scale auto=2.000"))
        << fmt::format("{}", fmt::join(log.texts(), "\n"));
    ASSERT_EQ(app->prop_scales.count("my_rock"), 1u);
    // The radius is computed in floats from the vertices, so the scale is compared with a
    // tolerance: the corners lie at half the diagonal, 21.2132 · √2 / 2 = 15.
    EXPECT_NEAR(app->prop_scales.at("my_rock"), 2.0f, 1e-4f);

    // A file that is not there changes nothing.
    log.clear();
    testing_match::run_batch(*app, {app_command::EdLoadGlb{"gone", tree.path("gone.glb").string()}});
    EXPECT_EQ(app->prop_scales.size(), 1u);
}

}  // namespace
}  // namespace kr::engine
