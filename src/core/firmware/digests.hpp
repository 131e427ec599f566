#pragma once
// The digests ESP images carry: SHA-256 after an application image, MD5 in the partition table.
#include <array>
#include <cstdint>
#include <span>

namespace tavro {

using Sha256Bytes = std::array<std::uint8_t, 32>;
using Md5Bytes = std::array<std::uint8_t, 16>;

Sha256Bytes sha256_of(std::span<const std::uint8_t> bytes);
Md5Bytes md5_of(std::span<const std::uint8_t> bytes);

}  // namespace tavro
