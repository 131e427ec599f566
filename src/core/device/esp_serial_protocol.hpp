#pragma once
// The ESP serial download protocol as an ESP32-S3 speaks it: its command codes, the framing of
// requests and answers, the error codes of the ROM loader and of the flasher stub, and the chip's
// registers that esptool reads and drives. Every number of the protocol lives here.
#include <cstddef>
#include <cstdint>

namespace tavro::esp {

// A request: direction 0x00, command, 16-bit length of the data, 32-bit checksum field, data.
// An answer: direction 0x01, the same command, 16-bit length, 32-bit value, data that ends in
// the status bytes. Every field is little-endian.
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::uint8_t kRequest = 0x00;
inline constexpr std::uint8_t kAnswer = 0x01;

// The checksum of a data block is this seed XOR every byte of the block.
inline constexpr std::uint8_t kChecksumSeed = 0xEF;

namespace command {
inline constexpr std::uint8_t kFlashBegin = 0x02;
inline constexpr std::uint8_t kFlashData = 0x03;
inline constexpr std::uint8_t kFlashEnd = 0x04;
inline constexpr std::uint8_t kMemBegin = 0x05;
inline constexpr std::uint8_t kMemEnd = 0x06;
inline constexpr std::uint8_t kMemData = 0x07;
inline constexpr std::uint8_t kSync = 0x08;
inline constexpr std::uint8_t kWriteReg = 0x09;
inline constexpr std::uint8_t kReadReg = 0x0A;
inline constexpr std::uint8_t kSpiSetParams = 0x0B;
inline constexpr std::uint8_t kSpiAttach = 0x0D;
inline constexpr std::uint8_t kReadFlashSlow = 0x0E;
inline constexpr std::uint8_t kChangeBaudrate = 0x0F;
inline constexpr std::uint8_t kFlashDeflBegin = 0x10;
inline constexpr std::uint8_t kFlashDeflData = 0x11;
inline constexpr std::uint8_t kFlashDeflEnd = 0x12;
inline constexpr std::uint8_t kSpiFlashMd5 = 0x13;
inline constexpr std::uint8_t kGetSecurityInfo = 0x14;
// Only the flasher stub knows these.
inline constexpr std::uint8_t kEraseFlash = 0xD0;
inline constexpr std::uint8_t kEraseRegion = 0xD1;
inline constexpr std::uint8_t kReadFlash = 0xD2;
inline constexpr std::uint8_t kRunUserCode = 0xD3;
}  // namespace command

// The data sizes a command takes: from `min` to `max` bytes, in steps of `step` (the length field
// is 16 bits, so the default takes any size).
struct DataSize {
    std::uint16_t min = 0;
    std::uint16_t max = 0xFFFF;
    std::uint16_t step = 1;
    constexpr bool fits(std::size_t size) const { return size >= min && size <= max && (size - min) % step == 0; }
};
constexpr DataSize exactly(std::uint16_t size) { return {size, size, 1}; }
constexpr DataSize at_least(std::uint16_t size) { return {size, 0xFFFF, 1}; }

// A data block of MEM_DATA, FLASH_DATA and FLASH_DEFL_DATA: its size, sequence number and two zero
// words, then the bytes.
inline constexpr std::uint16_t kBlockHeaderSize = 16;

// What each command's data holds; a command left out takes data of any size.
namespace data_size {
inline constexpr DataSize kReadReg = exactly(4);                    // address
inline constexpr DataSize kWriteReg = {16, 0xFFFF, 16};             // address, value, mask, delay: once or more
inline constexpr DataSize kSpiSetParams = exactly(24);              // id, size, block, sector, page, status mask
inline constexpr DataSize kSpiAttach = {4, 8, 4};                   // the pins; the ROM's form adds a word
inline constexpr DataSize kChangeBaudrate = exactly(8);             // new rate, old rate
inline constexpr DataSize kMemBegin = exactly(16);                  // size, blocks, block size, address
inline constexpr DataSize kDataBlock = at_least(kBlockHeaderSize);  // MEM_DATA, FLASH_DATA, FLASH_DEFL_DATA
inline constexpr DataSize kMemEnd = exactly(8);                     // "do not run" flag, entry
inline constexpr DataSize kFlashBegin = {16, 20, 4};    // size, blocks, block size, offset[, encrypted]
inline constexpr DataSize kFlashEnd = exactly(4);       // "stay in the loader" flag
inline constexpr DataSize kSpiFlashMd5 = exactly(16);   // address, size, two zero words
inline constexpr DataSize kReadFlashSlow = exactly(8);  // address, size
inline constexpr DataSize kEraseRegion = exactly(8);    // address, size
inline constexpr DataSize kReadFlash = exactly(16);     // offset, length, packet size, packets in flight
}  // namespace data_size

// The ROM answers with four status bytes (status, error, two reserved), the stub with two.
inline constexpr std::size_t kRomStatusSize = 4;
inline constexpr std::size_t kStubStatusSize = 2;

// The ROM's failures: status 1 and one of these.
namespace rom_error {
inline constexpr std::uint8_t kInvalidMessage = 0x05;  // unknown command, bad parameters or length
inline constexpr std::uint8_t kFailedToAct = 0x06;
inline constexpr std::uint8_t kBadChecksum = 0x07;
inline constexpr std::uint8_t kFlashWrite = 0x08;
inline constexpr std::uint8_t kFlashRead = 0x09;
inline constexpr std::uint8_t kFlashReadLength = 0x0A;
inline constexpr std::uint8_t kDeflate = 0x0B;
}  // namespace rom_error

// The stub's failures: the code in the first status byte, 0 in the second.
namespace stub_error {
inline constexpr std::uint8_t kBadDataLength = 0xC0;
inline constexpr std::uint8_t kBadDataChecksum = 0xC1;
inline constexpr std::uint8_t kBadBlockSize = 0xC2;
inline constexpr std::uint8_t kInvalidCommand = 0xC3;
inline constexpr std::uint8_t kFailedSpiOp = 0xC4;
inline constexpr std::uint8_t kNotInFlashMode = 0xC6;
inline constexpr std::uint8_t kInflate = 0xC7;
inline constexpr std::uint8_t kNotEnoughData = 0xC8;
inline constexpr std::uint8_t kTooMuchData = 0xC9;
inline constexpr std::uint8_t kNotImplemented = 0xFF;
}  // namespace stub_error

// The SYNC request's data: 07 07 12 20 and 32 times 0x55. The ROM answers it eight times.
inline constexpr std::size_t kSyncDataSize = 36;
inline constexpr int kSyncAnswers = 8;
// The value the ROM puts in its SYNC answers; the stub answers 0.
inline constexpr std::uint32_t kRomSyncValue = 0x20120707;

// The stub announces itself with this frame once it runs.
inline constexpr char kStubGreeting[] = "OHAI";

inline constexpr std::uint32_t kSectorSize = 0x1000;
// The ROM answers READ_FLASH_SLOW with this many bytes, however many were asked for.
inline constexpr std::uint32_t kSlowReadBlock = 64;

// Chip identification.
inline constexpr std::uint32_t kChipDetectMagicReg = 0x40001000;
inline constexpr std::uint32_t kEsp32s3ChipId = 9;
inline constexpr std::uint32_t kEsp32s3MagicValue = 0x00000009;
inline constexpr std::uint32_t kEsp32c3ChipId = 5;
inline constexpr std::uint32_t kEsp32c3MagicValue = 0x1B31506F;
// GET_SECURITY_INFO: 32-bit flags, crypt count, seven key purposes, chip id, API version.
inline constexpr std::size_t kSecurityInfoSize = 20;
inline constexpr std::uint32_t kSecurityApiVersion = 0;

// The virtual chip's revision, v0.2, as its eFuses carry it.
inline constexpr unsigned kChipRevisionMajor = 0;
inline constexpr unsigned kChipRevisionMinor = 2;

// eFuse block 1 of the ESP32-S3, as esptool reads it for the MAC, revision and features.
namespace efuse {
inline constexpr std::uint32_t kBase = 0x60007000;
inline constexpr std::uint32_t kMac0 = kBase + 0x44;  // the MAC's last four bytes, big-endian
inline constexpr std::uint32_t kMac1 = kBase + 0x48;  // its first two in the low 16 bits
inline constexpr std::uint32_t kBlock1Word3 = kBase + 0x50;
inline constexpr std::uint32_t kBlock1Word4 = kBase + 0x54;
inline constexpr std::uint32_t kBlock1Word5 = kBase + 0x58;
inline constexpr int kMinorRevisionShift = 18;  // word 3, three bits

// Block 0's read registers that hold the security state.
inline constexpr std::uint32_t kRdRepeatData0 = kBase + 0x30;      // bit 20: DIS_DOWNLOAD_MANUAL_ENCRYPT
inline constexpr std::uint32_t kRdRepeatData1 = kBase + 0x34;      // SPI_BOOT_CRYPT_CNT, key purposes 0 and 1
inline constexpr std::uint32_t kRdRepeatData2 = kBase + 0x38;      // SECURE_BOOT_EN, key purposes 2 to 5
inline constexpr std::uint32_t kRdRepeatData3 = kBase + 0x3C;      // ENABLE_SECURITY_DOWNLOAD
inline constexpr int kSpiBootCryptCntShift = 18;                   // data 1, three bits
inline constexpr int kKeyPurpose0Shift = 24;                       // data 1, four bits
inline constexpr int kKeyPurpose1Shift = 28;                       // data 1, four bits
inline constexpr std::uint32_t kSecureBootEn = 1u << 20;           // data 2
inline constexpr std::uint32_t kEnableSecurityDownload = 1u << 5;  // data 3
// Key purposes.
inline constexpr std::uint8_t kPurposeXtsAes128Key = 4;
inline constexpr std::uint8_t kPurposeSecureBootDigest0 = 9;
}  // namespace efuse

// GET_SECURITY_INFO's flags, the same bits on every chip's ROM.
namespace security_flag {
inline constexpr std::uint32_t kSecureBootEn = 1u << 0;
inline constexpr std::uint32_t kSecureDownloadEnable = 1u << 2;
}  // namespace security_flag
inline constexpr std::size_t kKeyPurposeCount = 7;

// The ROM's pointer to its SPI flash read function. With Secure Boot on, the ESP32-S3's ROM does not
// run code a MEM_END asks it to (a bug of that ROM); esptool points this at its stub instead and
// sends READ_FLASH_SLOW, whose call then starts the stub.
inline constexpr std::uint32_t kRomSpiflashReadPointer = 0x3FCEF688;
inline constexpr std::uint32_t kIramStart = 0x40370000;
inline constexpr std::uint32_t kIramEnd = 0x403E0000;

// Clearing bit 0 here ends forced download mode: esptool writes it on its hard reset.
inline constexpr std::uint32_t kRtcCntlOption1Reg = 0x6000812C;
inline constexpr std::uint32_t kForceDownloadBoot = 0x1;

// The SPI flash controller that esptool drives for user commands (the flash id).
namespace spi {
inline constexpr std::uint32_t kBase = 0x60002000;
inline constexpr std::uint32_t kCmd = kBase + 0x00;
inline constexpr std::uint32_t kUsr2 = kBase + 0x20;
inline constexpr std::uint32_t kW0 = kBase + 0x58;
inline constexpr std::uint32_t kCmdUsr = 1u << 18;  // starts the user command; clear when done
inline constexpr std::uint8_t kReadId = 0x9F;
}  // namespace spi

// The flash chip's JEDEC id: Winbond (0xEF), type 0x40, capacity 2^code bytes.
inline constexpr std::uint32_t kFlashManufacturer = 0xEF;
inline constexpr std::uint32_t kFlashType = 0x40;

}  // namespace tavro::esp
