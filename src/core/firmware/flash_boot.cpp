#include "core/firmware/flash_boot.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/firmware_texts.hpp"
#include "core/firmware/image.hpp"
#include "core/firmware/image_integrity.hpp"
#include "core/firmware/partition_table.hpp"

namespace tavro {

using namespace esp_image;

namespace {

const PartitionEntry* booted_app(const PartitionTable& table) {
    const PartitionEntry* chosen = nullptr;
    for (const PartitionEntry& entry : table.entries) {
        if (entry.type != kPartitionTypeApp) continue;
        if (entry.subtype == kAppSubtypeFactory) return &entry;
        if (entry.subtype >= kAppSubtypeOtaFirst && entry.subtype <= kAppSubtypeOtaLast &&
            (!chosen || entry.subtype < chosen->subtype))
            chosen = &entry;
    }
    return chosen;
}

}  // namespace

Result<std::vector<std::uint8_t>> flash_boot_image(ByteSpan flash) {
    if (!has_bytes(flash, 0, kAppOffset) || !parse_image(flash, kBootloaderOffset))
        return fail(kFlashNoBootloader);
    const auto table = read_partition_table(flash, kPartitionTableOffset);
    if (!table) return fail(fmt::format(kFlashNoPartitionTable, kPartitionTableOffset));
    const PartitionEntry* app = booted_app(*table);
    if (!app) return fail(kNoBootableApp);
    // The app's partition lies after the first 64 KiB and inside the flash.
    const std::uint64_t start = app->offset;
    const std::uint64_t limit = std::min<std::uint64_t>(start + app->size, flash.size());
    if (start < kAppOffset || start >= limit) return fail(fmt::format(kAppPartitionOutsideFlash, app->label));
    const ByteSpan partition = flash.first(limit);
    const auto image = parse_image(partition, start);
    if (!image) return fail(fmt::format(kAppPartitionEmpty, app->label, start));
    const std::uint64_t end = std::min<std::uint64_t>(image_end(partition, *image), limit);

    std::vector<std::uint8_t> merged(flash.begin(), flash.begin() + kAppOffset);
    merged.insert(merged.end(), flash.begin() + static_cast<std::ptrdiff_t>(start),
                  flash.begin() + static_cast<std::ptrdiff_t>(end));
    return merged;
}

}  // namespace tavro
