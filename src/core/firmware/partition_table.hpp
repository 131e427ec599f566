#pragma once
// The ESP partition table of a merged flash image (its rows are laid out in esp_image_format.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/byte_reads.hpp"
#include "core/common/digests.hpp"
#include "core/firmware/check_status.hpp"

namespace tavro {

struct PartitionEntry {
    std::uint8_t type;
    std::uint8_t subtype;
    std::uint32_t offset;
    std::uint32_t size;
    std::string label;
    std::uint32_t flags;  // bit 0 encrypted, bit 1 read-only
};

struct Md5Check {
    CheckStatus status;                   // absent: the table has no MD5 row
    std::optional<std::uint64_t> offset;  // of the MD5 row in the file
    std::optional<Md5Bytes> stored;
    std::optional<Md5Bytes> computed;
};

// Why reading stopped: the FF row, a row that is none of the three kinds (or a second MD5 row),
// the end of the file, or the size limit.
enum class TableEnd : std::uint8_t { EndMarker, InvalidRow, FileEnd, SizeLimit };

struct PartitionTable {
    std::uint64_t offset;
    std::vector<PartitionEntry> entries;
    Md5Check md5;
    TableEnd end;
};

// Reads rows from `at`; nothing unless the bytes there begin an entry.
std::optional<PartitionTable> read_partition_table(ByteSpan data, std::uint64_t at);

// True when the bytes at `at` begin a partition table entry.
bool starts_partition_table(ByteSpan data, std::uint64_t at);

// "end_marker", "invalid_row", "file_end", "size_limit".
const char* table_end_name(TableEnd end);

// "app", "data"; other types as "0x40".
std::string partition_type_name(std::uint8_t type);
// "factory", "ota_0".."ota_15", "test" for apps; "ota", "phy", "nvs", "coredump", "nvs_keys",
// "efuse", "fat", "spiffs" for data; any other as "0x83".
std::string partition_subtype_name(std::uint8_t type, std::uint8_t subtype);

}  // namespace tavro
