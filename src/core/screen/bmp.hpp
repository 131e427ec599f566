#pragma once
// Snapshots of the screen as 32-bit BMP files (400 x 300, bottom-up, 480054 bytes).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/common/result.hpp"
#include "core/screen/frame.hpp"

namespace tavro {

namespace fs = std::filesystem;

inline constexpr std::size_t kBmpHeaderBytes = 54;
inline constexpr std::size_t kBmpFileBytes = 480054;

// The whole file in memory: header, then rows from the bottom one up, each pixel as
// blue, green, red (all the gray value) and 0xFF.
std::vector<std::uint8_t> bmp_bytes(const Frame& frame);

// Creates or truncates `path` and writes the file in one go. Fails with the system's description of
// the first file error, e.g. "No such file or directory (os error 2)"; a missing folder is not
// created, and a partly written file is left as it is.
Result<void> write_bmp(const Frame& frame, const fs::path& path);

}  // namespace tavro
