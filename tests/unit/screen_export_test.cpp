// The frame leaving the program: gray bytes, the page's Base64 PNG, and BMP snapshot files.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/common/base64.hpp"
#include "core/screen/bmp.hpp"
#include "core/screen/datetime.hpp"
#include "core/screen/png.hpp"
#include "core/screen/screens.hpp"
#include "core/screen/text.hpp"

namespace tavro {
namespace {

// Checks each form in which a frame leaves the program against what a reader of that format would
// find. Frames with one black pixel tie a screen position to exact offsets in the output. BMP data
// is checked in memory first, and the written file must then hold the same bytes. PNG data is
// decoded again with OpenSSL and libpng, not compared byte by byte, and frame_to_gray8 supplies
// the expected pixels, so the later tests rest on the first one.
Frame only_pixel(int x, int y) {
    Frame f = blank_frame();
    set_black(f, x, y);
    return f;
}

TEST(FrameToGray8, BlankIsAllWhiteAndInkIsDarkGray) {
    const auto blank = frame_to_gray8(blank_frame());
    ASSERT_EQ(blank.size(), 120000u);
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](std::uint8_t b) { return b == 0xFF; }));

    const Frame first = only_pixel(0, 0);
    // Eight pixels share a byte, leftmost in the highest bit, and a cleared bit is ink: FF without
    // 80 is 7F.
    EXPECT_EQ(first[0], 0x7F);
    const auto gray = frame_to_gray8(first);
    EXPECT_EQ(gray[0], 0x18);
    EXPECT_EQ(gray[1], 0xFF);

    // Bit order inside a byte and row stride: pixel (13, 7) is byte 7*50+1, mask 0x80 >> 5.
    const Frame mid = only_pixel(13, 7);
    EXPECT_EQ(mid[7 * 50 + 1], 0xFB);
    const auto g = frame_to_gray8(mid);
    EXPECT_EQ(g[7 * 400 + 13], 0x18);
    EXPECT_EQ(std::count(g.begin(), g.end(), 0x18), 1);
}

TEST(Bmp, HeaderFields) {
    const auto b = bmp_bytes(blank_frame());
    // 54 header bytes plus 400 * 300 pixels of 4 bytes each.
    ASSERT_EQ(b.size(), 480054u);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
               std::uint32_t{b[at + 3]} << 24;
    };
    auto u16 = [&](std::size_t at) { return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8; };
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(2), 480054u);
    EXPECT_EQ(u32(6), 0u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 400u);
    // In a BMP a positive height means that the bottom row is stored first, which the next test
    // relies on.
    EXPECT_EQ(u32(22), 300u);
    EXPECT_EQ(u16(26), 1u);
    EXPECT_EQ(u16(28), 32u);
    EXPECT_EQ(u32(30), 0u);
    EXPECT_EQ(u32(34), 480000u);
    for (std::size_t at = 38; at < 54; at += 4) EXPECT_EQ(u32(at), 0u) << at;
    EXPECT_TRUE(std::all_of(b.begin() + 54, b.end(), [](std::uint8_t v) { return v == 0xFF; }));
}

TEST(Bmp, RowsAreStoredBottomUpAsBgrx) {
    const auto top_left = bmp_bytes(only_pixel(0, 0));
    // The top row comes last: 54 + 299 * 1600 = 478454. Blue, green and red carry the ink value,
    // while the fourth byte stays FF.
    for (std::size_t at : {478454u, 478455u, 478456u}) EXPECT_EQ(top_left[at], 0x18) << at;
    EXPECT_EQ(top_left[478457], 0xFF);
    EXPECT_EQ(std::count(top_left.begin(), top_left.end(), 0x18), 3);

    Frame f = blank_frame();
    f[14999] = 0xFE;  // pixel (399, 299)
    const auto bottom_right = bmp_bytes(f);
    // The bottom row comes first, so its last pixel starts at 54 + 399 * 4 = 1650.
    for (std::size_t at : {1650u, 1651u, 1652u}) EXPECT_EQ(bottom_right[at], 0x18) << at;
    EXPECT_EQ(bottom_right[1653], 0xFF);
    EXPECT_EQ(std::count(bottom_right.begin(), bottom_right.end(), 0x18), 3);
}

// Gives each test an empty folder with the test's name in it. It is cleared before use as well as
// afterwards, because a run that was cut short never reaches TearDown.
struct TempDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("tavro-bmp-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

using WriteBmp = TempDir;

TEST_F(WriteBmp, WritesTheWholeFileAndTruncatesALargerOne) {
    const fs::path path = dir / "snapshot.bmp";
    {
        // The inner scope closes the stream, so all the junk is on disk before write_bmp opens the
        // file. At 600000 bytes it is longer than the image, so a missing truncation would show in
        // the size.
        std::ofstream big(path, std::ios::binary);
        const std::string junk(600000, 'x');
        big << junk;
    }
    const Frame f = only_pixel(0, 0);
    ASSERT_TRUE(write_bmp(f, path));
    EXPECT_EQ(fs::file_size(path), 480054u);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(in)),
                                            std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, bmp_bytes(f));
}

