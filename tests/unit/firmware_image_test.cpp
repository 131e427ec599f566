// The image parser: headers only, four exact failures, offsets counted from the whole buffer.
#include <gtest/gtest.h>

#include <string>

#include "core/firmware/firmware_texts.hpp"
#include "core/firmware/image.hpp"
#include "firmware_fixtures.hpp"

namespace tavro {
namespace {

using test_support::Bytes;
using test_support::image_bytes;
using test_support::ImageLayout;

// Feeds parse_image hand-made buffers and checks either the exact error text or the segments it
// reports. A table of cases, each with a buffer, a start offset and the expected outcome, covers
// the limits of the format: 24 bytes of image header, 8 bytes of header per segment, 1 to 32
// segments. A separate test places an image behind 64 KiB of filler to check that offsets are
// absolute and that the entry point and chip id are passed through.
struct ParseCase {
    std::string name;
    Bytes data;
    std::uint64_t offset;
    std::string error;                        // empty when the parse succeeds
    std::vector<std::uint64_t> lengths = {};  // the segments' data_len when it succeeds
};

// The header announces one segment, but the buffer ends where that segment's header should begin.
Bytes one_header_only() {
    Bytes data = image_bytes({.segments = {}, .count = 1, .trailer = 0});
    return data;
}

// Writes the length low byte first, so 17 becomes 11 00 00 00. The buffer is taken by value, which
// leaves the caller's copy intact for the next case.
Bytes with_last_length(Bytes data, std::size_t length_at, std::uint32_t length) {
    for (int i = 0; i < 4; ++i) data[length_at + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return data;
}

std::vector<ParseCase> cases() {
    std::vector<ParseCase> all;
    // One byte short of the image header. The magic byte is right, so the length alone causes the
    // rejection.
    Bytes short_buffer(23, 0);
    short_buffer[0] = 0xE9;
    all.push_back({"23 bytes", short_buffer, 0, kNotAnEspImage});
    Bytes wrong_magic = image_bytes({.segments = {Bytes(8, 1)}});
    wrong_magic[0] = 0xEA;
    all.push_back({"wrong magic", wrong_magic, 0, kNotAnEspImage});
    all.push_back({"offset past the end", image_bytes({.segments = {Bytes(8, 1)}}), 1u << 20, kNotAnEspImage});
    // The offset is 2^64 - 5. Adding the 24 header bytes in 64 bits wraps to 19, which would seem
    // to lie inside the buffer, so a check on that sum would pass.
    all.push_back({"offset near the top of the range", image_bytes({.segments = {Bytes(8, 1)}}),
                   ~std::uint64_t{0} - 4, kNotAnEspImage});
    all.push_back({"header only, count 1", one_header_only(), 0, kTruncatedSegmentHeader});
    all.push_back({"count 0", image_bytes({.segments = {Bytes(8, 1)}, .count = 0}), 0, kInvalidSegmentCount});
    all.push_back(
        {"count 33", image_bytes({.segments = std::vector<Bytes>(33, Bytes(4, 1))}), 0, kInvalidSegmentCount});
    all.push_back({"32 segments", image_bytes({.segments = std::vector<Bytes>(32, Bytes(4, 1)), .trailer = 0}), 0,
                   "", std::vector<std::uint64_t>(32, 4)});
    // The 7 trailing bytes are one too few for the second segment's 8-byte header.
    all.push_back({"second header cut", image_bytes({.segments = {Bytes(8, 1)}, .count = 2, .trailer = 7}), 0,
                   kTruncatedSegmentHeader});

    // A single segment of 16 bytes ending exactly at the end of the buffer; then one byte longer.
    Bytes exact = image_bytes({.segments = {Bytes(16, 1)}, .trailer = 0});
    all.push_back({"segment ends at the end", exact, 0, "", {16}});
    // Offset 28 is the length field: 24 bytes of image header, then the 4-byte load address. Data
    // starts at 32, so a length of 17 ends at 49 in a buffer of 48.
    all.push_back({"segment one past the end", with_last_length(exact, 28, 17), 0, kTruncatedSegmentBody});
    // In 32 bits, 32 + 0xFFFFFFFF would wrap to 31 and look valid.
    all.push_back({"huge length", with_last_length(exact, 28, 0xFFFFFFFF), 0, kTruncatedSegmentBody});

    all.push_back({"empty segment", image_bytes({.segments = {Bytes{}, Bytes(5, 2)}}), 0, "", {0, 5}});
    all.push_back(
        {"trailing digest ignored", image_bytes({.segments = {Bytes(12, 3)}, .trailer = 4096}), 0, "", {12}});
    return all;
}

TEST(FirmwareImage, ParsesOrFailsWithTheExactMessage) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        auto image = parse_image(c.data, c.offset);
        if (!c.error.empty()) {
            ASSERT_FALSE(image);
            EXPECT_EQ(image.error(), c.error);
            continue;
        }
        ASSERT_TRUE(image) << image.error();
        std::vector<std::uint64_t> lengths;
        for (const auto& segment : image->segments) lengths.push_back(segment.data_len);
        EXPECT_EQ(lengths, c.lengths);
    }
}

TEST(FirmwareImage, OffsetsCountFromTheWholeBufferAndFieldsAreTakenAsTheyAre) {
    Bytes file(0x10000, 0xFF);
    test_support::place(
        file, 0x10000,
        image_bytes({.segments = {Bytes{}, Bytes(6, 7), Bytes(3, 8)}, .entry = 0x12345678, .chip_id = 0x1234}));
    auto image = parse_image(file, 0x10000);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->base, 0x10000u);
    EXPECT_EQ(image->entry, 0x12345678u);
    EXPECT_EQ(image->chip_id, 0x1234);
    ASSERT_EQ(image->segments.size(), 3u);
    EXPECT_EQ(image->segments[0].data_offset, 0x10000u + 24 + 8);
    EXPECT_EQ(image->segments[1].data_offset, 0x10000u + 24 + 8 + 8);  // right after the empty one
    // 0x10036: the third header directly follows the 6 data bytes, with no padding to a multiple
    // of four.
    EXPECT_EQ(image->segments[2].data_offset, 0x10000u + 24 + 8 + 8 + 6 + 8);
    EXPECT_EQ(image->segments[0].load_addr, 0x3C000020u);
    EXPECT_EQ(image->segments[1].load_addr, 0x3C010020u);
}

}  // namespace
}  // namespace tavro
