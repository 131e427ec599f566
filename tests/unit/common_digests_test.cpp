// SHA-256 and MD5: known vectors, pieces against one call, and the manifest's digest check.
#include <gtest/gtest.h>

#include <string>

#include "core/common/digests.hpp"
#include "core/common/text.hpp"

namespace tavro {
namespace {

// The span points into the text and copies nothing, so the string behind it has to outlive the
// digest call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Digests, KnownVectors) {
    // A named string, because the case below keeps a view of it and a temporary would be gone
    // before the loop. Its 1000000 bytes are exactly 15625 blocks of 64, so the input ends on a
    // block boundary.
    const std::string million(1000000, 'a');
    struct Case {
        std::string_view text;
        const char* sha256;
        const char* md5;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "900150983cd24fb0d6963f7d28e17f72"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256_hex(c.text), c.sha256) << c.text.size();
        EXPECT_EQ(hex_text(sha256_of(bytes_of(c.text))), c.sha256) << c.text.size();
        EXPECT_EQ(hex_text(md5_of(bytes_of(c.text))), c.md5) << c.text.size();
    }
}

// Pieces of every size, empty ones among them, give the digest of the whole.
TEST(Digests, PiecesGiveTheDigestOfTheWhole) {
    std::string data(70000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char((i * 2654435761u) >> 13);
    const std::string whole = sha256_hex(data);
    // The sizes lie on and around SHA-256's 64-byte block, with single bytes at one end and a last
    // piece of one byte (70000 - 69999) at the other.
    for (const std::size_t piece : {1u, 63u, 64u, 65u, 4096u, 69999u}) {
        Sha256 digest;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            // substr cuts the last piece short: with 4096, seventeen full pieces cover 69632 bytes
            // and 368 remain.
            digest.update(std::string_view(data).substr(at, piece));
            digest.update(std::string_view());
        }
        EXPECT_EQ(digest.hex(), whole) << piece;
    }
}

TEST(Digests, ManifestDigestMustBe64HexDigitsOfEitherCase) {
    const std::string actual = sha256_hex("abc");
    std::string upper = actual;
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_TRUE(sha256_matches(actual, actual));
    EXPECT_TRUE(sha256_matches(actual, upper));
    EXPECT_FALSE(sha256_matches(actual, actual.substr(0, 63)));
    EXPECT_FALSE(sha256_matches(actual, actual + "0"));
    // The space takes the place of a digit, so the length is still 64 and a length check alone
    // would let it through.
    EXPECT_FALSE(sha256_matches(actual, " " + actual.substr(1)));
    EXPECT_FALSE(sha256_matches(actual, sha256_hex("abd")));
    EXPECT_FALSE(sha256_matches(actual, ""));
}

}  // namespace
}  // namespace tavro
