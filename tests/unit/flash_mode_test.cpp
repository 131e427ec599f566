// The flash mode a request names: read once where the request comes in, named back the same way.
#include "core/flash/flash_mode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

TEST(FlashMode, OnlyTheExactNamesAreRead) {
    struct Case {
        std::string text;
        std::optional<FlashMode> mode;  // none: refused
    };
    const Case cases[] = {
        {"full", FlashMode::Full},    {"app", FlashMode::App}, {"FULL", std::nullopt},
        {"App", std::nullopt},        {" app", std::nullopt},  {"full\n", std::nullopt},
        {"", std::nullopt},           {"fullx", std::nullopt}, {std::string("app\0", 4), std::nullopt},
        {"bootloader", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_flash_mode(c.text);
        if (c.mode) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed, *c.mode) << c.text;
            EXPECT_EQ(flash_mode_name(*parsed), c.text);
        } else {
            EXPECT_EQ(parsed ? "" : parsed.error(), kFlashModeError) << c.text;
        }
    }
}

}  // namespace
}  // namespace tavro
