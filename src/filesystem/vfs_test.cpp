/*
 * Writes small trees of real files and pk3 archives into temporary folders, mounts them, and
 * checks what the Vfs then indexes, lists, reads, logs and reports. Where several copies share a
 * logical path, their contents name their source, so the text read shows which copy won. Log
 * checks need a LogCapture that exists before the mount, since mounting is what writes the lines.
 * Tests that use FIFOs or folder permissions skip what the system or user does not allow.
 */
#include "filesystem/vfs.hpp"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "support/pk3_writer.hpp"
#include "support/temp_tree.hpp"

namespace kr::filesystem {
namespace {

using common::ErrorKind;
using common::LogLevel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::LogCapture;
using testsupport::Pk3Compression;
using testsupport::Pk3Writer;
using testsupport::TempTree;

// Built from an iterator pair, so zero bytes inside the data are kept.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The file's text, or the error's display form.
std::string read_text(const Vfs& vfs, std::string_view path) {
    auto bytes = vfs.read(path);
    // Turning a failure into text lets one comparison cover both outcomes, and a failed test then
    // prints the reason.
    if (!bytes) return "error: " + common::to_string(bytes.error());
    return text_of(bytes.value());
}

TEST(NormalizeVfsPath, FoldsSeparatorsLeadingSlashesAndCase) {
    struct Case {
        std::string_view path;
        std::string_view want;
    };
    // The literals are split after \xff and \xbd because a hex escape takes in all hex digits that
    // follow, and B and b are hex digits. The "ÉTÉ" row fails if only ASCII letters are
    // lower-cased.
    const Case cases[] = {
        {"Textures\\Base\\Wall.TGA", "textures/base/wall.tga"},
        {"/textures/base/wall.tga", "textures/base/wall.tga"},
        {"\\\\/maps/A.bsp", "maps/a.bsp"},
        {"a//B/./../c", "a//b/./../c"},  // nothing else is cleaned up
        {"///", ""},
        {"", ""},
        {"Sons/ÉTÉ.WAV", "sons/été.wav"},
        {"A\xff"
         "B",
         "a\xef\xbf\xbd"
         "b"},  // invalid bytes become U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_vfs_path(c.path), c.want) << c.path;
}

// basekr and a mod, each with loose files and pk3s, so every precedence rule has a witness.
class VfsPrecedence : public ::testing::Test {
protected:
    // Lays out 21 copies under 11 logical paths, so that most paths have rivals and each "only/"
    // path has none.
    void SetUp() override {
        tree.write("basekr/maps/a.bsp", "base loose");
        tree.write("basekr/common/x.txt", "base loose");
        tree.write("basekr/sound/a.wav", "base loose");
        tree.write("basekr/models/m.md3", "base loose");
        tree.write("basekr/scripts/both.shader", "base loose");
        // pak0 overlaps with loose files of its own root, with pak1 and with the later root, so
        // its copies should survive only for "only/pak0.txt".
        Pk3Writer()
            .add("maps/a.bsp", "base pak0")
            .add("scripts/x.shader", "base pak0", Pk3Compression::Stored)
            .add("scripts/both.shader", "base pak0")
            .add("gfx/2d/crosshair.tga", "base pak0")
            .add("gfx/later_loose.tga", "base pak0")
            .add("models/m.md3", "base pak0")
            .add("only/pak0.txt", "base pak0")
            .write(tree.path("basekr/pak0.pk3"));
        // "Scripts/X.shader" differs in case from pak0's name but folds to the same key, so the
        // two archives compete for it.
        Pk3Writer()
            .add("Scripts/X.shader", "base pak1")
            .add("scripts/both.shader", "base pak1")
            .add("only/pak1.txt", "base pak1")
            .write(tree.path("basekr/pak1.pk3"));
        // The later root's loose files face one loose rival (common/x.txt) and one packed rival
        // (gfx/later_loose.tga).
        tree.write("mod/common/x.txt", "mod loose");
        tree.write("mod/gfx/later_loose.tga", "mod loose");
        Pk3Writer()
            .add("sound/a.wav", "mod pak")
            .add("gfx/2d/crosshair.tga", "mod pak")
            .add("models/m.md3", "mod pak")
            .add("only/mod.txt", "mod pak")
            .write(tree.path("mod/zz.pk3"));
        // The mount order is the precedence order: swapping these two lines would let basekr win
        // over mod.
        ASSERT_TRUE(vfs.mount(tree.path("basekr")));
        ASSERT_TRUE(vfs.mount(tree.path("mod")));
    }

    // Has to stay on disk while the tests read, since loose files are opened again at each read.
    TempTree tree;
    Vfs vfs;
};

TEST_F(VfsPrecedence, EachRuleKeepsTheRightCopy) {
    struct Case {
        std::string_view path;
        std::string_view want;
        std::string_view archive;  // the winning archive's file name; empty for a loose file
    };
    const Case cases[] = {
        {"common/x.txt", "mod loose", ""},              // loose, later root's loose
        {"gfx/later_loose.tga", "mod loose", ""},       // pk3, later root's loose
        {"sound/a.wav", "mod pak", "zz.pk3"},           // loose, later root's pk3
        {"gfx/2d/crosshair.tga", "mod pak", "zz.pk3"},  // pk3, later root's pk3
        {"models/m.md3", "mod pak", "zz.pk3"},          // loose and pk3, later root's pk3
        {"scripts/x.shader", "base pak1", "pak1.pk3"},  // pak1 sorts after pak0
        {"scripts/both.shader", "base loose", ""},      // loose over both pk3s of its root
        {"maps/a.bsp", "base loose", ""},               // loose and pk3 of one root
        {"only/pak0.txt", "base pak0", "pak0.pk3"},
        {"only/pak1.txt", "base pak1", "pak1.pk3"},
        {"only/mod.txt", "mod pak", "zz.pk3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_text(vfs, c.path), c.want) << c.path;
        const VfsEntry* entry = vfs.find(c.path);
        // Stops before the dereference below if the path is missing from the index.
        ASSERT_NE(entry, nullptr) << c.path;
        // Null for a loose entry, which then compares as "" with the empty archive column.
        const auto* packed = std::get_if<VfsPacked>(entry);
        EXPECT_EQ(packed ? vfs.archives().at(packed->archive_index).path.filename().string() : "", c.archive)
            << c.path;
    }
    // The winner keeps the name its archive stores.
    EXPECT_EQ(std::get<VfsPacked>(*vfs.find("scripts/x.shader")).member_name, "Scripts/X.shader");
    // pak0, pak1 and zz. An archive stays mounted even when most of its members have been
    // replaced.
    EXPECT_EQ(vfs.archive_count(), 3u);
    // Precedence picks copies; which paths exist does not depend on it.
    EXPECT_THAT(vfs.list_with_prefix(""),
                ElementsAre("common/x.txt", "gfx/2d/crosshair.tga", "gfx/later_loose.tga", "maps/a.bsp",
                            "models/m.md3", "only/mod.txt", "only/pak0.txt", "only/pak1.txt",
                            "scripts/both.shader", "scripts/x.shader", "sound/a.wav"));
    EXPECT_THAT(vfs.list_with_suffix(".shader"), ElementsAre("scripts/both.shader", "scripts/x.shader"));
}

// Before this third mount the crosshair comes from mod's zz.pk3. The rule that a root's loose
// files win over its own archives plays no part here, because the two copies belong to different
// roots.
TEST_F(VfsPrecedence, LaterLooseFileReplacesAnEarlierPackedOne) {
    tree.write("assets/gfx/2d/crosshair.tga", "assets loose");
    ASSERT_TRUE(vfs.mount(tree.path("assets")));
    EXPECT_EQ(read_text(vfs, "gfx/2d/crosshair.tga"), "assets loose");
}

TEST(VfsMount, TakesPk3FilesInByteOrderOfTheirNames) {
    TempTree tree;
    // Created out of order, so the expected order cannot come from the order of creation. All five
    // share order.txt, and each also has a file of its own name to look up.
    for (std::string name : {"pak2", "pak10", "pak1", "pak0", "Pak9"}) {
        Pk3Writer().add("order.txt", name).add(name + ".txt", name).write(tree.path("root/" + name + ".pk3"));
    }
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    std::vector<std::string> order;
    for (const auto& archive : vfs.archives()) order.push_back(archive.path.filename().string());
    // Byte order, not number order: 'P' comes before 'p', the '.' of "pak1.pk3" before the '0' of
    // "pak10.pk3", and the '1' of "pak10" before the '2' of "pak2".
    EXPECT_THAT(order, ElementsAre("Pak9.pk3", "pak0.pk3", "pak1.pk3", "pak10.pk3", "pak2.pk3"));
    EXPECT_EQ(read_text(vfs, "order.txt"), "pak2");  // the name that sorts last wins
    const auto* entry = vfs.find("pak10.txt");
    ASSERT_NE(entry, nullptr);
    // Indexes count from zero in mount order: Pak9 is 0, pak0 is 1, pak1 is 2 and pak10 is 3.
    EXPECT_EQ(std::get<VfsPacked>(*entry).archive_index, 3u);
}

TEST(VfsMount, IndexesReadableMembersUnderTheirStoredNames) {
    TempTree tree;
    // One archive with a stored member, a second name that folds to the same key, a folder entry,
    // an encrypted member and a larger member.
    Pk3Writer()
        .add("Textures/Foo.TGA", "upper", Pk3Compression::Stored)
        .add("textures/foo.tga", "lower")  // same key: the first member stays
        .add_folder("textures/")
        .add_encrypted("secret/locked.txt", "hidden")
        .add("maps/arena1.bsp", std::string(5000, 'm'))
        .write(tree.path("root/pak0.pk3"));
    LogCapture logs;
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));

    EXPECT_THAT(vfs.list_with_prefix(""), ElementsAre("maps/arena1.bsp", "textures/foo.tga"));
    const auto* entry = vfs.find("textures/foo.tga");
    ASSERT_NE(entry, nullptr);
    const auto& packed = std::get<VfsPacked>(*entry);
    EXPECT_EQ(packed.member_name, "Textures/Foo.TGA");
    // "upper" and "lower" are both five bytes long, so the stored name and the text read, not this
    // size, tell which member stayed.
    EXPECT_EQ(packed.size, 5u);
    EXPECT_EQ(read_text(vfs, "TEXTURES/FOO.tga"), "upper");
    EXPECT_EQ(read_text(vfs, "MAPS\\ARENA1.BSP"), std::string(5000, 'm'));
    // Both "foo" members count; the folder and the encrypted member do not.
    const std::string pk3 = tree.path("root/pak0.pk3").string();
    EXPECT_TRUE(logs.contains(LogLevel::Info, "vfs: scanning " + tree.path("root").string()));
    // The count is of the members the reader reports, not of index entries: three members here
    // give only two logical paths.
    EXPECT_TRUE(logs.contains(LogLevel::Debug, "vfs: loaded " + pk3 + " (3 entries)"));
}

TEST(VfsMount, IgnoresPk3FilesBelowTheTopLevel) {
    TempTree tree;
    Pk3Writer().add("inner.txt", "x").write(tree.path("root/sub/inner.pk3"));
    tree.write("root/sub/other.txt", "y");
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    EXPECT_EQ(vfs.archive_count(), 0u);
    // The nested archive is neither opened nor listed as a loose file, while its plain neighbour
    // is indexed as usual.
    EXPECT_THAT(vfs.list_with_prefix(""), ElementsAre("sub/other.txt"));
}

TEST(VfsMount, ScansSixteenLevelsAndWarnsOnceBelow) {
    TempTree tree;
    std::string folder = "root";
    // Puts one file in each of 20 nested folders; d1 is scanned at depth 1 and d16 at depth 16,
    // the last one allowed.
    for (int depth = 1; depth <= 20; ++depth) {
        folder += "/d" + std::to_string(depth);
        tree.write(folder + "/f.txt", std::to_string(depth));
    }
    LogCapture logs;
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    // One file each from d1 to d16. The scan turns back at d17, so d18 to d20 are never reached
    // and cannot warn again.
    EXPECT_EQ(vfs.entry_count(), 16u);
    EXPECT_NE(vfs.find("d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/f.txt"), nullptr);
    const std::string d17 =
        tree.path("root/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17").string();
    std::vector<std::string> warnings;
    // Mounting also logs at other levels, so the warnings are picked out before they are counted.
    for (const auto& line : logs.lines()) {
        if (line.level == LogLevel::Warn) warnings.push_back(line.text);
    }
    EXPECT_THAT(warnings, ElementsAre("vfs: scan profondeur >16 à " + d17 + " — skip (cycle suspecté)"));
}

TEST(VfsMount, SkipsLinksAndSpecialFiles) {
    TempTree tree;
    tree.write("outside/secret.txt", "s");
    tree.write("root/real/file.txt", "r");
    // Following this link would bring secret.txt, which lies outside the root, into the index.
    tree.make_symlink(tree.path("outside").string(), "root/linked_dir");
    tree.make_symlink("real/file.txt", "root/linked_file.txt");
    // Points back to its own folder, so a scan that followed it would go round in a circle.
    tree.make_symlink(".", "root/real/loop");
    const bool fifo = tree.make_fifo("root/pipe.txt");
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    EXPECT_THAT(vfs.list_with_prefix(""), ElementsAre("real/file.txt"));
    // Comes after the checks, so the link rules are still tested where no FIFO could be made; the
    // skip only reports that part as untested.
    if (!fifo) GTEST_SKIP() << "mkfifo refused";
}

TEST(VfsMount, SkipsAnUnreadableTopLevelPk3WithAWarning) {
    TempTree tree;
    // The name passes the extension test, but reading a folder as a file fails, which must give a
    // warning and not end the mount.
    tree.make_dir("root/folder.pk3");
    const bool fifo = tree.make_fifo("root/pipe.pk3");
    // With nothing before the dot this does not count as an archive, so it is indexed as an
    // ordinary loose file.
    tree.write("root/.pk3", "a dot file, not an archive");
    // The upper-case extension must count too. As this name sorts last here, mounting it also
    // shows that the failures before it did not stop the loop.
    Pk3Writer().add("a.txt", "a").write(tree.path("root/z.PK3"));
    LogCapture logs;
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "vfs: cannot read " + tree.path("root/folder.pk3").string() +
                                                  ": Is a directory (os error 21)"));
    if (fifo) {
        EXPECT_TRUE(logs.contains(LogLevel::Warn, "vfs: cannot read " + tree.path("root/pipe.pk3").string() +
                                                      ": not a regular file"));
    }
    // Only z.PK3 was mounted; the warned entries take no archive slot.
    EXPECT_EQ(vfs.archive_count(), 1u);
    EXPECT_THAT(vfs.list_with_prefix(""), ElementsAre(".pk3", "a.txt"));
}

