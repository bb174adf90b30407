#include "engine/app/music_walk.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/app/music_search.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

const EnvGetter kNoEnv = [](const char*) -> std::optional<std::string> { return std::nullopt; };

// Folders of tracks, with links back into the first one: some ten thousand entries to walk.
void write_music(const testsupport::TempTree& tree) {
    for (const char* f : {"m/b.ogg", "m/A.mp3", "m/sub/c.flac", "m/sub/.git/no.ogg", "m/readme", "n/d.wav"}) {
        tree.write(f, "x");
    }
    for (int i = 0; i < 6; ++i) tree.make_symlink(".", "m/l" + std::to_string(i));
}

// Waits (ten seconds at most) for `ready` to hold.
template <class F>
bool eventually(F ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(MusicTrackWalk, DeliversWhatTheSearchFindsAndRunsOneWalkAtATime) {
    testsupport::TempTree tree;
    write_music(tree);
    const auto roots = music_search_roots({tree.path("m"), tree.path("n")}, kNoEnv);
    MusicTrackWalk walk;
    EXPECT_FALSE(walk.take());
    ASSERT_TRUE(walk.start(roots));
    EXPECT_FALSE(walk.start(roots));  // the running walk's list is the one to come
    std::optional<std::vector<std::filesystem::path>> tracks;
    ASSERT_TRUE(eventually([&] { return (tracks = walk.take()).has_value(); }));
    EXPECT_EQ(*tracks, find_music_tracks({tree.path("m"), tree.path("n")}, kNoEnv));
    EXPECT_FALSE(walk.take());
    EXPECT_FALSE(walk.running());
    // Another walk after the first has ended.
    EXPECT_TRUE(walk.start(roots));
}

TEST(MusicTrackWalk, TheMenuGetsTheListOfTheMusicPathFolders) {
    testsupport::TempTree tree;
    write_music(tree);
    auto app =
        std::make_unique<App>(std::make_shared<filesystem::Vfs>(), 1280, 720, std::nullopt,
                              net_request::Solo{}, false, 0, false, std::nullopt, std::nullopt, kNoEnv);
    ASSERT_TRUE(
        app->cvars->set("s_musicpath", " " + tree.path("n").string() + " ; ;" + tree.path("m").string()));
    app->start_music_walk();
    ASSERT_TRUE(eventually([&] {
        app->poll_music_walk();
        return !app->menu.tracks.empty();
    }));
    EXPECT_EQ(app->menu.tracks, find_music_tracks({tree.path("n"), tree.path("m")}, kNoEnv));
    // An App that goes while its walk runs stops the walk and waits for it.
    app->start_music_walk();
    app.reset();
}

}  // namespace
}  // namespace kr::engine
