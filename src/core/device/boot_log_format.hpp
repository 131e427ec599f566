#pragma once
// What an ESP32-S3 prints on its UART0 as it starts, line by line: the mask ROM (esp32s3-20210327),
// ESP-IDF's second-stage bootloader and an ESP-IDF application's start, in the formats of their
// sources and of boot logs of real chips. Every text of the boot log lives here; all are fmt
// format strings. Lines end in CR LF on the wire.
#include <cstdint>

namespace tavro::boot_log_format {

inline constexpr const char* kLineEnd = "\r\n";

// ---- the ROM ----------------------------------------------------------------------------------
inline constexpr const char* kRomBanner = "ESP-ROM:esp32s3-20210327";
inline constexpr const char* kRomBuild = "Build:Mar 27 2021";
// Reset cause and its name, strapping pins and the boot mode they select.
inline constexpr const char* kRomReset = "rst:{:#x} ({}),boot:{:#x} ({})";
inline constexpr const char* kRomSavedPc = "Saved PC:{:#010x}";
inline constexpr const char* kRomSpiWp = "SPIWP:0xee";
inline constexpr const char* kRomMode = "mode:{}, clock div:{}";
inline constexpr const char* kRomLoad = "load:{:#010x},len:{:#x}";
inline constexpr const char* kRomEntry = "entry {:#010x}";
inline constexpr const char* kRomWaiting = "waiting for download";
// The first word at 0x0, read as little-endian.
inline constexpr const char* kRomInvalidHeader = "invalid header: {:#010x}";
inline constexpr const char* kRomWrongChip = "Invalid chip id. Expected 9 read {}. Bootloader for wrong chip?";
inline constexpr const char* kRomInvalidBlock = "Invalid image block, can't boot.";
inline constexpr const char* kRomHalted = "ets_main.c 329";

// Reset causes (rst:) and boot modes (boot:) the virtual chip goes through.
struct ResetCause {
    std::uint32_t code;
    const char* name;
};
inline constexpr ResetCause kPowerOn{0x1, "POWERON"};  // power-on and the EN pin alike
inline constexpr ResetCause kSoftwareSystem{0x3, "RTC_SW_SYS_RST"};
inline constexpr ResetCause kTimerGroup0Watchdog{0x7, "TG0WDT_SYS_RST"};
inline constexpr ResetCause kRtcWatchdog{0x10, "RTCWDT_RTC_RST"};
// The strapping byte: GPIO0 high alone boots from flash, low enters download mode.
inline constexpr std::uint32_t kStrapFlashBoot = 0x8;
inline constexpr std::uint32_t kStrapDownload = 0x0;
inline constexpr const char* kFlashBootName = "SPI_FAST_FLASH_BOOT";
inline constexpr const char* kDownloadBootName = "DOWNLOAD(USB/UART0)";
// Where the ROM was when its watchdog fired in a boot that went nowhere.
inline constexpr std::uint32_t kSavedPcNoHeader = 0x40048836;
inline constexpr std::uint32_t kSavedPcHalted = 0x40043ac8;

// ---- ESP-IDF log lines: level letter, milliseconds since boot, tag, message --------------------
inline constexpr const char* kLogLine = "{} ({}) {}: {}";
inline constexpr char kInfo = 'I';
inline constexpr char kWarning = 'W';
inline constexpr char kError = 'E';

// The second-stage bootloader.
inline constexpr const char* kBootTag = "boot";
inline constexpr const char* kBootChipTag = "boot.esp32s3";
inline constexpr const char* kImageTag = "esp_image";
inline constexpr const char* kPartsTag = "flash_parts";
inline constexpr const char* kBootCommonTag = "boot_comm";
inline constexpr const char* kBootBanner = "ESP-IDF {} 2nd stage bootloader";
inline constexpr const char* kBootCompileTime = "compile time {}";
inline constexpr const char* kBootMulticore = "Multicore bootloader";
inline constexpr const char* kBootChipRevision = "chip revision: v{}.{}";
inline constexpr const char* kBootSpiSpeed = "Boot SPI Speed : {}";
inline constexpr const char* kBootSpiMode = "SPI Mode       : {}";
inline constexpr const char* kBootFlashSize = "SPI Flash Size : {}";
inline constexpr const char* kBootRngOn = "Enabling RNG early entropy source...";
inline constexpr const char* kBootRngOff = "Disabling RNG early entropy source...";
inline constexpr const char* kBootTableHead = "Partition Table:";
inline constexpr const char* kBootTableColumns = "## Label            Usage          Type ST Offset   Length";
// Index, label, usage, type, subtype, offset, size.
inline constexpr const char* kBootTableRow = "{:2d} {:<16} {:<16} {:02x} {:02x} {:08x} {:08x}";
inline constexpr const char* kBootTableEnd = "End of partition table";
inline constexpr const char* kBootTableInvalid = "partition {} invalid magic number {:#x}";
inline constexpr const char* kBootTableUnverified = "Failed to verify partition table";
inline constexpr const char* kBootTableError = "load partition table error!";
inline constexpr const char* kBootFactoryDefault = "Defaulting to factory image";
inline constexpr const char* kBootNoFactory = "No factory image, trying OTA 0";
inline constexpr const char* kBootOtaInvalidFactory = "ota data partition invalid, falling back to factory";
inline constexpr const char* kBootOtaInvalidNoFactory =
    "ota data partition invalid and no factory, will try all partitions";
inline constexpr const char* kBootSetOtaSeq = "Set actual ota_seq={} in otadata[0]";
// Index, flash address of the data, load address, size (hex and decimal), "load", "map" or "".
inline constexpr const char* kImageSegment = "segment {}: paddr={:08x} vaddr={:08x} size={:05x}h ({:6d}) {}";
inline constexpr const char* kImageNoMagic = "image at {:#x} has invalid magic byte (nothing flashed here?)";
inline constexpr const char* kImageWrongChip = "mismatch chip ID, expected {}, found {}";
inline constexpr const char* kBootLoaded = "Loaded app from partition at offset {:#x}";
inline constexpr const char* kBootFactoryNotBootable = "Factory app partition is not bootable";
inline constexpr const char* kBootOtaNotBootable = "OTA app partition slot {} is not bootable";
inline constexpr const char* kBootTestFallback = "Falling back to test app as only bootable partition";
inline constexpr const char* kBootNothingBootable = "No bootable app partitions in the partition table";

// Partition usages as the bootloader's table names them.
inline constexpr const char* kUsageFactory = "factory app";
inline constexpr const char* kUsageTest = "test app";
inline constexpr const char* kUsageOta = "OTA app";
inline constexpr const char* kUsageUnknownApp = "Unknown app";
inline constexpr const char* kUsageOtaData = "OTA data";
inline constexpr const char* kUsageRf = "RF data";
inline constexpr const char* kUsageWifi = "WiFi data";
inline constexpr const char* kUsageNvsKeys = "NVS keys";
inline constexpr const char* kUsageEfuse = "efuse";
inline constexpr const char* kUsageUnknownData = "Unknown data";
inline constexpr const char* kUsageUnknown = "unknown";

// The application's start. ESP-IDF 5.2 moved the application's description to the tag
// "app_init" and the chip revisions to "efuse_init"; before, both were "cpu_start".
inline constexpr const char* kCpuStartTag = "cpu_start";
inline constexpr const char* kAppInitTag = "app_init";
inline constexpr const char* kEfuseInitTag = "efuse_init";
inline constexpr const char* kMainTaskTag = "main_task";
inline constexpr const char* kAppMulticore = "Multicore app";
inline constexpr const char* kAppProCpuStart = "Pro cpu start user code";
inline constexpr const char* kAppCpuFreq = "cpu freq: 160000000 Hz";
inline constexpr const char* kAppInformation = "Application information:";
inline constexpr const char* kAppProject = "Project name:     {}";
inline constexpr const char* kAppVersion = "App version:      {}";
inline constexpr const char* kAppCompileTime = "Compile time:     {} {}";
// The ELF file's SHA-256: its first 16 hexadecimal digits.
inline constexpr const char* kAppElfSha256 = "ELF file SHA256:  {}...";
inline constexpr const char* kAppIdf = "ESP-IDF:          {}";
inline constexpr const char* kAppMinChipRev = "Min chip rev:     v{}.{}";
inline constexpr const char* kAppMaxChipRev = "Max chip rev:     v{}.{} ";
inline constexpr const char* kAppChipRev = "Chip rev:         v{}.{}";
inline constexpr const char* kMainStarted = "Started on CPU0";
inline constexpr const char* kMainCalling = "Calling app_main()";

}  // namespace tavro::boot_log_format
