// SLIP framing: frames survive any cut of the stream; noise, broken and oversized frames are
// dropped without losing the next frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/slip.hpp"

namespace tavro {
namespace {

// Feeds a stream to a SLIP decoder in pieces and collects the frames its callback reports; the
// tests compare these with the payloads encoded. The decoder comes in by reference, so it keeps
// its state between pieces and the caller can read its drop count afterwards. A piece of zero
// would never end the loop.
std::vector<std::string> decode_all(SlipDecoder& decoder, std::string_view stream, std::size_t piece) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        decoder.feed(stream.substr(at, piece), [&](std::string_view frame) { frames.emplace_back(frame); });
    }
    return frames;
}

TEST(Slip, FramesComeBackWhateverTheCutsOfTheStream) {
    // Explicit lengths fix the byte counts, and the split literal keeps "b" from being read as
    // another hex digit of \xDD.
    const std::vector<std::string> payloads = {std::string("\xC0", 1), std::string("\xDB", 1),
                                               std::string("a\xC0\xDB\xDC\xDD"
                                                           "b",
                                                           6),
                                               std::string(3000, '\xC0'), "plain"};
    std::string stream;
    for (const auto& payload : payloads) slip_encode(payload, stream);
    EXPECT_EQ(stream.substr(0, 4), std::string("\xC0\xDB\xDC\xC0", 4));
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), stream.size()}) {
        // The 3000 delimiter bytes take 6000 once escaped, yet must pass a limit of 4096: the
        // limit applies to the decoded size.
        SlipDecoder decoder(4096);
        EXPECT_EQ(decode_all(decoder, stream, piece), payloads) << "pieces of " << piece;
        EXPECT_EQ(decoder.dropped(), 0u);
    }
}

TEST(Slip, NoiseBrokenAndOversizedFramesAreDroppedAndTheNextOneRead) {
    struct Case {
        const char* name;
        std::string bad;
        std::size_t dropped;
    };
    const std::vector<Case> cases = {
        {"noise outside frames", "garbage\xDB\xDB", 0},
        {"broken escape",
         std::string("\xC0"
                     "ab\xDB\x01"
                     "cd\xC0",
                     8),
         1},
        {"too long", "\xC0" + std::string(100, 'x') + "\xC0", 1},
        {"too long with escapes", "\xC0" + std::string(60, 'x') + std::string(40, '\xDB') + "\xC0", 1},
    };
    for (const auto& c : cases) {
        std::string stream = c.bad;
        slip_encode("next", stream);
        SlipDecoder decoder(64);
        // Pieces of 3 cut the broken escape case into C0 a b, DB 01 c, d C0 C0, so one piece holds
        // both the bad frame's end and the next one's start.
        EXPECT_EQ(decode_all(decoder, stream, 3), std::vector<std::string>{"next"}) << c.name;
        EXPECT_EQ(decoder.dropped(), c.dropped) << c.name;
    }
}

TEST(Slip, EmptyFramesAreNoFrames) {
    SlipDecoder decoder(64);
    EXPECT_TRUE(decode_all(decoder, std::string("\xC0\xC0\xC0\xC0", 4), 1).empty());
}

}  // namespace
}  // namespace tavro
