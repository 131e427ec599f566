#pragma once
// Whether an ESP image arrived whole: its checksum byte and, when announced, its SHA-256.
//
// After the last segment the image is padded so that the checksum byte ends a 16-byte block
// (counted from the image start). It is 0xEF XOR every byte of every segment's data. When header
// byte 23 is 1, the SHA-256 of the image from its first byte through the checksum byte follows.
#include <cstdint>
#include <optional>

#include "core/common/byte_reads.hpp"
#include "core/common/digests.hpp"
#include "core/firmware/check_status.hpp"
#include "core/firmware/image.hpp"

namespace tavro {

inline constexpr std::uint8_t kChecksumSeed = 0xEF;
inline constexpr std::size_t kHashAppendedFlagAt = 23;

struct ChecksumCheck {
    CheckStatus status;
    std::uint64_t offset;  // where the byte belongs, counted from the start of the file
    std::optional<std::uint8_t> stored;  // nothing when the file ends before it
    std::uint8_t computed;
};

struct DigestCheck {
    CheckStatus status;
    std::uint64_t offset;  // of the digest's first byte in the file
    std::optional<Sha256Bytes> stored;
    std::optional<Sha256Bytes> computed;  // nothing when the checksum byte itself is missing
};

struct ImageIntegrity {
    ChecksumCheck checksum;
    bool hash_appended;  // header byte 23 is 1
    std::optional<DigestCheck> digest;  // only when hash_appended
};

// Reads only inside `data`; `image` must come from parse_image on the same buffer.
ImageIntegrity check_integrity(ByteSpan data, const ImageInfo& image);

}  // namespace tavro