TEST_F(WriteBmp, MissingFolderFailsWithTheSystemErrorAndCreatesNothing) {
    const fs::path missing = dir / "no-such-folder";
    const auto r = write_bmp(blank_frame(), missing / "snapshot.bmp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    // The failed write must not have created the parent folder on its way.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(WriteBmp, AFolderInTheWayFails) {
    const auto r = write_bmp(blank_frame(), dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
}

// Decodes the page's "png" text the way a browser would: Base64, then a PNG reader.
struct DecodedPng {
    // The defaults cannot pass for a good image: colour type and interlace start at -1 because 0
    // is the value expected of both.
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = -1, interlace = -1;
    std::vector<std::uint8_t> pixels;
};

std::vector<std::uint8_t> base64_decode(const std::string& text) {
    // Four characters give three bytes; the 3 extra bytes keep the buffer from being empty when
    // there is no text.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return {};
    // For example, QQ== gives n = 3, and the two padding signs below bring the size down to the 1
    // real byte.
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    if (!text.empty() && text.back() == '=') --size;
    if (text.size() > 1 && text[text.size() - 2] == '=') --size;
    out.resize(size);
    return out;
}

DecodedPng decode_png(const std::vector<std::uint8_t>& bytes) {
    DecodedPng d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On failure the defaults go back with no pixels, so the caller's comparisons fail.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return d;
    // The header fields themselves, straight from IHDR.
    d.width = png_get_uint_32(bytes.data() + 16);
    d.height = png_get_uint_32(bytes.data() + 20);
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the IHDR data starts
    // at 16, and depth follows width and height at 24. Bytes 26 and 27, the compression and filter
    // methods, are passed over.
    d.bit_depth = bytes[24];
    d.colour_type = bytes[25];
    d.interlace = bytes[28];
    // libpng converts to the format asked for here, so the pixels alone would not show how the
    // file stores them.
    image.format = PNG_FORMAT_GRAY;
    d.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr)) d.pixels.clear();
    return d;
}

TEST(FramePngBase64, EveryScreenDecodesToTheGrayImage) {
    const DateTime t = DateTime::at(1765677337, 0);
    std::vector<std::pair<std::string, Frame>> screens;
    // One frame is drawn over again and again, and each stage is copied into the list.
    Frame f = blank_frame();
    screens.emplace_back("blank", f);
    draw_clock(f, t);
    screens.emplace_back("clock", f);
    draw_word_card(f, "run", "跑，赛跑，奔跑，奔跑的路程，趋向，流出，运转时间，连续", 6, 60, "WiFi OK  SYNC OK",
                   t);
    screens.emplace_back("word card", f);
    draw_study_card(f, "screen", "幕，银幕，屏风，掩蔽物，屏蔽，筛子", "", "PLAY UK ...", 7, 60, t);
    screens.emplace_back("study card", f);
    draw_message(f, "Unknown", "Not a TAVRO image");
    screens.emplace_back("unknown", f);
    Frame all_ink{};
    screens.emplace_back("all ink", all_ink);
    Frame noise{};  // busy enough for Huffman-only coding
    // A fixed formula in place of random numbers, so each run compresses the same bytes.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    // These two asserts make sure that both compression choices are really exercised; otherwise a
    // changed threshold could quietly leave one untested.
    ASSERT_EQ(compression_for(noise), PngCompression::HuffmanOnly);
    ASSERT_EQ(compression_for(screens[1].second), PngCompression::Runs);
    screens.emplace_back("noise", noise);

    for (const auto& [name, frame] : screens) {
        SCOPED_TRACE(name);
        const std::string text = frame_png_base64(frame);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(text.size() % 4, 0u);
        const std::vector<std::uint8_t> png = base64_decode(text);
        ASSERT_GE(png.size(), 8u);
        EXPECT_EQ(png_sig_cmp(png.data(), 0, 8), 0);
        const DecodedPng d = decode_png(png);
        EXPECT_EQ(d.width, 400u);
        EXPECT_EQ(d.height, 300u);
        EXPECT_EQ(d.bit_depth, 8);
        EXPECT_EQ(d.colour_type, 0);
        EXPECT_EQ(d.interlace, 0);
        EXPECT_EQ(d.pixels, frame_to_gray8(frame));
    }
}

TEST(EncodePng, BothFiltersGiveTheSameImage) {
    Frame f = blank_frame();
    draw_clock(f, DateTime::at(0, 0));
    const auto gray = frame_to_gray8(f);
    for (PngFilter filter : {PngFilter::None, PngFilter::Up}) {
        // Up stores each row as differences from the row above and None stores it as it is; a
        // decoder undoes either, so the pixels must be equal.
        const DecodedPng d = decode_png(encode_png_gray8(gray, kWidth, kHeight, filter));
        EXPECT_EQ(d.pixels, gray);
    }
    // 401 * 300 is 120300, but the data has 120000 bytes; the answer is an empty result.
    EXPECT_TRUE(encode_png_gray8(gray, 401, 300).empty()) << "a size that does not match the data";
}

}  // namespace
}  // namespace tavro
