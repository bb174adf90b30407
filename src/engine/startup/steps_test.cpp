/*
 * Tests the start-up steps in three ways: network mode and base folder by return value and exact
 * log text, the file system by mounting real folders and archives, and the built program by
 * running it as a child process. Temporary trees supply the files, and a log capture records what
 * each step reports. Since most decisions are visible only in the log, the message texts are part
 * of what these tests hold fixed.
 */
#include "engine/startup/steps.hpp"

#include <map>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/pk3_writer.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::TempTree;

TEST(ChooseNetMode, PlayThenConnectThenHost) {
    LogCapture capture(LogLevel::Info);
    Cli cli;
    cli.play = "d.krrdm";
    // This address would fail to parse, so the exact one-line log below also shows that --connect
    // is not looked at once --play is set.
    cli.connect = "not an address";
    EXPECT_TRUE(std::holds_alternative<net_request::Demo>(choose_net_mode(cli, GameType::FreeForAll, true)));
    EXPECT_EQ(capture.texts("kr::net"), std::vector<std::string>{"net: mode DEMO PLAYBACK ← d.krrdm"});

    capture.clear();
    cli.play.reset();
    cli.connect = "127.0.0.1:27960";
    // Both options are set from here on, so the client result shows that --connect comes before
    // --host.
    cli.host = "0.0.0.0:27960";
    EXPECT_TRUE(std::holds_alternative<net_request::Client>(choose_net_mode(cli, GameType::FreeForAll, true)));
    EXPECT_EQ(capture.texts("kr::net"), std::vector<std::string>{"net: mode CLIENT → 127.0.0.1:27960"});

    capture.clear();
    // 300 is too large for an IPv4 octet. The valid --host is still set, yet the result must be
    // solo and not a server.
    cli.connect = "300.1.1.1:27960";
    EXPECT_TRUE(std::holds_alternative<net_request::Solo>(choose_net_mode(cli, GameType::FreeForAll, true)));
    EXPECT_TRUE(capture.contains(LogLevel::Warn,
                                 "net: --connect '300.1.1.1:27960' invalide (invalid socket address syntax), fallback solo"));

    capture.clear();
    cli.connect.reset();
    cli.host = "[::]:27960";
    // A value other than the default 8 shows that the limit is carried over from the options. The
    // same goes for the game type and the friendly-fire flag, which are checked through the log
    // text.
    cli.max_clients = 12;
    const auto server = choose_net_mode(cli, GameType::TeamDeathmatch, false);
    ASSERT_TRUE(std::holds_alternative<net_request::Server>(server));
    EXPECT_EQ(std::get<net_request::Server>(server).max_clients, 12);
    EXPECT_EQ(capture.texts("kr::net"),
              std::vector<std::string>{"net: mode SERVER @ [::]:27960 (max 12 clients, TeamDeathmatch, ff=false)"});

    capture.clear();
    // A bare port without an address is refused, which again gives solo.
    cli.host = "27960";
    EXPECT_TRUE(std::holds_alternative<net_request::Solo>(choose_net_mode(cli, GameType::FreeForAll, true)));
    cli.host.reset();
    EXPECT_TRUE(std::holds_alternative<net_request::Solo>(choose_net_mode(cli, GameType::FreeForAll, true)));
}

TEST(ResolveBaseFolder, SearchOrder) {
    TempTree tree;
    tree.write("good/basekr/pak0.pk3", "x");
    tree.make_dir("nopak/basekr");
    // Here pak0.pk3 is a directory, so a check for mere existence would wrongly accept this
    // folder.
    tree.make_dir("dirpak/basekr/pak0.pk3");
    tree.write("install/basekr/pak0.pk3", "x");
    // Builds a fake environment that answers only for KR_BASE. The inner lambda holds its own copy
    // of the value, because it outlives this call.
    const auto env_with = [](std::optional<std::string> kr_base) {
        return [kr_base](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "KR_BASE") return kr_base;
            return std::nullopt;
        };
    };
    const std::string good = tree.path("good").string();
    const std::string nopak = tree.path("nopak").string();
    Cli cli;
    {
        LogCapture capture(LogLevel::Info);
        EXPECT_EQ(resolve_base_folder(cli, env_with(good), {}), tree.path("good"));
        EXPECT_EQ(capture.texts("kr"), (std::vector<std::string>{"vfs: auto-detect via $KR_BASE → " + good,
                                                                  "vfs: base = " + good}));
    }
    {
        LogCapture capture(LogLevel::Info);
        // Walks the search past three misses: nopak has basekr but no pak, the working folder is
        // probed next, and dirpak has only a directory of that name. The test therefore needs a
        // working folder without basekr/pak0.pk3.
        EXPECT_EQ(resolve_base_folder(cli, env_with(nopak), {tree.path("dirpak"), tree.path("install")}),
                  tree.path("install"));
        EXPECT_EQ(capture.texts("kr"),
                  (std::vector<std::string>{"vfs: $KR_BASE=" + nopak + " ne contient pas basekr/pak0.pk3",
                                            "vfs: auto-detect install KR → " + tree.path("install").string(),
                                            "vfs: base = " + tree.path("install").string()}));
    }
    {
        LogCapture capture(LogLevel::Info);
        // The invalid byte must not cause a $KR_BASE warning, so only the final "nothing found"
        // warning and the base line are expected.
        EXPECT_EQ(resolve_base_folder(cli, env_with(std::string("\xff")), {tree.path("dirpak")}), ".");
        EXPECT_EQ(capture.texts("kr"),
                  (std::vector<std::string>{"vfs: aucun basekr/ trouvé — rendu dégradé, utilise --base ou $KR_BASE",
                                            "vfs: base = ."}));
    }
    // The environment still offers a good folder, but --base wins even though its folder was never
    // created.
    cli.base = tree.path("missing");
    EXPECT_EQ(resolve_base_folder(cli, env_with(good), {}), tree.path("missing"));
}

