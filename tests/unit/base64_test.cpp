// Base64: the encoder of the page's PNG and the strict reader of key and signature lines.
#include "core/common/base64.hpp"

#include <gtest/gtest.h>

namespace tavro {
namespace {

std::string encode(std::string_view s) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(Base64, StandardAlphabetWithPadding) {
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("f"), "Zg==");
    EXPECT_EQ(encode("fo"), "Zm8=");
    EXPECT_EQ(encode("foo"), "Zm9v");
    EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(encode("\xFB\xFF\xBF"), "+/+/");
    // Every length and every byte value comes back through the strict reader.
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 600; ++n) {
        const std::string text = base64_encode(bytes);
        ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4) << n;
        EXPECT_EQ(base64_decode(text), bytes) << n;
        bytes.push_back(static_cast<std::uint8_t>(n * 167 + 13));
    }
}

TEST(Base64, DecodesOnlyTheCanonicalForm) {
    for (std::string_view text : {"", "f", "fo", "foo", "foobar", "\xFB\xFF\xBF"}) {
        auto decoded = base64_decode(encode(text));
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
    }
    for (const char* bad :
         {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9"}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace tavro
