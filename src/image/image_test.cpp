/*
 * Encodes known RGBA pictures as PNG, TGA and JPEG, passes the bytes to decode_image with a format
 * hint, and compares the result with the source picture. Lossless formats must match byte for
 * byte, while JPEG gets a tolerance. Other tests damage or forge files by editing header bytes at
 * fixed offsets, then check the error kind and text, or the padding where a short file is still
 * accepted. Pixels are four bytes each, red first, with the top row first, whatever order the file
 * stores them in.
 */
#include "image/image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <zlib.h>

#include "support/image_writer.hpp"
#include "support/log_capture.hpp"

namespace kr::image {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::JpegColours;
using testsupport::test_pattern;
using testsupport::TgaKind;
using testsupport::TgaOptions;
using testsupport::write_jpeg;
using testsupport::write_png;
using testsupport::write_tga;

// Takes its argument by value, so the caller's picture keeps its alpha. It gives the expected
// result for file forms that carry no alpha.
std::vector<std::uint8_t> opaque(std::vector<std::uint8_t> rgba) {
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kOpaqueBlack{0, 0, 0, 255};

std::vector<std::uint8_t> pixels_of_colours(std::initializer_list<Rgba> colours) {
    std::vector<std::uint8_t> out;
    for (const Rgba& c : colours) out.insert(out.end(), c.begin(), c.end());
    return out;
}

TEST(DecodeImage, LosslessFormatsGiveTheExactPixelsTopRowFirst) {
    constexpr std::uint32_t kW = 13, kH = 7;
    const auto pixels = test_pattern(kW, kH);
    // A flat picture makes the RLE writer use repeat packets as well as raw ones.
    std::vector<std::uint8_t> runs = pixels;
    // Copies pixel 0 over the first 40 of the 91 pixels, which is three rows of 13 and one pixel
    // of the fourth. The rest keeps the pattern, so both packet kinds have something to encode.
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
        // The operators group from the left: pixel 35 gives 35 % 16 * 16 = 48 for red and 35 / 16
        // * 16 = 32 for blue. The largest value is 15 * 16 = 240, which fits a byte.
        pixels[i * 4 + 0] = static_cast<std::uint8_t>(i % kW * 16);  // smooth ramps survive JPEG
        pixels[i * 4 + 1] = 128;
        pixels[i * 4 + 2] = static_cast<std::uint8_t>(i / kW * 16);
        pixels[i * 4 + 3] = 255;
    }
    auto image = decode_image(write_jpeg(kW, kH, pixels, 100), ImageFormat::Jpeg);
    ASSERT_TRUE(image) << to_string(image.error());
    ASSERT_EQ(image.value().pixels.size(), pixels.size());
    // JPEG is lossy, so each byte may be off by 12, alpha included.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        EXPECT_NEAR(image.value().pixels[i], pixels[i], 12) << "byte " << i;
    }
}

TEST(DecodeImage, TheHintAloneChoosesTheDecoder) {
    const auto pixels = test_pattern(4, 4);
    const auto png = write_png(4, 4, pixels);
    const auto tga = write_tga(4, 4, pixels);
    const auto jpeg = write_jpeg(4, 4, pixels);
    // These files are valid, so a decoder that sniffed the content instead of obeying the hint
    // would succeed. A PNG read as TGA has the letter N, 78, where the image type belongs.
    EXPECT_FALSE(decode_image(png, ImageFormat::Tga));
    EXPECT_FALSE(decode_image(png, ImageFormat::Jpeg));
    EXPECT_FALSE(decode_image(tga, ImageFormat::Png));
    EXPECT_FALSE(decode_image(jpeg, ImageFormat::Png));
    EXPECT_TRUE(decode_image(jpeg, ImageFormat::Jpeg));
}

