#pragma once
// The ESP application image format and the flash layout around it, as esptool and ESP-IDF write
// them. Every magic number and offset of the format is named here and nowhere else.
//
//   image:     24-byte header, then segments (8-byte header: load address, length; then data),
//              zero padding so that the checksum byte ends a 16-byte block of the image, the
//              checksum byte, and with header byte 23 set, the SHA-256 of all bytes before it
//   flash:     bootloader at 0x0 (0x1000 on the ESP32), partition table at 0x8000, the factory
//              application at 0x10000; a merged image holds them at those file offsets
#include <cstddef>
#include <cstdint>

namespace tavro::esp_image {

// ---- image header, 24 bytes, little-endian fields --------------------------------------------
inline constexpr std::uint8_t kMagic = 0xE9;
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kSegmentCountAt = 1;
inline constexpr std::size_t kFlashModeAt = 2;      // QIO 0, QOUT 1, DIO 2, DOUT 3
inline constexpr std::size_t kFlashSizeFreqAt = 3;  // size in the high nibble, frequency in the low
inline constexpr std::size_t kEntryAt = 4;          // u32
inline constexpr std::size_t kWpPinAt = 8;
inline constexpr std::size_t kChipIdAt = 12;        // u16
inline constexpr std::size_t kMinRevAt = 14;        // legacy: major revision only
inline constexpr std::size_t kMinRevFullAt = 15;    // u16, major * 100 + minor
inline constexpr std::size_t kMaxRevFullAt = 17;    // u16, major * 100 + minor
inline constexpr std::size_t kHashAppendedAt = 23;  // 1: a SHA-256 follows the checksum byte

// ---- segments --------------------------------------------------------------------------------
inline constexpr std::size_t kSegmentHeaderSize = 8;  // load address u32, data length u32
inline constexpr unsigned kMaxSegments = 32;

// ---- trailer -----------------------------------------------------------------------------------
inline constexpr std::uint8_t kChecksumSeed = 0xEF;  // XORed with every byte of segment data
inline constexpr std::uint64_t kChecksumAlign = 16;  // the checksum byte ends a block this long
inline constexpr std::size_t kDigestSize = 32;       // SHA-256

// ---- self-descriptions at the start of the first segment's data (image offset 0x20) ----------
inline constexpr std::uint64_t kDescriptionAt = kHeaderSize + kSegmentHeaderSize;

// esp_app_desc_t, 256 bytes
inline constexpr std::uint32_t kAppDescriptionMagic = 0xABCD5432;
inline constexpr std::size_t kAppDescriptionSize = 256;
inline constexpr std::size_t kAppSecureVersionAt = 4;
inline constexpr std::size_t kAppVersionAt = 16, kAppVersionSize = 32;
inline constexpr std::size_t kAppProjectNameAt = 48, kAppProjectNameSize = 32;
inline constexpr std::size_t kAppTimeAt = 80, kAppTimeSize = 16;
inline constexpr std::size_t kAppDateAt = 96, kAppDateSize = 16;
inline constexpr std::size_t kAppIdfVerAt = 112, kAppIdfVerSize = 32;
inline constexpr std::size_t kAppElfSha256At = 144;

// esp_bootloader_desc_t, 80 bytes
inline constexpr std::uint8_t kBootloaderDescriptionMagic = 0x50;
inline constexpr std::size_t kBootloaderDescriptionSize = 80;
inline constexpr std::size_t kBootloaderVersionAt = 4;
inline constexpr std::size_t kBootloaderIdfVerAt = 8, kBootloaderIdfVerSize = 32;
inline constexpr std::size_t kBootloaderDateTimeAt = 40, kBootloaderDateTimeSize = 24;

// ---- flash layout ------------------------------------------------------------------------------
inline constexpr std::uint64_t kBootloaderOffset = 0x0;
inline constexpr std::uint64_t kEsp32BootloaderOffset = 0x1000;  // the ESP32 (classic) only
inline constexpr std::uint64_t kPartitionTableOffset = 0x8000;
inline constexpr std::uint64_t kAppOffset = 0x10000;

// ---- partition table: 32-byte rows ------------------------------------------------------------
//   entry:    AA 50, type, subtype, offset (u32), size (u32), label (16, NUL-padded), flags (u32)
//   MD5 row:  EB EB, 14 x FF, then the MD5 of every row before it
//   end:      a row starting FF FF (erased flash)
inline constexpr std::size_t kPartitionRowSize = 32;
inline constexpr std::size_t kPartitionTableMaxSize = 0xC00;  // what the bootloader reads at most
inline constexpr std::uint8_t kPartitionEntryMagic[] = {0xAA, 0x50};
inline constexpr std::uint8_t kPartitionMd5Magic[] = {0xEB, 0xEB};
inline constexpr std::size_t kPartitionTypeAt = 2;
inline constexpr std::size_t kPartitionSubtypeAt = 3;
inline constexpr std::size_t kPartitionOffsetAt = 4;
inline constexpr std::size_t kPartitionSizeAt = 8;
inline constexpr std::size_t kPartitionLabelAt = 12, kPartitionLabelSize = 16;
inline constexpr std::size_t kPartitionFlagsAt = 28;
inline constexpr std::size_t kPartitionMd5At = 16;
// what the bootloader boots without OTA data: the factory app, else the first OTA slot
inline constexpr std::uint8_t kPartitionTypeApp = 0x00;
inline constexpr std::uint8_t kAppSubtypeFactory = 0x00;
inline constexpr std::uint8_t kAppSubtypeOtaFirst = 0x10, kAppSubtypeOtaLast = 0x1F;
inline constexpr std::uint8_t kErasedByte = 0xFF;
inline constexpr std::uint8_t kAppSubtypeTest = 0x20;
inline constexpr std::uint8_t kPartitionTypeData = 0x01;
inline constexpr std::uint8_t kDataSubtypeOta = 0x00;
// the bootloader's log calls phy "RF data" and nvs "WiFi data"
inline constexpr std::uint8_t kDataSubtypePhy = 0x01, kDataSubtypeNvs = 0x02, kDataSubtypeCoredump = 0x03;
inline constexpr std::uint8_t kDataSubtypeNvsKeys = 0x04, kDataSubtypeEfuse = 0x05;
inline constexpr std::uint32_t kPartitionFlagEncrypted = 0x1;

// ---- otadata: which OTA slot the bootloader boots ----------------------------------------------
//   two copies of one 32-byte entry, at the partition's start and one flash sector later:
//   sequence (u32), label (20 bytes, unused: 0xFF), state (u32), CRC-32 (u32) of the sequence's
//   four bytes, zlib's crc32 started from 0xFFFFFFFF. An erased entry has sequence 0xFFFFFFFF.
//   The valid entry with the higher sequence selects ota_<(sequence - 1) mod number of OTA slots>.
inline constexpr std::size_t kOtaEntrySize = 32;
inline constexpr std::size_t kOtaEntryCopies = 2;
inline constexpr std::uint64_t kOtaCopyDistance = 0x1000;
inline constexpr std::uint64_t kOtaDataSize = 0x2000;  // both copies' sectors
inline constexpr std::size_t kOtaSeqAt = 0;
inline constexpr std::size_t kOtaLabelAt = 4, kOtaLabelSize = 20;
inline constexpr std::size_t kOtaStateAt = 24;
inline constexpr std::size_t kOtaCrcAt = 28;
inline constexpr std::uint32_t kOtaCrcSeed = 0xFFFFFFFF;
inline constexpr std::uint32_t kOtaSeqErased = 0xFFFFFFFF;
// esp_ota_img_states_t
inline constexpr std::uint32_t kOtaStateNew = 0x0;
inline constexpr std::uint32_t kOtaStatePendingVerify = 0x1;
inline constexpr std::uint32_t kOtaStateValid = 0x2;
inline constexpr std::uint32_t kOtaStateInvalid = 0x3;
inline constexpr std::uint32_t kOtaStateAborted = 0x4;
inline constexpr std::uint32_t kOtaStateUndefined = 0xFFFFFFFF;
inline constexpr unsigned kMaxOtaSlots = 16;

}  // namespace tavro::esp_image
