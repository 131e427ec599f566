/*
 * Recomputes an image's checksum and SHA-256 from its bytes and compares them with what the image
 * stores. The end of the last segment fixes the place of the checksum byte, and that fixes where
 * the digest starts, so the checksum is checked first and its result handed to the digest check.
 * Values the file is too short to hold are reported as absent, not as invalid.
 */
#include "core/firmware/image_integrity.hpp"

#include <algorithm>

#include "core/firmware/esp_image_format.hpp"

namespace tavro {

using namespace esp_image;

namespace {

std::uint8_t xor_of(ByteSpan bytes) {
    // Eight bytes at a time: a 4 MiB application is folded on every load and every listing.
    std::uint64_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::copy_n(bytes.data() + i, 8, reinterpret_cast<std::uint8_t*>(&word));
        wide ^= word;
    }
    std::uint8_t folded = 0;
    // XOR ignores order, so folding the eight lanes into one byte gives the same result on either
    // byte order.
    for (int shift = 0; shift < 64; shift += 8) folded ^= static_cast<std::uint8_t>(wide >> shift);
    for (; i < bytes.size(); ++i) folded ^= bytes[i];
    return folded;
}

ChecksumCheck check_checksum(ByteSpan data, const ImageInfo& image) {
    std::uint8_t computed = kChecksumSeed;
    for (const auto& segment : image.segments)
        computed ^= xor_of(data.subspan(segment.data_offset, segment.data_len));
    const std::uint64_t offset = checksum_offset(image);
    ChecksumCheck check{CheckStatus::Absent, offset, std::nullopt, computed};
    if (has_bytes(data, offset, 1)) {
        check.stored = data[offset];
        check.status = *check.stored == computed ? CheckStatus::Valid : CheckStatus::Invalid;
    }
    return check;
}

DigestCheck check_digest(ByteSpan data, const ImageInfo& image, const ChecksumCheck& checksum) {
    const std::uint64_t offset = checksum.offset + 1;
    DigestCheck check{CheckStatus::Absent, offset, std::nullopt, std::nullopt};
    // Without the checksum byte the range hashed below would run past the buffer.
    if (!checksum.stored) return check;
    // The digest covers the image from its first header byte through the checksum byte.
    check.computed = sha256_of(data.subspan(image.base, offset - image.base));
    if (!has_bytes(data, offset, kDigestSize)) return check;
    Sha256Bytes stored;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), stored.size(), stored.begin());
    check.stored = stored;
    check.status = stored == *check.computed ? CheckStatus::Valid : CheckStatus::Invalid;
    return check;
}

}  // namespace

// Blocks are counted from image.base, not from the file's start. With 16-byte blocks, segments
// ending 0x20 bytes into the image put the checksum at 0x2F, and so does an end at 0x2F.
std::uint64_t checksum_offset(const ImageInfo& image) {
    std::uint64_t end = image.base + kHeaderSize;
    if (!image.segments.empty()) end = image.segments.back().data_offset + image.segments.back().data_len;
    // The first position at or after the segments' end that closes a block of the image.
    return image.base + ((end - image.base) | (kChecksumAlign - 1));
}

bool announces_digest(ByteSpan data, const ImageInfo& image) {
    // parse_image has already seen the whole header inside the buffer.
    return has_bytes(data, image.base, kHeaderSize) && data[image.base + kHashAppendedAt] == 1;
}

// Worked out without checking the length of `data`, so for a cut-off file the result can lie past
// its end.
std::uint64_t image_end(ByteSpan data, const ImageInfo& image) {
    return checksum_offset(image) + 1 + (announces_digest(data, image) ? kDigestSize : 0);
}

ImageIntegrity check_integrity(ByteSpan data, const ImageInfo& image) {
    ImageIntegrity integrity{check_checksum(data, image), announces_digest(data, image), std::nullopt};
    if (integrity.hash_appended) integrity.digest = check_digest(data, image, integrity.checksum);
    return integrity;
}

}  // namespace tavro