TEST(BuildVfs, ModsAndAssetsOverrideInOrder) {
    TempTree tree;
    tree.write("base/basekr/x.txt", "base");
    tree.write("base/basekr/only_base.txt", "base");
    tree.write("base/a/x.txt", "a");
    tree.write("base/a/y.txt", "a");
    tree.write("base/b/y.txt", "b");
    tree.write("work/assets/z.txt", "assets");
    // The archive sits inside mod b next to the loose y.txt, so mounting that one root brings in
    // both loose and packed files.
    testsupport::Pk3Writer().add("x.txt", "packed").add("packed.txt", "p").write(tree.path("base/b/pak0.pk3"));
    LogCapture capture(LogLevel::Trace);
    // Mod c has no folder. It must be skipped with a debug line and must not empty the file system
    // as a failing mount would.
    const auto vfs = build_vfs(tree.path("base"), {"a", "b", "c"}, tree.path("work"));
    const auto text = [&](const char* path) {
        auto bytes = vfs->read(path);
        return bytes ? std::string(bytes.value().begin(), bytes.value().end()) : std::string("<none>");
    };
    EXPECT_EQ(text("x.txt"), "packed");  // a later root's pk3 over earlier roots' loose files
    EXPECT_EQ(text("y.txt"), "b");
    EXPECT_EQ(text("z.txt"), "assets");
    EXPECT_EQ(text("packed.txt"), "p");
    EXPECT_EQ(text("only_base.txt"), "base");
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "vfs: skipping missing dir " + tree.path("base/c").string()));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "vfs: ajout root projet `assets/` (override loose files)"));
    // Five counts distinct paths, not files on disk: x.txt, y.txt, z.txt, only_base.txt and
    // packed.txt. The overridden copies of x.txt and y.txt add nothing.
    EXPECT_TRUE(capture.contains(LogLevel::Info, "vfs: mounted 1 archives, 5 indexed files"));
    EXPECT_TRUE(capture.contains(LogLevel::Info, "vfs: 5 fichiers indexés (1 archives)"));
}

TEST(BuildVfs, AFailingRootIsNamedAndEmptiesTheFileSystem) {
    TempTree tree;
    tree.write("base/basekr/x.txt", "base");
    // The bad archive is in the last root, after basekr has mounted, so an entry count of 0 proves
    // that the earlier files are dropped too.
    tree.write("work/assets/junk.pk3", "not a zip at all, not at all");
    LogCapture capture(LogLevel::Info);
    const auto vfs = build_vfs(tree.path("base"), {}, tree.path("work"));
    EXPECT_EQ(vfs->entry_count(), 0u);
    std::vector<std::string> warnings;
    for (const auto& line : capture.lines()) {
        if (line.level == LogLevel::Warn && line.target == "kr_filesystem") warnings.push_back(line.text);
    }
    ASSERT_EQ(warnings.size(), 2u);
    // Searching backwards from position 0 makes this a prefix test. The reason after the colon is
    // left open, as it comes from the mount error.
    EXPECT_EQ(warnings[0].rfind("vfs: impossible de monter " + tree.path("work/assets").string() + " : ", 0), 0u)
        << warnings[0];
    EXPECT_EQ(warnings[1], "vfs: fallback sur un VFS vide");
    EXPECT_EQ(capture.texts("kr_filesystem").back(), "vfs: 0 fichiers indexés (0 archives)");
}

TEST(KrforgeProcess, HelpVersionErrorsAndDedicated) {
    const auto version = testsupport::run_process(KR_KRFORGE, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "krforge 0.9.3-dev\n");
    const auto help = testsupport::run_process(KR_KRFORGE, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--no-friendly-fire"), std::string::npos);
    const auto bad = testsupport::run_process(KR_KRFORGE, {"--bots", "256"});
    EXPECT_NE(bad.exit_code, 0);
    EXPECT_NE(bad.err.find("--bots"), std::string::npos);

    TempTree tree;
    // Four bytes are enough, because the dedicated run only indexes the file.
    tree.write("base/basekr/maps/a.bsp", "IBSP");
    const auto dedicated = testsupport::run_process(
        KR_KRFORGE, {"--dedicated", "--base", tree.path("base").string(), "--connect", "bad"},
        {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}}, tree.root().string());
    EXPECT_EQ(dedicated.exit_code, 0);
    EXPECT_NE(dedicated.out.find("vfs: base = " + tree.path("base").string()), std::string::npos) << dedicated.out;
    EXPECT_NE(dedicated.out.find("vfs: 1 fichiers indexés (0 archives)"), std::string::npos) << dedicated.out;
    EXPECT_NE(dedicated.out.find("mode dedicated — pas de fenêtre"), std::string::npos);
    // The bad --connect leaves no trace, because main returns for --dedicated before it chooses a
    // network mode.
    EXPECT_EQ(dedicated.out.find("net:"), std::string::npos);
}

}  // namespace
}  // namespace kr::engine