TEST(VfsMount, FailsOnATopLevelPk3ThatIsNotAnArchive) {
    struct Case {
        std::string_view name;
        std::string contents;
    };
    // The "short" case is just the four-byte signature of a ZIP end record, without the rest of
    // the record. All three must fail when the archive is opened, not later at a read.
    const Case cases[] = {
        {"empty", ""},
        {"short", "PK\x05\x06"},
        {"garbage", std::string(200, 'g')},
    };
    for (const auto& c : cases) {
        TempTree tree;
        tree.write("root/keep.txt", "kept");
        const auto pk3 = tree.write("root/bad.pk3", c.contents);
        Vfs vfs;
        auto mounted = vfs.mount(tree.path("root"));
        ASSERT_FALSE(mounted) << c.name;
        EXPECT_EQ(mounted.error().kind(), ErrorKind::Archive) << c.name;
        EXPECT_EQ(common::to_string(mounted.error()),
                  "archive (pk3): " + pk3.string() + ": Not a zip archive")
            << c.name;
        // The loose scan runs before any archive is opened, so its entries are still there after
        // the failure.
        EXPECT_NE(vfs.find("keep.txt"), nullptr) << c.name;  // the caller drops the whole Vfs
    }
}

TEST(VfsMount, FailsWhenTheRootCannotBeListed) {
    TempTree tree;
    Vfs vfs;
    // The loose scan lists the root first, so the system's own error comes back before any archive
    // is looked for.
    auto mounted = vfs.mount(tree.path("missing"));
    ASSERT_FALSE(mounted);
    EXPECT_EQ(common::to_string(mounted.error()), "No such file or directory (os error 2)");
}