// Overwrites four existing bytes, highest first, so at + 4 must not pass the end. 100000 is
// 0x000186A0 and is stored as 00 01 86 A0.
void put_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A PNG whose IHDR claims another size, with that chunk's CRC made to match.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
    auto png = write_png(4, 4, test_pattern(4, 4));
    // The 8-byte signature, 4-byte length and 4-byte chunk type put the width at 16 and the height
    // at 20.
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    // Must come after both sizes are written. The CRC covers the chunk type and its 13 data bytes,
    // 17 bytes from offset 12, and sits right behind them at 29. With a stale CRC the file would
    // fail on its checksum and never reach the size check.
    put_be32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    return png;
}

TEST(DecodeImage, BadOrForgedFilesFailWithTheDecodeMessage) {
    const auto pixels = test_pattern(8, 8);
    auto truncated_tga = write_tga(8, 8, pixels);
    // Uncompressed pixel data must be complete: five bytes short is refused, whereas run-length
    // data that ends early is padded.
    truncated_tga.resize(truncated_tga.size() - 5);
    auto truncated_png = write_png(8, 8, pixels);
    truncated_png.resize(truncated_png.size() / 2);
    auto bad_crc_png = write_png(8, 8, pixels);
    bad_crc_png[29] ^= 0x01;  // the IHDR's CRC
    auto truncated_map = write_tga(2, 2, pixels_of_colours({kRed, kGreen, kBlue, kRed}),
                                   {.rle = true, .bits = 8, .kind = TgaKind::ColourMapped});
    // The pixels here are run-length coded, where a short file is tolerated, but that leniency
    // does not extend to the map.
    truncated_map.resize(18 + 4);  // a map of 3 entries of 3 bytes, cut after one
    auto index_past_map = write_tga(2, 2, pixels_of_colours({kRed, kGreen, kBlue, kRed}),
                                    {.bits = 8, .kind = TgaKind::ColourMapped});
    // The last byte of the file is the last pixel's index, and the valid indices are 0 to 2.
    index_past_map.back() = 200;  // the map has 3 entries
    auto no_map = testsupport::tga_header(2, 2, 8);
    no_map[2] = 1;
    // Four bytes are the full pixel data of a 2x2 image at 8 bits, so the missing map is the only
    // reason left to refuse it.
    no_map.resize(no_map.size() + 4, 0);
    auto grey_24 = testsupport::tga_header(2, 2, 24);
    grey_24[2] = 3;
    // 2x2 pixels of 3 bytes make 12, so the depth is refused and not the length.
    grey_24.resize(grey_24.size() + 12, 0);
    auto unknown_type = testsupport::tga_header(2, 2);
    unknown_type[2] = 32;
    // A Huffman table whose 16 code counts add up to far more than 256 symbols.
    auto oversized_huffman = write_jpeg(8, 8, pixels);
    // Starts behind the two-byte start marker and looks for the first FF C4, which opens a Huffman
    // table segment. Marker, length and table id take 5 bytes, so the 16 counts lie at i + 5 to i
    // + 20, and the loop bound keeps them inside the file. Filled with 255 they claim 16 * 255 =
    // 4080 symbols.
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
    // The 8192 and 8193 cases fix the size limit from both sides: 8192x8192 passes the size check
    // and fails for lack of data, while 8193 is refused as too large. In "bad size 0x5" the text
    // means 0 by 5, not a hexadecimal number.
    const Case cases[] = {
        {"oversized jpeg huffman table", oversized_huffman, ImageFormat::Jpeg, "Huffman table"},
        {"garbage png", std::vector<std::uint8_t>(64, 0x5A), ImageFormat::Png, ""},
        {"empty png", {}, ImageFormat::Png, ""},
        {"garbage jpeg", std::vector<std::uint8_t>(64, 0x5A), ImageFormat::Jpeg, ""},
        {"empty tga", {}, ImageFormat::Tga, ""},
        // An 18-byte header claiming 8192x8192x32 must not decode as 256 MB of zeros.
        {"forged tga header", testsupport::tga_header(8192, 8192), ImageFormat::Tga, "truncated TGA"},
        {"truncated tga", truncated_tga, ImageFormat::Tga, "truncated TGA"},
        {"tga too wide", testsupport::tga_header(8193, 1), ImageFormat::Tga, "too large"},
        {"tga 0xN", testsupport::tga_header(0, 5), ImageFormat::Tga, "bad size 0x5"},
        {"tga type 32", unknown_type, ImageFormat::Tga, "unsupported TGA image type 32"},
        {"grey tga at 24 bits", grey_24, ImageFormat::Tga, "unsupported TGA depth"},
        {"colour-mapped tga without map", no_map, ImageFormat::Tga, "without a colour map"},
        {"tga colour map cut short", truncated_map, ImageFormat::Tga, "truncated TGA"},
        {"tga colour index past the map", index_past_map, ImageFormat::Tga,
         "TGA colour index 200 outside its colour map (3 entries from 0)"},
        {"png too tall", png_claiming(16, 100000), ImageFormat::Png, "too large"},
        {"png too wide", png_claiming(8193, 16), ImageFormat::Png, "too large"},
        {"png with a bad crc", bad_crc_png, ImageFormat::Png, "checksum"},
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
    // An unknown or empty extension is no error, just an empty optional, and the caller decides
    // what to do next.
    EXPECT_EQ(image_format_from_extension("bmp"), std::nullopt);
    EXPECT_EQ(image_format_from_extension(""), std::nullopt);
}

}  // namespace
}  // namespace kr::image

