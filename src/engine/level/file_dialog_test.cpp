// The import dialog on a windowless App, with fake zenity and kdialog scripts as the only
// programs on PATH (test code: the App itself never runs a shell). Frames are stood in for by
// polling until the outcome or a bounded wait.
#include "engine/level/file_dialog.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/match/test_util.hpp"
#include "support/glb_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::LogLevel;
using testsupport::LogCapture;
using testsupport::LogLine;
using testsupport::TempTree;

// PATH holds only the fake programs' folder while it lives.
class FakePath {
public:
    explicit FakePath(const fs::path& bin) {
        if (const char* old = std::getenv("PATH")) previous_ = old;
        ::setenv("PATH", bin.c_str(), 1);
    }
    ~FakePath() { ::setenv("PATH", previous_.c_str(), 1); }

private:
    std::string previous_;
};

void write_script(const TempTree& tree, std::string_view name, const std::string& body) {
    const fs::path path = tree.write(std::string("bin/") + std::string(name), "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Polls once a "frame" until the dialog is done; false after the bound.
bool run_frames_until_done(App& app, std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (app.import_dialog) {
        if (std::chrono::steady_clock::now() > until) return false;
        app.poll_import_dialog();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

LogLine warn(std::string text) { return {LogLevel::Warn, "kr::app", std::move(text)}; }
LogLine info(std::string text) { return {LogLevel::Info, "kr::app", std::move(text)}; }

TEST(ImportDialog, ThePrintedPathIsTakenLiterallyAndBecomesTheActiveProp) {
    TempTree tree;
    const fs::path glb =
        tree.write("in/a \"b\" $(x).glb", testsupport::prop_glb({.vertices = 4, .spacing = 2.0f}));
    // The path arrives through a file, so the script never has to quote it.
    tree.write("answer", glb.string() + "\n");
    write_script(tree, "zenity",
                 "cat() { while IFS= read -r l; do printf '%s\\n' \"$l\"; done < \"$1\"; }\n"
                 "printf '%s\\n' \"$@\" > " +
                     tree.path("args").string() + "\ncat " + tree.path("answer").string() + "\n");
    const FakePath path(tree.path("bin"));
    auto app = testing_match::make_solo_app();
    app->headless_prop_radii.emplace();
    app->import_glb_dialog();
    ASSERT_TRUE(app->import_dialog);
    ASSERT_TRUE(run_frames_until_done(*app));
    EXPECT_EQ(app->active_prop, "a__b____x_");
    EXPECT_EQ(app->headless_prop_radii->count("a__b____x_"), 1u);
    std::ifstream args(tree.path("args"));
    std::string all((std::istreambuf_iterator<char>(args)), {});
    EXPECT_EQ(all,
              "--file-selection\n--title=Importer un GLB pour le mode éditeur\n"
              "--file-filter=glTF binary | *.glb *.GLB\n");
}

TEST(ImportDialog, OutcomesOfEachExit) {
    struct Case {
        const char* what;
        const char* zenity;   // none: absent
        const char* kdialog;  // none: absent
        std::vector<LogLine> lines;
    };
    const Case cases[] = {
        {"cancel", "exit 1\n", nullptr, {info("editor: import annulé")}},
        {"error", "exit 5\n", nullptr, {warn("editor: sélecteur de fichiers en échec (code 5)")}},
        {"no zenity: kdialog",
         nullptr,
         "[ $# = 5 ] && [ \"$*\" = \"--title Importer un GLB pour le mode éditeur "
         "--getopenfilename . *.glb *.GLB|glTF binary\" ] || exit 7\nexit 1\n",
         {info("editor: import annulé")}},
        {"neither",
         nullptr,
         nullptr,
         {warn("editor: aucun sélecteur de fichiers (zenity/kdialog) — utilise ed_load_glb")}},
        {"a megabyte of output",
         "i=0; while [ $i -lt 1024 ]; do printf '%01024d' 0; i=$((i+1)); done\n",
         nullptr,
         {warn("editor: sélecteur de fichiers en échec (code -1)")}},
        {"not a file",
         "printf '/nowhere/x.glb\\n'\n",
         nullptr,
         {warn("editor: import — '/nowhere/x.glb' n'est pas un fichier")}},
    };
    for (const Case& c : cases) {
        TempTree tree;
        tree.make_dir("bin");
        if (c.zenity) write_script(tree, "zenity", c.zenity);
        if (c.kdialog) write_script(tree, "kdialog", c.kdialog);
        const FakePath path(tree.path("bin"));
        auto app = testing_match::make_solo_app();
        LogCapture log(LogLevel::Info);
        app->import_glb_dialog();
        ASSERT_TRUE(run_frames_until_done(*app)) << c.what;
        EXPECT_EQ(log.lines(), c.lines) << c.what;
        EXPECT_FALSE(app->active_prop) << c.what;
    }
}

TEST(ImportDialog, ASleepingDialogLetsFramesGoOnAndDiesWithTheApp) {
    TempTree tree;
    // An open descriptor of ours without close-on-exec, as the game's UDP socket is.
    const fs::path marker = tree.write("marker", "x");
    const int fd = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(fd, 3);
    write_script(
        tree, "zenity",
        "for f in /proc/$$/fd/*; do n=${f##*/}; [ \"$n\" -gt 2 ] && [ \"$(/usr/bin/readlink \"$f\")\" = \"" +
            marker.string() + "\" ] && echo leaked > " + tree.path("fds").string() +
            "; done\n"
            "echo checked >> " +
            tree.path("fds").string() + "\nexec /bin/sleep 30\n");
    const FakePath path(tree.path("bin"));
    auto app = testing_match::make_solo_app();
    app->import_glb_dialog();
    ASSERT_TRUE(app->import_dialog);
    const pid_t pid = app->import_dialog->pid();
    // Frames go on while it runs, and a second click opens nothing.
    const auto started = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 20; ++frame) app->poll_import_dialog();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    app->import_glb_dialog();
    EXPECT_EQ(app->import_dialog->pid(), pid);
    // The script has looked at its descriptors.
    for (int i = 0; i < 400 && !fs::exists(tree.path("fds")); ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    std::ifstream fds(tree.path("fds"));
    std::string seen((std::istreambuf_iterator<char>(fds)), {});
    EXPECT_EQ(seen, "checked\n");
    ::close(fd);

    app.reset();
    // Reaped: the pid no longer names a process (nor a zombie).
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace kr::engine
