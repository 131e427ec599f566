// Reading esptool's version from what it prints.
#include <gtest/gtest.h>

#include "core/flash/esptool_hint.hpp"
#include "core/flash/esptool_version.hpp"

namespace tavro {
namespace {

// Pins how esptool's version is read out of its printed text and what is decided from it.
// parse_esptool_version takes raw output and gives three numbers or none. takes_verify turns that
// into whether --verify goes on the command line, refuses_verify recognises esptool's answer when
// that was wrong, and esptool_too_old_hint puts the version into the advice for the user.
TEST(EsptoolVersion, IsReadFromTheBannerOfEither) {
    struct Case {
        const char* output;
        std::optional<EsptoolVersion> version;
    };
    // The banner has to begin its line and carry at least major and minor: "v4.6" reads as 4.6.0
    // and "v5.0.dev3" as 5.0.0, while "v5" alone or a bare "5.1.0" gives none.
    const Case cases[] = {
        {"esptool.py v4.8.1\n4.8.1\n", EsptoolVersion{4, 8, 1}},
        {"esptool v5.1.0\n5.1.0\n", EsptoolVersion{5, 1, 0}},
        {"esptool v5.1.0\r\n5.1.0\r\n", EsptoolVersion{5, 1, 0}},
        {"esptool.py v4.6\n", EsptoolVersion{4, 6, 0}},
        {"esptool v5.0.dev3\n", EsptoolVersion{5, 0, 0}},
        // a warning ahead of the banner (esptool 5.0 prints deprecations on standard output)
        {"Warning: Deprecated: something\nesptool v5.0.2\n", EsptoolVersion{5, 0, 2}},
        // garbage
        {"", std::nullopt},
        {"5.1.0\n", std::nullopt},
        {"hello esptool v5.1.0\n", std::nullopt},
        {"esptool vfive\n", std::nullopt},
        {"esptool v5\n", std::nullopt},
        {"esptool v.1.0\n", std::nullopt},
        {"esptool v99999999999999999999.1\n", std::nullopt},
        {"/usr/bin/python3: No module named esptool\n", std::nullopt},
        {"\xFF\xFE esptool v5.1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_esptool_version(c.output), c.version);
    }
}

TEST(EsptoolVersion, OnlyFiveAndNewerGoWithoutVerify) {
    EXPECT_TRUE(takes_verify(EsptoolVersion{4, 12, 0}));
    // An unread version is treated like esptool 4, so an unidentified esptool 5 gets --verify and
    // refuses it; refuses_verify is how that is noticed.
    EXPECT_TRUE(takes_verify(std::nullopt));
    EXPECT_FALSE(takes_verify(EsptoolVersion{5, 0, 0}));
    // esptool 5's refusal, boxed by rich-click or plain click; other lines with the words are not it
    EXPECT_TRUE(refuses_verify("\xE2\x94\x82 No such option '--verify'.          \xE2\x94\x82"));
    EXPECT_TRUE(refuses_verify("Error: No such option: --verify"));
    EXPECT_FALSE(refuses_verify("Error: No such option: --flash-mode"));
    EXPECT_FALSE(refuses_verify("Verifying just-written flash... --verify"));
}

TEST(EsptoolVersion, TooOldHintNamesTheVersionAndWhatToInstall) {
    EXPECT_EQ(esptool_too_old_hint(EsptoolVersion{3, 3, 1}),
              "提示：已安装的 esptool v3.3.1 太旧。请运行 pip install --upgrade esptool（支持 esptool 4 与 5）。");
}

}  // namespace
}  // namespace tavro