namespace kr::image {
namespace {

// A 6x5 PNG whose one IDAT chunk inflates to 64 MiB: the decode stops at what a 6x5 image
// needs (it gives that image, or fails) instead of inflating the rest.
TEST(DecodeImage, ADecompressionBombStopsAtTheImageSize) {
    // Appends one PNG chunk: length, type, data, CRC. The length counts the data alone, so IEND
    // writes 0 and still takes 12 bytes.
    const auto chunk = [](std::vector<std::uint8_t>& out, const char* type,
                          const std::vector<std::uint8_t>& data) {
        const auto be32 = [&](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
        };
        be32(static_cast<std::uint32_t>(data.size()));
        // Marks where the type begins, since the CRC covers type and data but not the length. It
        // is an offset because the vector may reallocate as it grows.
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        be32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    // The image needs 5 rows of one filter byte and 6 * 4 pixel bytes, 125 bytes in all, against
    // the 67108864 supplied here.
    const std::vector<std::uint8_t> zeros(64u << 20, 0);
    // compressBound gives the worst-case size for the buffer; compress then replaces packed_size
    // with the real length. Without the resize below, the IDAT chunk would carry unused bytes
    // after the stream.
    uLongf packed_size = compressBound(static_cast<uLong>(zeros.size()));
    std::vector<std::uint8_t> packed(packed_size);
    ASSERT_EQ(compress(packed.data(), &packed_size, zeros.data(), static_cast<uLong>(zeros.size())), Z_OK);
    packed.resize(packed_size);

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width 6, height 5, 8 bits per channel and colour type 6, which is RGBA; the last three bytes
    // choose the standard compression, standard filtering and no interlacing.
    chunk(png, "IHDR", {0, 0, 0, 6, 0, 0, 0, 5, 8, 6, 0, 0, 0});
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    const auto result = decode_image(png, ImageFormat::Png);
    if (result) {
        // Zero filter bytes and zero data decode to transparent black, so the expected alpha is 0
        // and not 255.
        EXPECT_EQ(result.value(), (DecodedImage{6, 5, std::vector<std::uint8_t>(6 * 5 * 4, 0)}));
    } else {
        // to_string puts the error kind in front, hence the "parse: " that checks on text() do not
        // have.
        EXPECT_THAT(to_string(result.error()), StartsWith("parse: image decode failed: "));
    }
}

}  // namespace
}  // namespace kr::image

namespace kr::image {
namespace {

// A 5x3 picture whose colours survive every TGA depth exactly: channels are 5-bit values
// widened to 8 bits, alpha is 0 or 255, and the first row is one colour so RLE packs runs.
std::vector<std::uint8_t> tga_picture(bool grey) {
    // Repeats the top three bits in the low ones, so 0 stays 0 and 31 becomes 248 | 7 = 255. The
    // input must lie in 0 to 31.
    const auto widen = [](int c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 15; ++i) {
        // The first five pixels share k = 0 and form the single-colour row. After that k runs from
        // 5 to 14, so k * 2 + 1 is at most 29 and stays a 5-bit value.
        const int k = i < 5 ? 0 : i;
        const std::uint8_t r = widen(k * 2 + 1);
        out.push_back(r);
        out.push_back(grey ? r : widen(31 - k));
        out.push_back(grey ? r : widen((k * 7) % 32));
        // Alpha is 0 for pixels 7, 10 and 13. Pixel 7 in colour is widen(15), widen(24),
        // widen(17), or 123, 198, 140, with alpha 0.
        out.push_back(k % 3 == 1 ? 0 : 255);
    }
    return out;
}

TEST(DecodeImage, TgaGivesTheSamePixelsForEveryTypeDepthAndOrigin) {
    // For a colour-mapped form, bits is the width of an index and map_bits the depth of a map
    // entry; the other kinds have no map and use 0. keeps_alpha says whether the stored colour has
    // room for alpha.
    struct Form {
        TgaKind kind;
        int bits;
        int map_bits;
        bool keeps_alpha;
    };
    // The 11 forms, each with and without run-length coding and in four pixel orders, make 88
    // files.
    const Form forms[] = {
        {TgaKind::TrueColour, 15, 0, false},    {TgaKind::TrueColour, 16, 0, true},
        {TgaKind::TrueColour, 24, 0, false},    {TgaKind::TrueColour, 32, 0, true},
        {TgaKind::Grey, 8, 0, false},           {TgaKind::Grey, 16, 0, true},
        {TgaKind::ColourMapped, 8, 15, false},  {TgaKind::ColourMapped, 8, 16, true},
        {TgaKind::ColourMapped, 8, 24, false},  {TgaKind::ColourMapped, 8, 32, true},
        {TgaKind::ColourMapped, 16, 24, false},
    };
    for (const Form& form : forms) {
        const auto picture = tga_picture(form.kind == TgaKind::Grey);
        // The picture has pixels with alpha 0, so a form without alpha must turn them opaque
        // instead of leaving them clear.
        const auto want = form.keeps_alpha ? picture : opaque(picture);
        for (const bool rle : {false, true}) {
            for (const bool bottom_up : {false, true}) {
                for (const bool right_to_left : {false, true}) {
                    const TgaOptions options{.rle = rle,
                                             .bottom_up = bottom_up,
                                             .bits = form.bits,
                                             .kind = form.kind,
                                             .right_to_left = right_to_left,
                                             .map_bits = form.map_bits};
                    const std::string what =
                        fmt::format("type {} bits {} map {} rle {} bottom-up {} rtl {}", int(form.kind),
                                    form.bits, form.map_bits, rle, bottom_up, right_to_left);
                    auto image = decode_image(write_tga(5, 3, picture, options), ImageFormat::Tga);
                    ASSERT_TRUE(image) << what << ": " << to_string(image.error());
                    EXPECT_EQ(image.value(), (DecodedImage{5, 3, want})) << what;
                }
            }
        }
    }
}

TEST(DecodeImage, TgaAlphaComesFromTheDescriptorBitsOnly) {
    const auto picture = tga_picture(false);
    // At both depths the alpha survives when the descriptor declares it. With a declared count of
    // 0, the three pixels whose alpha is 0 must come out opaque.
    for (const int bits : {16, 32}) {
        auto image =
            decode_image(write_tga(5, 3, picture, {.bits = bits, .alpha_bits = 0}), ImageFormat::Tga);
        ASSERT_TRUE(image) << bits;
        EXPECT_EQ(image.value().pixels, opaque(picture)) << bits;
    }
}

// Run-length data that does not match the image: packets are cut at the image's end, and the
// pixels a short file does not give are opaque black.
TEST(DecodeImage, TgaRunLengthDataIsBoundedByTheImageAndTheFile) {
    const auto header = [](std::uint16_t width, std::uint16_t height) {
        auto h = testsupport::tga_header(width, height, 24);
        // Type 10 is run-length coded true colour, here with 3 bytes per pixel stored blue, green,
        // red.
        h[2] = 10;
        return h;
    };
    const auto with = [](std::vector<std::uint8_t> bytes, std::initializer_list<std::uint8_t> more) {
        bytes.insert(bytes.end(), more);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::uint32_t width;
        std::vector<std::uint8_t> want;
    };
    // A packet byte with its high bit set is a run, otherwise raw pixels follow; the low seven
    // bits plus one give the count. So 0xFF is a run of 128, 0x81 a run of 2 and 0x02 three raw
    // pixels. In the fourth case the second pixel has two of its three bytes, so it counts as
    // missing and becomes opaque black as a whole.
    const Case cases[] = {
        {"run of 128 over 2x2", with(header(2, 2), {0xFF, 0, 0, 255}), 2,
         pixels_of_colours({kRed, kRed, kRed, kRed})},
        {"raw packet of 3 over 2x1", with(header(2, 1), {0x02, 0, 0, 255, 0, 255, 0, 255, 0, 0}), 2,
         pixels_of_colours({kRed, kGreen})},
        {"file ends after a run", with(header(2, 2), {0x81, 255, 0, 0}), 2,
         pixels_of_colours({kBlue, kBlue, kOpaqueBlack, kOpaqueBlack})},
        {"file ends inside a raw packet", with(header(3, 1), {0x02, 0, 255, 0, 255, 0}), 3,
         pixels_of_colours({kGreen, kOpaqueBlack, kOpaqueBlack})},
        {"file ends inside a run's colour", with(header(1, 1), {0x80, 255}), 1,
         pixels_of_colours({kOpaqueBlack})},
        {"no pixel data", header(1, 2), 1, pixels_of_colours({kOpaqueBlack, kOpaqueBlack})},
    };
    for (const auto& c : cases) {
        auto image = decode_image(c.file, ImageFormat::Tga);
        ASSERT_TRUE(image) << c.what << ": " << to_string(image.error());
        EXPECT_EQ(image.value().width, c.width) << c.what;
        // The height is not compared by itself; the length of the pixel vector fixes it once the
        // width is known.
        EXPECT_EQ(image.value().pixels, c.want) << c.what;
    }
}

TEST(DecodeImage, ProgressiveGreyAndDamagedJpegsDecode) {
    constexpr std::uint32_t kW = 16, kH = 16;
    std::vector<std::uint8_t> pixels(kW * kH * 4);
    for (std::uint32_t i = 0; i < kW * kH; ++i) {
        pixels[i * 4 + 0] = static_cast<std::uint8_t>(i % kW * 16);
        pixels[i * 4 + 1] = 128;
        pixels[i * 4 + 2] = static_cast<std::uint8_t>(i / kW * 16);
        pixels[i * 4 + 3] = 255;
    }
    std::vector<std::uint8_t> grey = pixels;
    // Spreads the red ramp to green and blue and leaves alpha at 255, giving the picture the grey
    // files should decode to.
    for (std::size_t i = 0; i < grey.size(); i += 4) grey[i + 1] = grey[i + 2] = grey[i];
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        // Refers to pixels or grey, which outlive the table, so neither may change before the loop
        // below has run.
        const std::vector<std::uint8_t>& want;
    };
    const Case cases[] = {
        {"progressive", write_jpeg(kW, kH, pixels, 100, {.progressive = true}), pixels},
        {"grey", write_jpeg(kW, kH, pixels, 100, {.colours = JpegColours::Grey}), grey},
        {"grey progressive",
         write_jpeg(kW, kH, pixels, 100, {.progressive = true, .colours = JpegColours::Grey}), grey},
    };
    for (const auto& c : cases) {
        auto image = decode_image(c.file, ImageFormat::Jpeg);
        ASSERT_TRUE(image) << c.what << ": " << to_string(image.error());
        ASSERT_EQ(image.value().pixels.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            // Stops at the first byte out of range, since a wrong decode could otherwise report up
            // to 1024 failures per case.
            ASSERT_NEAR(image.value().pixels[i], c.want[i], 12) << c.what << " byte " << i;
        }
    }

