#pragma once
// What a firmware file says about itself beyond its family: whether each image arrived whole,
// how the images describe themselves, and the partition table of a merged image. Gathered while
// the loader still holds the file's bytes; never a reason to reject a file.
#include <optional>
#include <vector>

#include "core/firmware/app_description.hpp"
#include "core/firmware/image.hpp"
#include "core/firmware/image_header.hpp"
#include "core/firmware/image_integrity.hpp"
#include "core/firmware/partition_table.hpp"

namespace tavro {

struct ImageDetails {
    ImageIntegrity integrity;
    ImageHeader header;
    std::optional<AppDescription> app_description;
    std::optional<BootloaderDescription> bootloader_description;
};

// An image the loader's list leaves out: the ESP32 (classic) keeps its second-stage bootloader
// at 0x1000, where no other chip has an image.
struct ExtraImage {
    ImageInfo image;
    ImageDetails details;
};

struct FirmwareDetails {
    std::vector<ImageDetails> images;  // one per image, in the loader's order
    std::optional<ExtraImage> esp32_bootloader;
    std::optional<PartitionTable> partition_table;
};

// `images` must come from parse_image on `data`. The partition table is read at `table_at`
// when `has_partition_table`. An ESP32 bootloader is looked for at 0x1000 when no image starts
// at 0: a valid image there whose chip id is the ESP32's.
FirmwareDetails read_firmware_details(ByteSpan data, const std::vector<ImageInfo>& images,
                                      bool has_partition_table, std::uint64_t table_at);

ImageDetails read_image_details(ByteSpan data, const ImageInfo& image);

// A checksum, digest or partition-table MD5 that the bytes contradict: the file was damaged
// (or altered) after it was built. Missing values do not count.
bool is_corrupt(const FirmwareDetails& details);

}  // namespace tavro
