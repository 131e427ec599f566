/*
 * Reads a partition table row by row and turns its type codes into names. The first two bytes of a
 * row decide whether it is an entry, a candidate for the MD5 row or the end of the table. Entries
 * are collected in order, the MD5 is recomputed over the rows before its own, and the table keeps
 * the reason the walk stopped.
 */
#include "core/firmware/partition_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/firmware/esp_image_format.hpp"

namespace tavro {

using namespace esp_image;

namespace {

bool starts_with(ByteSpan row, const std::uint8_t (&magic)[2]) { return row[0] == magic[0] && row[1] == magic[1]; }

// The magic alone is not enough: the bytes between it and the digest must all be erased, or the
// row ends the table as invalid.
bool is_md5_row(ByteSpan row) {
    return starts_with(row, kPartitionMd5Magic) && std::all_of(row.begin() + 2, row.begin() + kPartitionMd5At,
                                                               [](std::uint8_t b) { return b == kErasedByte; });
}

// The reads are dereferenced unchecked, so `row` must be a full row; the caller makes sure of that
// before slicing it.
PartitionEntry entry_of(ByteSpan row) {
    return {row[kPartitionTypeAt],
            row[kPartitionSubtypeAt],
            *u32_at(row, kPartitionOffsetAt),
            *u32_at(row, kPartitionSizeAt),
            text_field(row, kPartitionLabelAt, kPartitionLabelSize),
            *u32_at(row, kPartitionFlagsAt)};
}

std::string hex_byte(std::uint8_t value) { return fmt::format("0x{:02x}", value); }

}  // namespace

bool starts_partition_table(ByteSpan data, std::uint64_t at) {
    // The length is checked first because starts_with indexes both bytes without a check.
    return has_bytes(data, at, 2) && starts_with(data.subspan(at, 2), kPartitionEntryMagic);
}

std::optional<PartitionTable> read_partition_table(ByteSpan data, std::uint64_t at) {
    if (!starts_partition_table(data, at)) return std::nullopt;
    PartitionTable table{
        at, {}, {CheckStatus::Absent, std::nullopt, std::nullopt, std::nullopt}, TableEnd::SizeLimit};
    for (std::uint64_t pos = at; pos < at + kPartitionTableMaxSize; pos += kPartitionRowSize) {
        if (!has_bytes(data, pos, kPartitionRowSize)) {
            table.end = TableEnd::FileEnd;
            return table;
        }
        const ByteSpan row = data.subspan(pos, kPartitionRowSize);
        if (starts_with(row, kPartitionEntryMagic)) {
            table.entries.push_back(entry_of(row));
        } else if (is_md5_row(row) && !table.md5.offset) {
            Md5Bytes stored;
            std::copy_n(row.begin() + kPartitionMd5At, stored.size(), stored.begin());
            // Covers the bytes from the table's start up to this row, without it: after four
            // entries, exactly four rows.
            const Md5Bytes computed = md5_of(data.subspan(at, pos - at));
            table.md5 = {stored == computed ? CheckStatus::Valid : CheckStatus::Invalid, pos, stored, computed};
        } else {
            // Two erased bytes are enough for the end marker; a row with just one of them is
            // invalid.
            table.end =
                row[0] == kErasedByte && row[1] == kErasedByte ? TableEnd::EndMarker : TableEnd::InvalidRow;
            return table;
        }
    }
    return table;
}

const char* table_end_name(TableEnd end) {
    switch (end) {
        case TableEnd::EndMarker: return "end_marker";
        case TableEnd::InvalidRow: return "invalid_row";
        case TableEnd::FileEnd: return "file_end";
        case TableEnd::SizeLimit: break;
    }
    return "size_limit";
}

std::string partition_type_name(std::uint8_t type) {
    if (type == 0) return "app";
    if (type == 1) return "data";
    return hex_byte(type);
}

std::string partition_subtype_name(std::uint8_t type, std::uint8_t subtype) {
    if (type == kPartitionTypeApp) {
        if (subtype == kAppSubtypeFactory) return "factory";
        // The number counts from the first OTA subtype, so kAppSubtypeOtaFirst + 3 gives "ota_3".
        if (subtype >= kAppSubtypeOtaFirst && subtype <= kAppSubtypeOtaLast)
            return fmt::format("ota_{}", subtype - kAppSubtypeOtaFirst);
        if (subtype == kAppSubtypeTest) return "test";
    } else if (type == kPartitionTypeData) {
        // indexed by subtype: kDataSubtypeOta to kDataSubtypeEfuse
        static constexpr const char* kLow[] = {"ota", "phy", "nvs", "coredump", "nvs_keys", "efuse"};
        // Ties the list's length to the last subtype it names, so the lookup below cannot drift
        // when one of them changes.
        static_assert(std::size(kLow) == kDataSubtypeEfuse + 1);
        if (subtype < std::size(kLow)) return kLow[subtype];
        if (subtype == 0x81) return "fat";
        if (subtype == 0x82) return "spiffs";
    }
    return hex_byte(subtype);
}

}  // namespace tavro
