// The shared text helpers: what each one leaves alone matters as much as what it changes.
#include <gtest/gtest.h>

#include "core/common/byte_reads.hpp"
#include "core/common/path_text.hpp"
#include "core/common/text.hpp"

namespace tavro {
namespace {

TEST(AsciiLower, LowersOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Content-LENGTH: 12"), "content-length: 12");
    // UTF-8 lead and trail bytes lie above 0x7F and stay: "É" is C3 89, "中" E4 B8 AD.
    EXPECT_EQ(ascii_lower("ÉCOLE 中 CH340 @[`{"), "École 中 ch340 @[`{");
    EXPECT_EQ(ascii_lower(std::string_view("A\0B", 3)), std::string_view("a\0b", 3));
}

TEST(Trim, AsciiAndUnicodeWhiteSpace) {
    struct Case {
        std::string_view text, ascii, unicode;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n\f\v", "", ""},
        {"  a b  ", "a b", "a b"},
        {"\tx\r\n", "x", "x"},
        // No-break (C2 A0) and ideographic (E3 80 80) spaces: white space in text, bytes in a header.
        {"\u00a0COM3\u3000", "\u00a0COM3\u3000", "COM3"},
        {"\u3000", "\u3000", ""},
        // A character whose last byte looks like NEL (C2 85) in another sequence stays: "Å" is C3 85.
        {"\u00c5", "\u00c5", "\u00c5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim_ascii_space(c.text), c.ascii) << '"' << c.text << '"';
        EXPECT_EQ(trim_space(c.text), c.unicode) << '"' << c.text << '"';
    }
}

TEST(HexText, TwoLowerCaseDigitsAByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_text(bytes), "000fa0ff");
    EXPECT_EQ(hex_text({}), "");
}

TEST(PathName, LastComponentOrNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"/x/clock.bin", "clock.bin"},
        {"clock.bin", "clock.bin"},
        {"a/b/", "b"},
        {"a/./", "a"},
        {"/", ""},
        {"", ""},
        {"a/..", ""},
        {"/x/时钟.bin", "时钟.bin"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(path_name(path_from_utf8(path)), name) << path;
    EXPECT_EQ(path_name(path_from_utf8("/x/a\xff.bin")), "a\uFFFD.bin");
}

TEST(ByteReads, LittleEndianInsideTheBufferOnly) {
    const std::uint8_t data[] = {0x78, 0x56, 0x34, 0x12, 0xE9};
    EXPECT_EQ(u32_at(data, 0), 0x12345678u);
    EXPECT_EQ(u32_at(data, 1), 0xE9123456u);
    EXPECT_EQ(u16_at(data, 3), 0xE912u);
    EXPECT_EQ(u32_at(data, 2), std::nullopt);
    EXPECT_EQ(u16_at(data, 4), std::nullopt);
    // An offset near the top of the range must not wrap around into the buffer.
    EXPECT_EQ(u32_at(data, UINT64_MAX - 1), std::nullopt);
    EXPECT_EQ(u16_at(data, UINT64_MAX), std::nullopt);
    EXPECT_EQ(text_field(data, 3, 2), "\u0012\uFFFD");
    EXPECT_EQ(text_field(data, 4, 2), "");
}

}  // namespace
}  // namespace tavro
