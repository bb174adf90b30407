#include "image/image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "support/image_writer.hpp"

namespace kr::image {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::test_pattern;
using testsupport::TgaOptions;
using testsupport::write_jpeg;
using testsupport::write_png;
using testsupport::write_tga;

std::vector<std::uint8_t> opaque(std::vector<std::uint8_t> rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

TEST(DecodeImage, LosslessFormatsGiveTheExactPixelsTopRowFirst) {
    constexpr std::uint32_t kW = 13, kH = 7;
    const auto pixels = test_pattern(kW, kH);
    // A flat picture makes the RLE writer use repeat packets as well as raw ones.
    std::vector<std::uint8_t> runs = pixels;
    for (std::size_t i = 0; i < 40 * 4; ++i) runs[i] = runs[i % 4];
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        ImageFormat format;
        std::vector<std::uint8_t> want;
    };
    const Case cases[] = {
        {"png", write_png(kW, kH, pixels), ImageFormat::Png, pixels},
        {"tga 32", write_tga(kW, kH, pixels), ImageFormat::Tga, pixels},
        {"tga 24", write_tga(kW, kH, pixels, {.bits = 24}), ImageFormat::Tga, opaque(pixels)},
        {"tga bottom-up", write_tga(kW, kH, pixels, {.bottom_up = true}), ImageFormat::Tga, pixels},
        {"tga rle", write_tga(kW, kH, runs, {.rle = true}), ImageFormat::Tga, runs},
        {"tga rle bottom-up", write_tga(kW, kH, runs, {.rle = true, .bottom_up = true}), ImageFormat::Tga,
         runs},
    };
    for (const auto& c : cases) {
        auto image = decode_image(c.file, c.format);
        ASSERT_TRUE(image) << c.what << ": " << to_string(image.error());
        EXPECT_EQ(image.value().width, kW) << c.what;
        EXPECT_EQ(image.value().height, kH) << c.what;
        EXPECT_EQ(image.value().pixels, c.want) << c.what;
    }
}

TEST(DecodeImage, JpegDecodesCloseToTheSourceAndOpaque) {
    constexpr std::uint32_t kW = 16, kH = 16;
    std::vector<std::uint8_t> pixels(kW * kH * 4);
    for (std::uint32_t i = 0; i < kW * kH; ++i) {
        pixels[i * 4 + 0] = static_cast<std::uint8_t>(i % kW * 16);  // smooth ramps survive JPEG
        pixels[i * 4 + 1] = 128;
        pixels[i * 4 + 2] = static_cast<std::uint8_t>(i / kW * 16);
        pixels[i * 4 + 3] = 255;
    }
    auto image = decode_image(write_jpeg(kW, kH, pixels, 100), ImageFormat::Jpeg);
    ASSERT_TRUE(image) << to_string(image.error());
    ASSERT_EQ(image.value().pixels.size(), pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_NEAR(image.value().pixels[i], pixels[i], 12) << "byte " << i;
    }
}

TEST(DecodeImage, TheHintAloneChoosesTheDecoder) {
    const auto pixels = test_pattern(4, 4);
    const auto png = write_png(4, 4, pixels);
    const auto tga = write_tga(4, 4, pixels);
    const auto jpeg = write_jpeg(4, 4, pixels);
    EXPECT_FALSE(decode_image(png, ImageFormat::Tga));
    EXPECT_FALSE(decode_image(png, ImageFormat::Jpeg));
    EXPECT_FALSE(decode_image(tga, ImageFormat::Png));
    EXPECT_FALSE(decode_image(jpeg, ImageFormat::Png));
    EXPECT_TRUE(decode_image(jpeg, ImageFormat::Jpeg));
}

// A PNG whose IHDR claims another size (stb does not check chunk CRCs).
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
    auto png = write_png(4, 4, test_pattern(4, 4));
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return png;
}