TEST(VfsMount, FailsOnAnUnreadableFolderAnywhereInTheTree) {
    // The superuser is not held back by permission bits, so the expected failure would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempTree tree;
    tree.write("root/ok/a.txt", "a");
    const auto locked = tree.make_dir("root/ok/locked");
    // The folder lies two levels down, so its error has to travel up through the nested scans to
    // mount.
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    Vfs vfs;
    auto mounted = vfs.mount(tree.path("root"));
    ASSERT_FALSE(mounted);
    EXPECT_EQ(common::to_string(mounted.error()), "Permission denied (os error 13)");
}

TEST(VfsMount, KeysInvalidFileNamesWithTheReplacementCharacter) {
    TempTree tree;
    // \xe9 is "é" in Latin-1 and not valid UTF-8 before a dot, so the key gets U+FFFD in its
    // place.
    tree.write("root/caf\xe9.txt", "raw name");
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    // The entry keeps the real path with its raw byte, so the file still opens although the key is
    // spelt differently.
    EXPECT_EQ(read_text(vfs, "caf\xef\xbf\xbd.txt"), "raw name");
}

TEST(VfsMount, LooseNamesDifferingInCaseResolveByByteOrder) {
    TempTree tree;
    // Needs a file system that tells case apart; otherwise both writes would reach the same file.
    tree.write("root/Maps/A.bsp", "upper");
    tree.write("root/maps/a.bsp", "lower");
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    EXPECT_EQ(vfs.entry_count(), 1u);
    // Both names fold to "maps/a.bsp". The scan takes "Maps" first, and the copy from "maps" then
    // overwrites its entry.
    EXPECT_EQ(read_text(vfs, "maps/a.bsp"), "lower");  // "maps" sorts after "Maps"
}

