/*
 * Turns a raw flash dump into one loadable image by following the boot decision step by step. The
 * bootloader area must be there and parse, the partition table supplies the app slots, and otadata
 * picks the slot to start from. The slots are then tried in fallback order until one holds an
 * image whose headers parse, and that app is joined to the first 64 KiB. Checksums are not
 * examined here.
 */
#include "core/firmware/flash_boot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/firmware_texts.hpp"
#include "core/firmware/image.hpp"
#include "core/firmware/image_integrity.hpp"

namespace tavro {

using namespace esp_image;

namespace {

// The app in `app`'s partition, cut where its image ends.
Result<ByteSpan> app_in(ByteSpan flash, const PartitionEntry& app) {
    // The app's partition lies after the first 64 KiB and inside the flash.
    const std::uint64_t start = app.offset;
    const std::uint64_t limit = std::min<std::uint64_t>(start + app.size, flash.size());
    if (start < kAppOffset || start >= limit) return fail(fmt::format(kAppPartitionOutsideFlash, app.label));
    // Keeping the flash's start leaves image offsets absolute, while the shortened end makes an
    // image that runs past its partition fail to parse.
    const ByteSpan partition = flash.first(limit);
    const auto image = parse_image(partition, start);
    if (!image) return fail(fmt::format(kAppPartitionEmpty, app.label, start));
    // parse_image vouches for the segments only; the checksum and digest after them may lie beyond
    // the partition.
    const std::uint64_t end = std::min<std::uint64_t>(image_end(partition, *image), limit);
    return flash.subspan(start, end - start);
}

}  // namespace

Result<FlashBoot> flash_boot_image(ByteSpan flash) {
    if (!has_bytes(flash, 0, kAppOffset) || !parse_image(flash, kBootloaderOffset))
        return fail(kFlashNoBootloader);
    const auto table = read_partition_table(flash, kPartitionTableOffset);
    if (!table) return fail(fmt::format(kFlashNoPartitionTable, kPartitionTableOffset));
    const BootSlots slots = boot_slots(*table);
    std::optional<OtaData> ota_data;
    if (auto bytes = ota_data_bytes(flash, slots)) ota_data = read_ota_data(*bytes);
    const BootChoice choice = choose_boot(slots, ota_data);
    const std::vector<PartitionEntry> order = boot_order(slots, choice);
    if (order.empty()) return fail(kNoBootableApp);

    std::optional<std::string> first_failure;
    for (const PartitionEntry& app : order) {
        auto found = app_in(flash, app);
        if (!found) {
            if (!first_failure) first_failure = found.error();
            continue;
        }
        FlashBoot boot{std::vector<std::uint8_t>(flash.begin(), flash.begin() + kAppOffset), app, choice};
        boot.image.insert(boot.image.end(), found->begin(), found->end());
        return boot;
    }
    // The order is not empty and a round that does not return leaves an error, so there is one to
    // read here.
    return fail(*first_failure);
}

}  // namespace tavro