TEST(DecodeImage, BadOrForgedFilesFailWithTheDecodeMessage) {
    const auto pixels = test_pattern(8, 8);
    auto truncated_tga = write_tga(8, 8, pixels);
    truncated_tga.resize(truncated_tga.size() - 5);
    auto truncated_png = write_png(8, 8, pixels);
    truncated_png.resize(truncated_png.size() / 2);
    // A Huffman table whose 16 code counts add up to far more than 256 symbols.
    auto oversized_huffman = write_jpeg(8, 8, pixels);
    for (std::size_t i = 2; i + 21 < oversized_huffman.size(); ++i) {
        if (oversized_huffman[i] == 0xFF && oversized_huffman[i + 1] == 0xC4) {
            std::fill_n(oversized_huffman.begin() + std::ptrdiff_t(i) + 5, 16, 0xFF);
            break;
        }
    }
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        ImageFormat format;
        const char* reason;
    };
    const Case cases[] = {
        {"oversized jpeg huffman table", oversized_huffman, ImageFormat::Jpeg, "more than 256 codes"},
        {"garbage png", std::vector<std::uint8_t>(64, 0x5A), ImageFormat::Png, ""},
        {"empty png", {}, ImageFormat::Png, ""},
        {"garbage jpeg", std::vector<std::uint8_t>(64, 0x5A), ImageFormat::Jpeg, ""},
        {"empty tga", {}, ImageFormat::Tga, ""},
        // An 18-byte header claiming 8192x8192x32 must not decode as 256 MB of zeros.
        {"forged tga header", testsupport::tga_header(8192, 8192), ImageFormat::Tga, "truncated TGA"},
        {"truncated tga", truncated_tga, ImageFormat::Tga, "truncated TGA"},
        {"tga too wide", testsupport::tga_header(8193, 1), ImageFormat::Tga, "too large"},
        {"png too tall", png_claiming(16, 100000), ImageFormat::Png, "too large"},
        {"truncated png", truncated_png, ImageFormat::Png, ""},
    };
    for (const auto& c : cases) {
        auto image = decode_image(c.file, c.format);
        ASSERT_FALSE(image) << c.what;
        EXPECT_EQ(image.error().kind(), common::ErrorKind::Parse) << c.what;
        EXPECT_THAT(image.error().text(), StartsWith("image decode failed: ")) << c.what;
        EXPECT_THAT(image.error().text(), HasSubstr(c.reason)) << c.what;
    }
}

TEST(DecodeImage, ExtensionsNameFormatsInAnyCase) {
    EXPECT_EQ(image_format_from_extension("TGA"), ImageFormat::Tga);
    EXPECT_EQ(image_format_from_extension("Jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(image_format_from_extension("jpg"), ImageFormat::Jpeg);
    EXPECT_EQ(image_format_from_extension("pNg"), ImageFormat::Png);
    EXPECT_EQ(image_format_from_extension("bmp"), std::nullopt);
    EXPECT_EQ(image_format_from_extension(""), std::nullopt);
}

}  // namespace
}  // namespace kr::image

namespace kr::image {
namespace {

// A 6x5 PNG whose one IDAT chunk inflates to 64 MiB: the decode fails instead of growing a
// buffer far past what a 6x5 image needs.
TEST(DecodeImage, ADecompressionBombFailsWithoutHugeAllocations) {
    const auto chunk = [](std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
        const auto be32 = [&](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
        };
        be32(static_cast<std::uint32_t>(data.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        be32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    const std::vector<std::uint8_t> zeros(64u << 20, 0);
    uLongf packed_size = compressBound(static_cast<uLong>(zeros.size()));
    std::vector<std::uint8_t> packed(packed_size);
    ASSERT_EQ(compress(packed.data(), &packed_size, zeros.data(), static_cast<uLong>(zeros.size())), Z_OK);
    packed.resize(packed_size);

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    chunk(png, "IHDR", {0, 0, 0, 6, 0, 0, 0, 5, 8, 6, 0, 0, 0});
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    const auto result = decode_image(png, ImageFormat::Png);
    ASSERT_FALSE(result);
    EXPECT_THAT(to_string(result.error()), StartsWith("parse: image decode failed: "));
}

}  // namespace
}  // namespace kr::image
