#pragma once
// Loading one firmware file: its images, its text and the family the text points to.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/common/result.hpp"
#include "core/firmware/firmware_details.hpp"
#include "core/firmware/firmware_kind.hpp"
#include "core/firmware/image.hpp"

namespace tavro {

namespace fs = std::filesystem;

struct FirmwareInfo {
    fs::path path;
    // One or two images; the one at offset 0 first.
    std::vector<ImageInfo> images;
    std::optional<std::string> server, user, wifi;
    std::uint64_t size;
    bool has_partition_table;
    FirmwareKind kind;
    // Integrity, self-descriptions and partition table, read while the bytes were at hand.
    FirmwareDetails details;
};

// Where the application sits in a merged flash image, and where its partition table is.
inline constexpr std::uint64_t kAppOffset = 0x10000;
inline constexpr std::uint64_t kPartitionTableOffset = 0x8000;

// Reads the whole file and describes it. Rejections are the Chinese messages the page shows,
// e.g. "读取失败: No such file or directory" or "bootloader/app: invalid segment count".
Result<FirmwareInfo> load(const fs::path& path);

// The same on bytes already in memory; `path` is only recorded.
Result<FirmwareInfo> load_bytes(const fs::path& path, std::span<const std::uint8_t> data);

}  // namespace tavro
