#pragma once
// The image a real write uses, copied at the start into a private folder and hashed there: esptool
// is given the copy, so what is recorded as written is what is written, whatever happens to the
// user's file meanwhile.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common/result.hpp"

namespace tavro {

// The largest flash an ESP32-S3 has: no image is larger.
inline constexpr std::uint64_t kMaxImageBytes = 64ull << 20;

struct PinnedImage {
    std::filesystem::path folder;  // private (0700), removed with the last holder
    std::filesystem::path file;    // the copy
    std::string sha256;            // of the copy
    std::uint64_t size = 0;

    PinnedImage() = default;
    PinnedImage(const PinnedImage&) = delete;
    PinnedImage& operator=(const PinnedImage&) = delete;
    ~PinnedImage();

    // A file of `size` erased bytes (0xFF) beside the copy, for erasing a region in the same
    // write; its path.
    Result<std::filesystem::path> erased_file(std::uint32_t size) const;
    // `size` bytes of the copy from `offset` (fewer at its end).
    Result<std::vector<std::uint8_t>> bytes_at(std::uint64_t offset, std::uint64_t size) const;
};

// Copies the regular file at `path` (UTF-8) into a new private folder and hashes the copy.
Result<std::shared_ptr<PinnedImage>> pin_image(const std::string& path);

}  // namespace tavro