TEST(VfsRead, ReportsErrorsWithTheirOwnTexts) {
    TempTree tree;
    tree.write("root/gone.txt", "soon deleted");
    std::string payload(300, 'p');
    // Stored without compression, so the damage hits the payload itself and shows up as a checksum
    // mismatch.
    auto pk3 = Pk3Writer().add("crc.txt", payload, Pk3Compression::Stored).bytes();
    ASSERT_TRUE(testsupport::corrupt_member_data(pk3, "crc.txt"));
    tree.write("root/pak0.pk3", pk3);
    Vfs vfs;
    // The mount succeeds although the member is damaged, because its data is only checked when it
    // is read.
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    // Removed after indexing: the entry remains, and the read fails only when it goes to disk.
    std::filesystem::remove(tree.path("root/gone.txt"));

    struct Case {
        std::string_view path;
        ErrorKind kind;
        std::string display;
    };
    // The missing path is reported in the caller's spelling, while "GONE.txt" still finds its
    // lower-cased key and gets as far as the disk error.
    const Case cases[] = {
        {"Maps/Nope.bsp", ErrorKind::Filesystem, "filesystem: file not found: Maps/Nope.bsp"},
        {"GONE.txt", ErrorKind::Io, "No such file or directory (os error 2)"},
        {"crc.txt", ErrorKind::Io, "CRC error"},
    };
    for (const auto& c : cases) {
        auto bytes = vfs.read(c.path);
        ASSERT_FALSE(bytes) << c.path;
        EXPECT_EQ(bytes.error().kind(), c.kind) << c.path;
        EXPECT_EQ(common::to_string(bytes.error()), c.display) << c.path;
    }
}

