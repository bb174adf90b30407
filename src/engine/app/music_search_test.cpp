/*
 * Runs the search over temporary folders with a substitute environment, so the user folders of the
 * machine stay out of the results. The cases cover which files count, where roots come from, and
 * the two limits that end a walk through looping links.
 */
#include "engine/app/music_search.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

// Answers no variable, which leaves the two relative roots and the caller's own.
const EnvGetter kNoEnv = [](const char*) -> std::optional<std::string> { return std::nullopt; };

TEST(FindMusicTracks, ExtensionsDepthHiddenFoldersAndDuplicates) {
    testsupport::TempTree tree;
    for (const char* f :
         {"m/Song.OGG", "m/a.ogg.txt", "m/.ogg", "m/readme", "m/x.tar.mp3", "m/.intro.ogg",
          "m/.git/hidden.ogg", "m/1/2/3/4/four.wav", "m/1/2/3/4/5/five.wav", "m/B.flac", "m/a.oga"}) {
        tree.write(f, "x");
    }
    const auto root = tree.path("m");
    // The root is passed twice, so each track is found twice and must come out once.
    const auto tracks = find_music_tracks({root, root}, kNoEnv);
    // Capitals sort before small letters. four.wav lies in a folder at depth 4 and is found;
    // five.wav is one folder deeper and is not.
    const std::vector<std::filesystem::path> want{
        root / ".intro.ogg", root / "1/2/3/4/four.wav", root / "B.flac", root / "Song.OGG",
        root / "a.oga",      root / "x.tar.mp3",
    };
    EXPECT_EQ(tracks, want);
}

TEST(FindMusicTracks, UserFoldersFromTheEnvironment) {
    testsupport::TempTree tree;
    tree.write("home/Music/a.ogg", "x");
    tree.write("home/Downloads/b.mp3", "x");
    tree.write("home/.config/kr-forge/music/c.wav", "x");
    const std::string home = tree.path("home").string();
    const EnvGetter env = [&](const char* name) -> std::optional<std::string> {
        // Both variables name the same home, so its Music and Downloads folders are searched
        // twice, yet three tracks remain.
        if (std::string_view(name) == "HOME" || std::string_view(name) == "USERPROFILE") return home;
        return std::nullopt;
    };
    const auto tracks = find_music_tracks({}, env);
    ASSERT_EQ(tracks.size(), 3u);
    // The order follows the folder names: .config, Downloads, Music.
    EXPECT_EQ(tracks[0].filename(), "c.wav");
    EXPECT_EQ(tracks[1].filename(), "b.mp3");
    EXPECT_EQ(tracks[2].filename(), "a.ogg");
}

TEST(FindMusicTracks, ALinkBackIntoItsFolderEndsAtTheDepthLimit) {
    testsupport::TempTree tree;
    tree.write("m/a.ogg", "x");
    // The link points at its own folder, so each pass through it adds one level: the root plus
    // four passes give five paths to the same file.
    tree.make_symlink(".", "m/loop");
    testsupport::LogCapture log(common::LogLevel::Info);
    const auto root = tree.path("m");
    const std::vector<std::filesystem::path> want{
        root / "a.ogg",
        root / "loop/a.ogg",
        root / "loop/loop/a.ogg",
        root / "loop/loop/loop/a.ogg",
        root / "loop/loop/loop/loop/a.ogg",
    };
    EXPECT_EQ(find_music_tracks({root}, kNoEnv), want);
    // The depth limit ended this walk, not the entry budget, so nothing is logged.
    EXPECT_TRUE(log.texts().empty());
}

TEST(FindMusicTracks, StopsAfterAHundredThousandEntries) {
    // Ten links back into the folder: 11 entries at each of 11111 folders along the way.
    testsupport::TempTree tree;
    tree.write("m/a.ogg", "x");
    // Depths 0 to 4 hold 1 + 10 + 100 + 1000 + 10000 = 11111 folders, and 11 entries in each make
    // 122221, more than the budget of 100000.
    for (int i = 0; i < 10; ++i) tree.make_symlink(".", "m/l" + std::to_string(i));
    testsupport::LogCapture log(common::LogLevel::Info);
    const auto tracks = find_music_tracks({tree.path("m")}, kNoEnv);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"music: recherche arrêtée après 100000 entrées"});
    // What it found before the stop is kept.
    EXPECT_GT(tracks.size(), 1000u);
}

TEST(MusicPathFolders, SplitTrimAndDropEmptyPieces) {
    // The space inside "My Music" survives because only the ends are trimmed; the blank middle
    // piece disappears.
    EXPECT_EQ(music_path_folders("  My Music ;   ; other"),
              (std::vector<std::filesystem::path>{"My Music", "other"}));
    EXPECT_TRUE(music_path_folders("").empty());
}

}  // namespace
}  // namespace kr::engine
