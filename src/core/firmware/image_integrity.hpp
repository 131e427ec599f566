#pragma once
// Whether an ESP image arrived whole: its checksum byte and, when announced, its SHA-256
// (the layout is in esp_image_format.hpp).
#include <cstdint>
#include <optional>

#include "core/common/byte_reads.hpp"
#include "core/common/digests.hpp"
#include "core/firmware/check_status.hpp"
#include "core/firmware/image.hpp"

namespace tavro {

struct ChecksumCheck {
    CheckStatus status;
    std::uint64_t offset;                // where the byte belongs, counted from the start of the file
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
    bool hash_appended;                 // header byte 23 is 1
    std::optional<DigestCheck> digest;  // only when hash_appended
};

// Reads only inside `data`; `image` must come from parse_image on the same buffer.
ImageIntegrity check_integrity(ByteSpan data, const ImageInfo& image);

// Where the checksum byte of `image` is (or belongs), counted from the start of the file.
std::uint64_t checksum_offset(const ImageInfo& image);

// True when the header announces a SHA-256 after the checksum byte.
bool announces_digest(ByteSpan data, const ImageInfo& image);

// The offset just past the image: after its checksum byte and, when announced, its digest.
// Cheap: nothing is hashed.
std::uint64_t image_end(ByteSpan data, const ImageInfo& image);

}  // namespace tavro