// Rewrites the uncompressed size the central directory records for the one member.
std::vector<std::uint8_t> with_recorded_size(std::vector<std::uint8_t> pk3, std::uint32_t size) {
    const auto locations = testsupport::pk3_member_locations(pk3);
    // The offset below counts back from the end of the archive and is right only for a single
    // member.
    EXPECT_EQ(locations.size(), 1u);
    // The central directory entry starts 46 + name bytes before the end record (no extras).
    const std::size_t entry = pk3.size() - 22 - 46 - locations[0].name.size();
    // The uncompressed size sits 24 bytes into the entry, lowest byte first: 1000 is 0x3E8 and is
    // written as E8 03 00 00.
    for (int i = 0; i < 4; ++i) pk3[entry + 24 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return pk3;
}

TEST(VfsRead, DistrustsTheRecordedSize) {
    const std::string payload(100000, 'z');
    TempTree tree;
    tree.write("small/pak0.pk3", with_recorded_size(Pk3Writer().add("m.txt", payload).bytes(), 1000));
    // 0xFFFFFFF0 stays below 0xFFFFFFFF, the value that would send a reader to a ZIP64 field for
    // the size.
    tree.write("huge/pak0.pk3", with_recorded_size(Pk3Writer().add("m.txt", payload).bytes(), 0xFFFFFFF0u));

    Vfs small;
    // A wrong size does not fail the mount; it comes to light when the member is unpacked.
    ASSERT_TRUE(small.mount(tree.path("small")));
    auto bytes = small.read("m.txt");
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind(), ErrorKind::Io);
    EXPECT_EQ(common::to_string(bytes.error()), tree.path("small/pak0.pk3").string() +
                                                    "/m.txt: more data than the recorded size of 1000 bytes");

    // A 4 GiB claim reserves a bounded buffer and still delivers the real member.
    Vfs huge;
    ASSERT_TRUE(huge.mount(tree.path("huge")));
    bytes = huge.read("m.txt");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(text_of(bytes.value()), payload);
}

