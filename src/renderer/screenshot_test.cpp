/*
 * Checks the row stride, the TGA bytes and the file writing, each against values worked out by
 * hand. The staging helper builds captures whose pixels encode their own position, so a misplaced
 * row, a leaked padding byte or a wrong channel order shows up as a wrong value. The file tests
 * run in a temporary folder that their fixture creates before and deletes after each test.
 */
#include "renderer/screenshot.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace kr::renderer {
namespace {

// Covers both sides of the rounding: 64 and 1920 pixels fill their blocks exactly (1920 × 4 =
// 7680), while 1, 70 and 1366 must round up.
TEST(Screenshot, RowsArePaddedToMultiplesOf256Bytes) {
    struct Case {
        std::uint32_t width, bytes_per_row;
    };
    for (const auto& c : {Case{1366, 5632}, Case{64, 256}, Case{70, 512}, Case{1, 256}, Case{1920, 7680}})
        EXPECT_EQ(screenshot_bytes_per_row(c.width), c.bytes_per_row) << c.width;
}

// Staging rows of width 70 with padding: pixel (x, y) = (x, y, 100, 200), padding 0xEE.
std::vector<std::uint8_t> staging(std::uint32_t width, std::uint32_t height, std::uint32_t bytes_per_row) {
    // The whole buffer starts as padding and the loops overwrite just the pixels. Coordinates are
    // stored in one byte, so they stay distinct only below 256.
    std::vector<std::uint8_t> out(std::size_t{bytes_per_row} * height, 0xEE);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = out.data() + std::size_t{y} * bytes_per_row + x * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 100;
            p[3] = 200;
        }
    return out;
}

TEST(Screenshot, TgaHasItsHeaderAndBgraRowsFromTheTop) {
    struct Case {
        gpu::TextureFormat format;
        bool swapped;
    };
    // Both Rgba8 formats must swap; the Bgra8 and Rgba16Float entries prove that other formats
    // keep their byte order.
    const Case cases[] = {{gpu::TextureFormat::Bgra8UnormSrgb, false},
                          {gpu::TextureFormat::Rgba8UnormSrgb, true},
                          {gpu::TextureFormat::Rgba8Unorm, true},
                          {gpu::TextureFormat::Rgba16Float, false}};
    // Width 70 gives a 512-byte stride for 280 bytes of pixels, so each row carries 232 padding
    // bytes that must not reach the file.
    const std::uint32_t w = 70, h = 3, bpr = screenshot_bytes_per_row(w);
    const auto rows = staging(w, h, bpr);
    for (const auto& c : cases) {
        auto file = screenshot_tga(rows, w, h, bpr, c.format);
        ASSERT_TRUE(file.has_value());
        const auto& f = file.value();
        ASSERT_EQ(f.size(), 18u + 280u * h);  // 280 bytes per row, no padding
        const std::vector<std::uint8_t> header(f.begin(), f.begin() + 18);
        EXPECT_EQ(header,
                  (std::vector<std::uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 70, 0, 3, 0, 32, 0x28}));
        // Pixel (5, 2): row 2 is the third row of the file.
        const std::uint8_t* p = f.data() + 18 + (2 * w + 5) * 4;
        // The pixel starts at byte 18 + 145 × 4 = 598. Its staging bytes are 5, 2, 100, 200, and
        // the swap exchanges the first and third.
        const std::array<std::uint8_t, 4> want = c.swapped ? std::array<std::uint8_t, 4>{100, 2, 5, 200}
                                                           : std::array<std::uint8_t, 4>{5, 2, 100, 200};
        EXPECT_EQ((std::array{p[0], p[1], p[2], p[3]}), want) << to_string(c.format);
    }
}

TEST(Screenshot, RefusesSizesTheHeaderCannotHoldAndShortData) {
    const auto rows = staging(4, 2, 256);
    // 70000 exceeds 65535, so the size check refuses it before the data length matters.
    EXPECT_FALSE(
        screenshot_tga(rows, 70000, 1, screenshot_bytes_per_row(70000), gpu::TextureFormat::Bgra8UnormSrgb));
    // Three rows need 2 × 256 + 16 = 528 bytes, but the buffer holds 512.
    EXPECT_FALSE(screenshot_tga(rows, 4, 3, 256, gpu::TextureFormat::Bgra8UnormSrgb));  // one row missing
    // 100 pixels take 400 bytes, more than the stride of 256.
    EXPECT_FALSE(
        screenshot_tga(rows, 100, 2, 256, gpu::TextureFormat::Bgra8UnormSrgb));  // rows wider than the stride
    EXPECT_TRUE(screenshot_tga(rows, 4, 2, 256, gpu::TextureFormat::Bgra8UnormSrgb));
}

class ScreenshotFiles : public testing::Test {
protected:
    // The test name in the path keeps tests of this fixture out of each other's folders. Clearing
    // first removes what an interrupted run left, so the folder-chain test really starts without
    // its subfolders.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kr-shot-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(ScreenshotFiles, CreatesTheFolderChainAndWritesTheWholeFile) {
    const auto path = dir_ / "a" / "b" / "shot0001.tga";
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    ASSERT_TRUE(write_screenshot_file(path, bytes));
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(ScreenshotFiles, ReportsFolderAndWriteFailuresWithTheirTexts) {
    // A regular file standing where a parent folder is wanted makes create_directories fail.
    std::ofstream(dir_ / "file") << "x";
    const std::vector<std::uint8_t> bytes = {1};
    auto mkdir = write_screenshot_file(dir_ / "file" / "shot.tga", bytes);
    ASSERT_FALSE(mkdir);
    EXPECT_EQ(mkdir.error().kind(), common::ErrorKind::Renderer);
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // system's own wording free.
    EXPECT_EQ(mkdir.error().text().rfind("screenshot mkdir " + (dir_ / "file").string() + ": ", 0), 0u)
        << mkdir.error().text();
    // The parent of dir_ exists, so the folder step succeeds and the error comes from fopen.
    auto write = write_screenshot_file(dir_, bytes);  // a folder cannot be opened as a file
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().text().rfind("screenshot write " + dir_.string() + ": ", 0), 0u)
        << write.error().text();
    EXPECT_NE(write.error().text().find("os error"), std::string::npos);
}

}  // namespace
}  // namespace kr::renderer
