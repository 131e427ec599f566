// The strict Base64 reader of key and signature lines.
#include <gtest/gtest.h>

#include "core/common/base64.hpp"
#include "core/screen/png.hpp"

namespace tavro {
namespace {

std::string encode(std::string_view s) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(Base64, DecodesOnlyTheCanonicalForm) {
    for (std::string_view text : {"", "f", "fo", "foo", "foobar", "\xFB\xFF\xBF"}) {
        auto decoded = base64_decode(encode(text));
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
    }
    for (const char* bad : {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v",
                            "Zm_v", "=Zm9"}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace tavro
