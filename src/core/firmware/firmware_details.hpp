#pragma once
// What a firmware file says about itself beyond its family: whether each image arrived whole,
// how the images describe themselves, and the partition table of a merged image. Gathered while
// the loader still holds the file's bytes; never a reason to reject a file.
#include <optional>
#include <vector>

#include "core/firmware/app_description.hpp"
#include "core/firmware/image.hpp"
#include "core/firmware/image_integrity.hpp"
#include "core/firmware/partition_table.hpp"

namespace tavro {

struct ImageDetails {
    ImageIntegrity integrity;
    std::optional<AppDescription> app_description;
    std::optional<BootloaderDescription> bootloader_description;
};

struct FirmwareDetails {
    std::vector<ImageDetails> images;  // one per image, in the loader's order
    std::optional<PartitionTable> partition_table;
};

// `images` must come from parse_image on `data`. The partition table is read at `table_at`
// when `has_partition_table`.
FirmwareDetails read_firmware_details(ByteSpan data, const std::vector<ImageInfo>& images, bool has_partition_table,
                                      std::uint64_t table_at);

// A checksum, digest or partition-table MD5 that the bytes contradict: the file was damaged
// (or altered) after it was built. Missing values do not count.
bool is_corrupt(const FirmwareDetails& details);

}  // namespace tavro
