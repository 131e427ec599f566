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
    // One or two images; the one at offset 0 first. A second one, at 0x10000, only where a
    // merged flash image can have it (see load_bytes).
    std::vector<ImageInfo> images;
    std::optional<std::string> server, user, wifi;
    std::uint64_t size;
    bool has_partition_table;
    FirmwareKind kind;
    // Integrity, self-descriptions and partition table, read while the bytes were at hand.
    FirmwareDetails details;
};

// Reads the whole file and describes it. Rejections are the Chinese messages the page shows,
// e.g. "读取失败: No such file or directory" or "bootloader/app: invalid segment count".
Result<FirmwareInfo> load(const fs::path& path);

// The same on bytes already in memory; `path` is only recorded.
//
// An image at 0x10000 is read after one at 0 only when the first image (with its checksum and
// digest) ends by 0x10000 and either a partition table lies at 0x8000 or the bytes from its end
// to 0x8000 are one fill value (erased 0xFF, or zeros): otherwise that 0xE9 is just a byte of a
// larger application.
Result<FirmwareInfo> load_bytes(const fs::path& path, std::span<const std::uint8_t> data);

}  // namespace tavro
