/*
 * Checks the map filter against real folders mounted from a temporary tree, and the download
 * labels against entries built in memory.
 */
#include "engine/app/menu_lists.hpp"

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace kr::engine {
namespace {

filesystem::Vfs vfs_with(const std::vector<std::string_view>& files, testsupport::TempTree& tree) {
    for (const auto file : files) tree.write(std::string("root/") + std::string(file), "IBSP");
    // With no files to write, nothing else would create the folder that is mounted next.
    tree.make_dir("root");
    filesystem::Vfs vfs;
    EXPECT_TRUE(vfs.mount(tree.path("root")));
    return vfs;
}

TEST(MenuMapList, KeepsMapsFolderBspsAndAddsTheBuiltInLevel) {
    struct Case {
        std::vector<std::string_view> files;
        std::vector<std::string> want;
    };
    // The cases cover a name in capitals, an empty tree, near matches such as krdm01, a krdm0 in a
    // sub-folder, and a folder whose name merely begins with "maps". The last one also holds the
    // built-in level on disk, which must appear once.
    const Case cases[] = {
        {{"maps/KRDM12.bsp", "maps/ctf1.bsp", "textures/x.bsp"}, {"maps/br_reunion.bsp", "maps/ctf1.bsp"}},
        {{}, {"maps/br_reunion.bsp"}},
        {{"maps/krdm19b.bsp", "maps/krdm0.bsp", "maps/krdm01.bsp", "maps/sub/krdm0.bsp", "maps/a.txt"},
         {"maps/br_reunion.bsp", "maps/krdm01.bsp"}},
        {{"maps/br_reunion.bsp", "maps/arena.bsp", "mapsx/b.bsp"}, {"maps/arena.bsp", "maps/br_reunion.bsp"}},
    };
    for (const auto& c : cases) {
        testsupport::TempTree tree;
        EXPECT_EQ(menu_map_list(vfs_with(c.files, tree)), c.want);
    }
}

TEST(MenuDownloadRows, LabelTitleAndCreditWithAQuestionMarkForNone) {
    std::vector<MapEntry> catalogue(2);
    catalogue[0].id = "arena7";
    catalogue[0].title = "Arena Seven";
    catalogue[0].author = "Kim";
    // The author stays unset here, which gives the "?" label.
    catalogue[1].id = "dust";
    catalogue[1].title = "Dust";
    const std::vector<std::pair<std::string, std::string>> want{{"arena7", "Arena Seven — Kim"},
                                                                {"dust", "Dust — ?"}};
    EXPECT_EQ(download_rows(catalogue), want);
}

}  // namespace
}  // namespace kr::engine