TEST(VfsList, NormalisesPrefixesAndLowerCasesSuffixes) {
    TempTree tree;
    tree.write("root/sound/weapons/b.wav", "");
    tree.write("root/sound/weapons/a.wav", "");
    tree.write("root/sound/other.wav", "");
    // The names differ in case, so the listing must show lower-cased keys and not the stored
    // spelling.
    Pk3Writer().add("maps/Arena1.BSP", "").add("maps/arena0.bsp", "").write(tree.path("root/pak0.pk3"));
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));

    const std::vector<std::string> weapons{"sound/weapons/a.wav", "sound/weapons/b.wav"};
    EXPECT_EQ(vfs.list_with_prefix("sound/weapons/"), weapons);
    EXPECT_EQ(vfs.list_with_prefix("\\Sound\\Weapons\\"), weapons);
    const std::vector<std::string> maps{"maps/arena0.bsp", "maps/arena1.bsp"};
    EXPECT_EQ(vfs.list_with_suffix(".bsp"), maps);
    EXPECT_EQ(vfs.list_with_suffix(".BSP"), maps);
    // Keys hold no backslashes, so a suffix that keeps its own can match nothing.
    EXPECT_THAT(vfs.list_with_suffix("\\arena1.bsp"), IsEmpty());  // suffixes are only lower-cased
    // An empty suffix matches every key: three loose files and two archive members.
    EXPECT_EQ(vfs.list_with_suffix("").size(), 5u);
    EXPECT_THAT(Vfs().list_with_prefix(""), IsEmpty());
    EXPECT_THAT(Vfs().list_with_suffix(".bsp"), IsEmpty());
}

TEST(VfsRead, ServesPackedReadsFromManyThreads) {
    TempTree tree;
    Pk3Writer writer;
    // Each member is filled with a letter of its own, so bytes mixed up between threads would
    // spoil the comparison.
    for (int i = 0; i < 8; ++i)
        writer.add("m" + std::to_string(i), std::string(20000, static_cast<char>('a' + i)));
    writer.write(tree.path("root/pak0.pk3"));
    Vfs vfs;
    ASSERT_TRUE(vfs.mount(tree.path("root")));
    // One slot per thread, so the counters need no lock of their own.
    std::vector<int> good(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Threads start on different members and move on each round: thread 3 in round 6
                // reads m1, as 9 % 8 = 1.
                const int i = (t + round) % 8;
                auto bytes = vfs.read("m" + std::to_string(i));
                if (bytes && bytes.value() == std::vector<std::uint8_t>(20000, 'a' + i)) ++good[t];
            }
        });
    }
    // The counters may be read only after all threads have ended.
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(good, ::testing::Each(20));
}

}  // namespace
}  // namespace kr::filesystem
