#pragma once
// The digests ESP images carry: SHA-256 after an application image, MD5 in the partition table.
#include <array>
#include <cstdint>
#include <span>

namespace tavro {

using Sha256 = std::array<std::uint8_t, 32>;
using Md5 = std::array<std::uint8_t, 16>;

Sha256 sha256_of(std::span<const std::uint8_t> bytes);
Md5 md5_of(std::span<const std::uint8_t> bytes);

}  // namespace tavro