    // CMYK is not a texture format: it decodes or fails cleanly.
    auto cmyk =
        decode_image(write_jpeg(kW, kH, pixels, 90, {.colours = JpegColours::Cmyk}), ImageFormat::Jpeg);
    // A successful decode is accepted without looking at its pixels; a failure must still carry
    // the common prefix.
    if (!cmyk) {
        EXPECT_THAT(cmyk.error().text(), StartsWith("image decode failed: "));
    }

    // A file cut short keeps what was decoded (the rest padded), with one debug line.
    const auto big = test_pattern(64, 64);
    auto cut = write_jpeg(64, 64, big, 100);
    // Keeps three quarters of the file, so the header is intact and the data stops partway. The
    // library reports that as a warning, which decode_jpeg does not treat as a failure.
    cut.resize(cut.size() * 3 / 4);
    // Capture starts after the CMYK decode, so a line logged there cannot upset the count of one
    // below.
    testsupport::LogCapture logs;
    auto image = decode_image(cut, ImageFormat::Jpeg);
    ASSERT_TRUE(image) << to_string(image.error());
    EXPECT_EQ(image.value().width, 64u);
    // The size must be that of the whole image although data is missing; the pixel values are left
    // unchecked.
    EXPECT_EQ(image.value().pixels.size(), big.size());
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, common::LogLevel::Debug);
    EXPECT_EQ(lines[0].target, "kr_image");
    // The text must match the message in decode_jpeg. What follows the bracket is the library's
    // own reason, so the comparison ends there.
    EXPECT_THAT(lines[0].text, StartsWith("image: JPEG abîmé, gardé tel que décodé ("));
}

// Files that once broke the previous decoders (they live in the fuzz seed corpus): each gives
// an image or the decode message, never a sanitizer report.
TEST(DecodeImage, PastDecoderFaultsGiveAnImageOrTheDecodeMessage) {
    const char* source = std::getenv("KR_SOURCE_DIR");
    // Without the variable the test fails instead of being skipped, and it stops here before a
    // path is built from a null pointer.
    ASSERT_NE(source, nullptr);
    struct Case {
        const char* file;
        ImageFormat format;
    };
    const Case cases[] = {
        {"jpeg-undefined-ac-table", ImageFormat::Jpeg},
        {"jpeg-shift32", ImageFormat::Jpeg},
        {"png-empty-idat", ImageFormat::Png},
    };
    for (const auto& c : cases) {
        const auto path = std::filesystem::path(source) / "fuzz/corpus/image_decode" / c.file;
        std::ifstream in(path, std::ios::binary);
        // An unopened file would read as empty and fail with the decode message, which the check
        // below accepts, so the test would pass without trying the file.
        ASSERT_TRUE(in) << path;
        // istreambuf_iterator copies raw bytes without skipping white space; the empty braces are
        // the end-of-stream iterator.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto image = decode_image(bytes, c.format);
        if (image) {
            EXPECT_EQ(image.value().pixels.size(),
                      std::size_t{image.value().width} * image.value().height * 4)
                << c.file;
        } else {
            EXPECT_THAT(image.error().text(), StartsWith("image decode failed: ")) << c.file;
        }
    }
}

}  // namespace
}  // namespace kr::image
