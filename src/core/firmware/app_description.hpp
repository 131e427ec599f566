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

inline constexpr std::uint32_t kAppDescriptionMagic = 0xABCD5432;
inline constexpr std::uint8_t kBootloaderDescriptionMagic = 0x50;
// Whole records; one is read only when all of it lies inside the first segment.
inline constexpr std::size_t kAppDescriptionSize = 256;
inline constexpr std::size_t kBootloaderDescriptionSize = 80;

struct AppDescription {
    std::string version;       // +16, 32 bytes
    std::string project_name;  // +48, 32 bytes
    std::string time;          // +80, 16 bytes: compile time
    std::string date;          // +96, 16 bytes: compile date
    std::string idf_ver;       // +112, 32 bytes
    std::uint32_t secure_version;  // +4
    Sha256Bytes app_elf_sha256;         // +144: of the ELF file the image was made from
};

struct BootloaderDescription {
    std::uint32_t version;  // +4
    std::string idf_ver;    // +8, 32 bytes
    std::string date_time;  // +40, 24 bytes
};

// Text fields end at their first NUL (or fill the field) and are lossy UTF-8.
std::optional<AppDescription> read_app_description(ByteSpan data, const ImageInfo& image);
std::optional<BootloaderDescription> read_bootloader_description(ByteSpan data, const ImageInfo& image);

}  // namespace tavro
