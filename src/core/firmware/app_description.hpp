#pragma once
// The self-descriptions ESP-IDF builds place at the start of an image's first segment
// (image offset 0x20): esp_app_desc_t in applications, esp_bootloader_desc_t in bootloaders.
#include <cstdint>
#include <optional>
#include <string>

#include "core/common/byte_reads.hpp"
#include "core/common/digests.hpp"
#include "core/firmware/image.hpp"

namespace tavro {

struct AppDescription {
    std::string version;
    std::string project_name;
    std::string time;  // compile time
    std::string date;  // compile date
    std::string idf_ver;
    std::uint32_t secure_version;
    Sha256Bytes app_elf_sha256;  // of the ELF file the image was made from
};

struct BootloaderDescription {
    std::uint32_t version;
    std::string idf_ver;
    std::string date_time;
};

// A record is read only when all of it lies inside the first segment (its layout is in
// esp_image_format.hpp). Text fields end at their first NUL (or fill the field) and are lossy UTF-8.
std::optional<AppDescription> read_app_description(ByteSpan data, const ImageInfo& image);
std::optional<BootloaderDescription> read_bootloader_description(ByteSpan data, const ImageInfo& image);

// The application description from an image's first bytes alone (a device's slot read only that
// far): the image header, the first segment's header and the record itself.
std::optional<AppDescription> read_app_description_head(ByteSpan head);

}  // namespace tavro
