/*
 * Checks ZipReader against small archives built in memory by Pk3Writer. One test reads the first
 * bytes of stored, deflated, short and empty members, the other varies the entry limit of members.
 * Both take their indices or names from members, so its filtering is exercised in each.
 */
#include "filesystem/zip_reader.hpp"

#include <gtest/gtest.h>

#include "support/pk3_writer.hpp"

namespace kr::filesystem {
namespace {

using testsupport::Pk3Compression;
using testsupport::Pk3Writer;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ZipReader, ReadHeadStopsAfterTheBytesAsked) {
    // Makes the deflated member far longer than the 4 bytes asked for, so the read has to stop
    // early.
    const std::string big(1 << 20, 'b');
    auto opened = ZipReader::open(Pk3Writer()
                                      .add("stored", "IBSP and more", Pk3Compression::Stored)
                                      .add("deflated", "IBSP" + big)
                                      .add("short", "ab")
                                      .add("empty", "")
                                      .bytes(),
                                  "t.pk3");
    ASSERT_TRUE(opened);
    const ZipReader& reader = *opened.value();
    const auto members = reader.members();
    ASSERT_EQ(members.size(), 4u);
    const std::string want[] = {"IBSP", "IBSP", "ab", ""};
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto head = reader.read_head(members[i].index, 4, "t.pk3", members[i].name);
        ASSERT_TRUE(head) << members[i].name;
        EXPECT_EQ(text_of(head.value()), want[i]) << members[i].name;
    }
}

TEST(ZipReader, MembersLooksAtTheFirstEntriesOnly) {
    auto opened = ZipReader::open(
        Pk3Writer().add_folder("maps").add("maps/a.bsp", "a").add_encrypted("b", "b").add("c", "c").bytes(),
        "t.pk3");
    ASSERT_TRUE(opened);
    // Entries in order are a folder, a.bsp, an encrypted b and c. Skipped ones use up the limit
    // too: 1 sees just the folder, 3 adds only the encrypted entry and so equals 2, and 99 is cut
    // to the 4 that exist.
    const struct {
        std::uint64_t max_entries;
        std::vector<std::string> names;
    } cases[] = {
        {0, {}},
        {1, {}},
        {2, {"maps/a.bsp"}},
        {3, {"maps/a.bsp"}},
        {4, {"maps/a.bsp", "c"}},
        {99, {"maps/a.bsp", "c"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& member : opened.value()->members(c.max_entries)) names.push_back(member.name);
        EXPECT_EQ(names, c.names) << c.max_entries;
    }
}

}  // namespace
}  // namespace kr::filesystem
