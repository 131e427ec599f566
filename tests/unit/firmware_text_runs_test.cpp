// The 64-byte-block text scan must find exactly the runs the byte-by-byte scan finds.
#include <gtest/gtest.h>

#include <random>

#include "core/firmware/text_runs.hpp"

namespace tavro {
namespace {

// Runs the block-wise scan and the simple one on the same bytes and requires equal results. `fast`
// picks the scan; random buffers search for differences, and a table of hand-picked ranges checks
// block borders against a known answer as well.
std::vector<std::string_view> runs_of(std::span<const std::uint8_t> bytes, bool fast) {
    std::vector<std::string_view> runs;
    (fast ? extract_text_runs : extract_text_runs_simple)(bytes, runs);
    return runs;
}

// Bytes biased towards text so that runs of every length, and runs across the
// 64-byte block borders, are common.
std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t size, unsigned text_percent) {
    // Mostly neighbours of the accepted ranges, where an off-by-one would show: 8 and 11 around
    // tab and newline, 31 and 127 around the printable bytes.
    static const std::uint8_t kOther[] = {0, 8, 11, 13, 31, 127, 128, 200, 255};
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        if (rng() % 100 < text_percent) b = static_cast<std::uint8_t>(rng() % 2 ? 9 + rng() % 2 : 32 + rng() % 95);
        else b = kOther[rng() % std::size(kOther)];
    }
    return bytes;
}

TEST(TextRuns, FastScanAgreesWithTheSimpleOne) {
    // A fixed seed gives the same buffers on each run, so a reported round can be repeated.
    std::mt19937 rng(42);
    for (int round = 0; round < 4000; ++round) {
        // Up to 299 bytes: empty input, partial blocks and as many as four full blocks with a
        // tail.
        const std::size_t size = rng() % 300;
        const auto bytes = random_bytes(rng, size, 50 + rng() % 50);
        ASSERT_EQ(runs_of(bytes, true), runs_of(bytes, false)) << "round " << round << " size " << size;
    }
}

TEST(TextRuns, EdgesOfBlocksAndBuffers) {
    struct Case {
        std::size_t size;
        std::size_t text_from, text_to;  // the only text bytes
    };
    // {64, 60, 64} keeps four bytes at a block's end and {64, 61, 64} drops three; {200, 63, 67}
    // has one byte before the border and three after it.
    const Case cases[] = {
        {0, 0, 0},     {3, 0, 3},     {4, 0, 4},      {64, 0, 64},   {64, 60, 64},  {64, 61, 64},
        {128, 60, 68}, {128, 0, 128}, {129, 62, 129}, {200, 63, 67}, {200, 64, 68}, {192, 1, 191},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.size, 0x80);
        for (std::size_t i = c.text_from; i < c.text_to; ++i) bytes[i] = 'a';
        const auto runs = runs_of(bytes, true);
        EXPECT_EQ(runs, runs_of(bytes, false)) << c.size << " " << c.text_from << ".." << c.text_to;
        const bool kept = c.text_to - c.text_from >= kMinTextRun;
        // Checked against the known range too, since both scans could be wrong in the same way.
        ASSERT_EQ(runs.size(), kept ? 1u : 0u) << c.size << " " << c.text_from;
        if (kept) {
            EXPECT_EQ(runs[0].size(), c.text_to - c.text_from);
        }
    }
}

}  // namespace
}  // namespace tavro
