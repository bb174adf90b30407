/*
 * Checks file reading against a temporary tree with files of 16, 3 and 0 bytes, a folder, a FIFO
 * and a missing path. The fresh-vector reader is held to the same bytes as the reused buffer.
 */
#include "common/file.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_tree.hpp"

namespace kr::common {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// One buffer through a row of reads: each leaves exactly that file's bytes, a failure none.
TEST(ReadRegularFileInto, EachReadLeavesExactlyThatFile) {
    testsupport::TempTree tree;
    const auto longer = tree.write("long.bin", "0123456789abcdef");
    const auto shorter = tree.write("short.bin", "xyz");
    const auto empty = tree.write("empty.bin", "");
    const auto folder = tree.make_dir("folder");
    const auto fifo = tree.path("fifo");
    // Nothing ever writes to this FIFO, so a blocking open for reading would hang the test here
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        bool ok;
        std::string want;
    };
    // The order matters: a short file after a long one exposes a stale tail, and each refused path
    // follows a successful read, whose bytes must be gone.
    const Case cases[] = {
        {longer, true, "0123456789abcdef"},
        {shorter, true, "xyz"},
        {longer, true, "0123456789abcdef"},
        {folder, false, ""},
        {longer, true, "0123456789abcdef"},
        {fifo, false, ""},
        {shorter, true, "xyz"},
        {tree.path("missing"), false, ""},
        {empty, true, ""},
    };
    std::vector<std::uint8_t> buffer;
    for (const Case& c : cases) {
        EXPECT_EQ(bool(read_regular_file_into(c.path, buffer)), c.ok) << c.path;
        EXPECT_EQ(buffer, bytes_of(c.want)) << c.path;
        if (c.ok) {
            EXPECT_EQ(read_regular_file(c.path).value(), buffer) << c.path;
        }
    }
}

}  // namespace
}  // namespace kr::common
