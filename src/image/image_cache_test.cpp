/*
 * Drives ImageCache with real PNG and TGA bytes written to a temporary directory and mounted in a
 * Vfs, so a load runs from name to key to file to decoder. A test writes its files, calls cache(),
 * then loads names and compares pixels, shared pointers, errors and captured log lines. The later
 * tests pin what the map holds after a failed decode and after loads from several threads.
 */
#include "image/image_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "filesystem/vfs.hpp"
#include "support/image_writer.hpp"
#include "support/log_capture.hpp"
#include "support/temp_tree.hpp"

namespace kr::image {
namespace {

using common::LogLevel;
using testsupport::LogCapture;
using testsupport::test_pattern;
using testsupport::write_png;
using testsupport::write_tga;

class ImageCacheTest : public ::testing::Test {
protected:
    // Loose files are read at each request, so a test may rewrite one between loads.
    void write(std::string_view path, const std::vector<std::uint8_t>& bytes) {
        // The prefix puts the file under the directory that cache() mounts, so the names given to
        // load leave it out.
        tree_.write(std::string("basekr/") + std::string(path), bytes);
    }

    // Makes the directory before mounting it, so a test that writes no file still has a mount. The
    // Vfs stays in vfs_, which lets a test ask the same file system for the error it expects.
    ImageCache cache() {
        tree_.make_dir("basekr");
        auto vfs = std::make_shared<filesystem::Vfs>();
        EXPECT_TRUE(vfs->mount(tree_.path("basekr")));
        vfs_ = vfs;
        return ImageCache(vfs_);
    }

    testsupport::TempTree tree_;
    std::shared_ptr<const filesystem::Vfs> vfs_;
    // The two sizes differ, so a width of 4 or 2 tells which file was decoded.
    const std::vector<std::uint8_t> tga_pixels_ = test_pattern(4, 2);
    const std::vector<std::uint8_t> png_pixels_ = test_pattern(2, 4);
};

TEST(ImageCacheKey, DropsTrailingSlashesAndLowersAsciiOnly) {
    EXPECT_EQ(image_cache_key("textures/Base/wall.TGA"), "textures/base/wall.tga");
    EXPECT_EQ(image_cache_key("Sky/Env//"), "sky/env");
    // Only the T is an ASCII capital here; the bytes of É and é pass through unchanged.
    EXPECT_EQ(image_cache_key("ÉTÉ/Été"), "ÉtÉ/Été");
    EXPECT_EQ(image_cache_key("///"), "");
}

TEST_F(ImageCacheTest, OneKeyGivesOneSharedImage) {
    write("textures/base/wall.tga", write_tga(4, 2, tga_pixels_));
    auto images = cache();
    auto first = images.load("textures/Base/wall.TGA");
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(first.value()->pixels, tga_pixels_);
    for (const char* name :
         {"textures/base/wall.tga", "textures/base/wall.tga//", "TEXTURES/BASE/WALL.TGA/"}) {
        auto again = images.load(name);
        ASSERT_TRUE(again) << name;
        // shared_ptr equality compares addresses, so a second decode with equal pixels would fail
        // here.
        EXPECT_EQ(again.value(), first.value()) << name;
    }
    // Copies share the map.
    ImageCache copy = images;
    EXPECT_EQ(copy.load("textures/base/wall.tga").value(), first.value());
    EXPECT_EQ(copy.size(), 1u);
}

TEST_F(ImageCacheTest, AKnownExtensionIsReadAsItIsWithTheFileSystemError) {
    write("textures/base/wall.tga", write_tga(4, 2, tga_pixels_));
    auto images = cache();
    LogCapture logs;
    auto missing = images.load("textures/base/wall.jpg");
    ASSERT_FALSE(missing);
    // Reading the same path straight from vfs_ gives the expected error, so the test does not
    // depend on its wording.
    EXPECT_EQ(missing.error(), vfs_->read("textures/base/wall.jpg").error());
    EXPECT_TRUE(logs.texts("kr_image").empty());
    EXPECT_FALSE(images.load("textures/base/wall.jpeg"));
}

TEST_F(ImageCacheTest, NamesWithoutAKnownExtensionTryTgaJpgPngInOrder) {
    write("textures/both.tga", write_tga(4, 2, tga_pixels_));
    write("textures/both.png", write_png(2, 4, png_pixels_));
    write("textures/only.png", write_png(2, 4, png_pixels_));
    write("textures/pic.bmp.png", write_png(2, 4, png_pixels_));
    // These bytes exist under the exact name asked for, yet .bmp is not a known extension, so the
    // lookup appends .png and reads textures/pic.bmp.png.
    write("textures/pic.bmp", {1, 2, 3});
    auto images = cache();
    LogCapture logs;

    struct Case {
        const char* name;
        const char* resolved;
        std::uint32_t width;
    };
    const Case cases[] = {
        {"textures/both", "image: 'textures/both' résolu via .tga", 4},
        {"textures/Only", "image: 'textures/only' résolu via .png", 2},
        {"textures/pic.bmp", "image: 'textures/pic.bmp' résolu via .png", 2},
    };
    for (const auto& c : cases) {
        auto image = images.load(c.name);
        ASSERT_TRUE(image) << c.name << ": " << to_string(image.error());
        EXPECT_EQ(image.value()->width, c.width) << c.name;
        EXPECT_TRUE(logs.contains(LogLevel::Debug, c.resolved)) << c.name;
    }
}

TEST_F(ImageCacheTest, AMissingNameWarnsAndFailsWithImageNotFound) {
    auto images = cache();
    LogCapture logs;
    auto missing = images.load("textures/None.bmp");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), common::EngineError::filesystem("image not found: textures/none.bmp"));
    EXPECT_TRUE(logs.contains(LogLevel::Warn, "image: 'textures/none.bmp' introuvable (tga/jpg/png)"));
}

TEST_F(ImageCacheTest, ADecodeFailureIsNotCached) {
    write("textures/bad.png", std::vector<std::uint8_t>(32, 0x42));
    auto images = cache();
    auto bad = images.load("textures/bad.png");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), common::ErrorKind::Parse);
    EXPECT_THAT(bad.error().text(), ::testing::StartsWith("image decode failed: "));
    EXPECT_EQ(images.size(), 0u);

    // Same name, new bytes: this load succeeds only if the failure above left nothing behind that
    // answers for the key.
    write("textures/bad.png", write_png(2, 4, png_pixels_));
    auto fixed = images.load("textures/bad.png");
    ASSERT_TRUE(fixed) << to_string(fixed.error());
    EXPECT_EQ(fixed.value()->pixels, png_pixels_);
}

TEST_F(ImageCacheTest, ConcurrentLoadsAllGetTheImage) {
    write("textures/shared.tga", write_tga(4, 2, tga_pixels_));
    auto images = cache();
    // The eight slots exist before a thread starts, so each thread writes its own element and the
    // vector never reallocates; the joins come before the reads.
    std::vector<std::shared_ptr<const DecodedImage>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] { got[i] = images.load("textures/shared").value(); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& image : got) EXPECT_EQ(image->pixels, tga_pixels_);
    EXPECT_EQ(images.size(), 1u);
}

}  // namespace
}  // namespace kr::image
