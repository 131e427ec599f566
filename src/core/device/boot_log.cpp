/*
 * Simulates the start of an ESP32-S3 from its flash contents and returns the UART lines, each with
 * the millisecond at which it begins. boot_from_flash follows the chip's order: ROM header check,
 * bootloader segments, partition table, otadata choice, then the app slots until one loads. A
 * single Writer holds both the lines and a simulated clock that advances with each printed byte
 * and each wait, so the order of calls decides the timestamps. When nothing can boot, restart()
 * records the cause and time of the reset, and the run returns without an app.
 */
#include "core/device/boot_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/device/esp_serial_protocol.hpp"
#include "core/firmware/app_description.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/image.hpp"
#include "core/firmware/ota_data.hpp"
#include "core/firmware/partition_table.hpp"

namespace tavro {

namespace fmtb = boot_log_format;
using namespace esp_image;

namespace {

// UART0 runs at 115200 baud, ten bits a byte.
constexpr double kMsPerByte = 10.0 * 1000.0 / 115200.0;
// The ROM reads the bootloader and starts it; its log clock then reads about this.
constexpr double kBootloaderStartMs = 25.0;
// What the bootloader reads and checks of an app a millisecond.
constexpr double kBytesPerMs = 4500.0;
// The ROM finds no image: it tries again this often until its watchdog resets the chip.
constexpr int kInvalidHeaderTries = 8;
// Eight tries wait 320 ms in all; printing the eight lines of 28 bytes adds about 19 ms.
constexpr double kInvalidHeaderEveryMs = 40.0;
constexpr double kHaltedUntilWatchdogMs = 300.0;

// The text kRomWrongChip has this 9 written into it, so the two must change together.
constexpr std::uint16_t kEsp32s3ImageChipId = 9;

// Collects the lines and keeps the time since reset in milliseconds. The clock is a double so that
// fractions of a millisecond add up; they are cut off only where a line is stamped.
class Writer {
public:
    void rom(std::string text) { put(std::move(text)); }
    void log(char level, const char* tag, const std::string& message) {
        // The time in the text and the line's at_ms agree, because put() advances the clock only
        // after storing the line.
        put(fmt::format(fmtb::kLogLine, level, static_cast<std::uint32_t>(now_), tag, message));
    }
    void info(const char* tag, const std::string& message) { log(fmtb::kInfo, tag, message); }
    void error(const char* tag, const std::string& message) { log(fmtb::kError, tag, message); }
    void wait(double ms) { now_ += ms; }
    // Moves the clock forward only, so a ROM stage that took longer keeps its time and stamps
    // never run backwards.
    void at_least(double ms) { now_ = std::max(now_, ms); }
    double now() const { return now_; }
    // Gives the lines away and leaves the clock as it is; each boot path calls this last.
    std::vector<BootLine> take() { return std::move(lines_); }

private:
    // The cast to unsigned char matters where char is signed: bytes from 0x80 up would count as
    // negative, fall below 0x20 and turn UTF-8 text into question marks. One byte replaces one
    // byte, so the line's length and timing do not change.
    void put(std::string text) {
        // Texts from the flash (versions, names, dates) may hold any byte: a line holds no line
        // break and nothing a terminal would take as a command.
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        lines_.push_back({static_cast<std::uint32_t>(now_), text});
        // The 2 stands for CR LF, which the stored text leaves out. The 24 characters of
        // kRomBanner make 26 bytes, so the next line starts about 2.26 ms later.
        now_ += (text.size() + 2) * kMsPerByte;
    }
    std::vector<BootLine> lines_;
    double now_ = 0;
};

// A power-on boot from flash gives "rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)" as the third
// line.
void rom_banner(Writer& out, fmtb::ResetCause cause, std::uint32_t strap, const char* mode) {
    out.rom(fmtb::kRomBanner);
    out.rom(fmtb::kRomBuild);
    out.rom(fmt::format(fmtb::kRomReset, cause.code, cause.name, strap, mode));
}

const char* spi_mode_name(std::uint8_t mode) {
    switch (mode) {
        case 0: return "QIO";
        case 1: return "QOUT";
        case 2: return "DIO";
        case 3: return "DOUT";
        default: return "DIO";
    }
}

// The header's frequency code: its speed and the ROM's clock divider for it.
struct Speed {
    const char* name;
    // The speed is 80 MHz over this divider: 3 gives 26.7 MHz.
    unsigned divider;
};
Speed spi_speed(std::uint8_t code) {
    switch (code) {
        case 0x0: return {"40MHz", 2};
        case 0x1: return {"26.7MHz", 3};
        case 0x2: return {"20MHz", 4};
        case 0xF: return {"80MHz", 1};
        // An unlisted code is treated like 0x2, so there is always a name and a divider to print.
        default: return {"20MHz", 4};
    }
}

const char* flash_size_name(std::uint8_t code) {
    switch (code) {
        case 0: return "1MB";
        case 1: return "2MB";
        case 2: return "4MB";
        case 3: return "8MB";
        case 4: return "16MB";
        default: return "2MB";
    }
}

// A subtype has meaning only within its type, so the type is tested first. The OTA range includes
// both of its ends.
const char* usage_of(const PartitionEntry& entry) {
    if (entry.type == kPartitionTypeApp) {
        if (entry.subtype == kAppSubtypeFactory) return fmtb::kUsageFactory;
        if (entry.subtype == kAppSubtypeTest) return fmtb::kUsageTest;
        if (entry.subtype >= kAppSubtypeOtaFirst && entry.subtype <= kAppSubtypeOtaLast) return fmtb::kUsageOta;
        return fmtb::kUsageUnknownApp;
    }
    if (entry.type == kPartitionTypeData) {
        switch (entry.subtype) {
            case kDataSubtypeOta: return fmtb::kUsageOtaData;
            case kDataSubtypePhy: return fmtb::kUsageRf;
            case kDataSubtypeNvs: return fmtb::kUsageWifi;
            case kDataSubtypeNvsKeys: return fmtb::kUsageNvsKeys;
            case kDataSubtypeEfuse: return fmtb::kUsageEfuse;
            default: return fmtb::kUsageUnknownData;
        }
    }
    return fmtb::kUsageUnknown;
}

// A segment the bootloader copies into RAM ("load") or maps from flash through the cache ("map").
const char* segment_kind(std::uint32_t address) {
    // The upper bounds are exclusive. 0x42000020 gives "map", 0x40374000 gives "load", and an
    // address outside all the ranges, such as 0, gives an empty word at the end of the segment
    // line.
    const bool mapped =
        (address >= 0x3C000000 && address < 0x3E000000) || (address >= 0x42000000 && address < 0x44000000);
    if (mapped) return "map";
    const bool ram =
        (address >= 0x3FC88000 && address < 0x3FD00000) || (address >= 0x40370000 && address < 0x403E0000) ||
        (address >= 0x600FE000 && address < 0x60100000) || (address >= 0x50000000 && address < 0x50002000);
    return ram ? "load" : "";
}

// The bootloader's choice of slot, and the line it says it with. Returns whether the bootloader
// writes otadata once the app it tries first has loaded (no factory app, otadata erased).
bool say_choice(const BootSlots& slots, const BootChoice& choice, Writer& out) {
    // An otadata partition that exists but gave no data counts as erased. Without such a partition
    // nothing is said and the result is false.
    const bool erased = choice.reason == BootReason::OtaDataErased ||
                        (choice.reason == BootReason::NoOtaData && slots.otadata.has_value());
    if (erased) {
        out.info(fmtb::kBootTag, slots.factory ? fmtb::kBootFactoryDefault : fmtb::kBootNoFactory);
        return !slots.factory;
    }
    // Invalid otadata is reported as an error but still returns false, so no "Set actual ota_seq"
    // line follows later.
    if (choice.reason == BootReason::OtaDataInvalid) {
        out.error(fmtb::kBootTag, slots.factory ? fmtb::kBootOtaInvalidFactory : fmtb::kBootOtaInvalidNoFactory);
    }
    return false;
}

// ESP-IDF 5.2 and later print the app's description under "app_init".
bool idf_at_least_5_2(const std::string& idf) {
    // "v5.2.1" reads as 5 and 2 and passes; "v5.1" does not. "v6" has no dot, keeps minor at 0 and
    // passes on its major number. Text that does not start with a number after the optional "v"
    // counts as older.
    std::string_view text = idf;
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    unsigned major = 0, minor = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), major);
    if (error != std::errc()) return false;
    if (end < text.data() + text.size() && *end == '.') {
        std::from_chars(end + 1, text.data() + text.size(), minor);
    }
    return major > 5 || (major == 5 && minor >= 2);
}

// `bytes` must not exceed the digest's length, as the loop does not check it. The 8 passed by
// app_start gives the 16 digits the log shows.
std::string hex_prefix(const Sha256Bytes& digest, std::size_t bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) text += fmt::format("{:02x}", digest[i]);
    return text;
}

// Writes the app's first lines and fills in the project and version of `booted`; the caller has
// already set slot and offset. `image` must come from this same `flash`, since its base is used to
// read the header again.
void app_start(ByteSpan flash, const ImageInfo& image, Writer& out, BootedApp& booted) {
    out.wait(12);
    const auto desc = read_app_description(flash, image);
    // Without a description the version is unknown, so the older "cpu_start" tag is used
    // throughout.
    const bool new_tags = desc && idf_at_least_5_2(desc->idf_ver);
    const char* info_tag = new_tags ? fmtb::kAppInitTag : fmtb::kCpuStartTag;
    const char* efuse_tag = new_tags ? fmtb::kEfuseInitTag : fmtb::kCpuStartTag;
    out.info(fmtb::kCpuStartTag, fmtb::kAppMulticore);
    out.info(fmtb::kCpuStartTag, fmtb::kAppProCpuStart);
    out.info(fmtb::kCpuStartTag, fmtb::kAppCpuFreq);
    // An app without a description still starts: these lines are left out, and project and version
    // stay empty.
    if (desc) {
        booted.project = desc->project_name;
        booted.version = desc->version;
        out.info(info_tag, fmtb::kAppInformation);
        out.info(info_tag, fmt::format(fmtb::kAppProject, desc->project_name));
        out.info(info_tag, fmt::format(fmtb::kAppVersion, desc->version));
        out.info(info_tag, fmt::format(fmtb::kAppCompileTime, desc->date, desc->time));
        out.info(info_tag, fmt::format(fmtb::kAppElfSha256, hex_prefix(desc->app_elf_sha256, 8)));
        out.info(info_tag, fmt::format(fmtb::kAppIdf, desc->idf_ver));
    }
    const std::uint16_t min_rev = u16_at(flash, image.base + kMinRevFullAt).value_or(0);
    const std::uint16_t max_rev = u16_at(flash, image.base + kMaxRevFullAt).value_or(0);
    // Revisions are stored as major times 100 plus minor, so 99 prints as v0.99 and 102 as v1.2.
    out.info(efuse_tag, fmt::format(fmtb::kAppMinChipRev, min_rev / 100, min_rev % 100));
    out.info(efuse_tag, fmt::format(fmtb::kAppMaxChipRev, max_rev / 100, max_rev % 100));
    out.info(efuse_tag, fmt::format(fmtb::kAppChipRev, esp::kChipRevisionMajor, esp::kChipRevisionMinor));
    out.wait(30);
    out.info(fmtb::kMainTaskTag, fmtb::kMainStarted);
    out.wait(10);
    out.info(fmtb::kMainTaskTag, fmtb::kMainCalling);
}

// esp_image_load: the header, the chip, the segments. Fails saying why, as the bootloader does.
std::optional<ImageInfo> load_app(ByteSpan flash, const PartitionEntry& slot, Writer& out) {
    // The sum is made in 64 bits because offset plus size could wrap in 32. Cutting it at the
    // flash size keeps a slot that reaches past the end within the data.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(slot.offset) + slot.size, flash.size());
    if (slot.offset >= end || flash[slot.offset] != kMagic) {
        out.error(fmtb::kImageTag, fmt::format(fmtb::kImageNoMagic, slot.offset));
        return std::nullopt;
    }
    const auto chip = u16_at(flash, std::uint64_t(slot.offset) + kChipIdAt);
    // When the flash ends before the chip ID there is nothing to compare, and parse_image decides.
    if (chip && *chip != kEsp32s3ImageChipId) {
        out.error(fmtb::kBootCommonTag, fmt::format(fmtb::kImageWrongChip, kEsp32s3ImageChipId, *chip));
        return std::nullopt;
    }
    // The span ends with the slot, so the parser cannot take bytes of the next partition as part
    // of this image. A parse failure adds no line here.
    auto image = parse_image(flash.first(static_cast<std::size_t>(end)), slot.offset);
    if (!image) return std::nullopt;
    for (std::size_t i = 0; i < image->segments.size(); ++i) {
        const Segment& segment = image->segments[i];
        out.info(fmtb::kImageTag,
                 fmt::format(fmtb::kImageSegment, i, segment.data_offset, segment.load_addr, segment.data_len,
                             segment.data_len, segment_kind(segment.load_addr)));
        // Loading time grows with size: a segment of 900,000 bytes moves the clock by 200 ms.
        out.wait(static_cast<double>(segment.data_len) / kBytesPerMs);
    }
    return std::move(*image);
}

// The wait comes before now() is read, so restart_ms includes it and lies after the last line.
// `cause` is what the next boot should be given.
void restart(BootRun& run, Writer& out, fmtb::ResetCause cause, double after_ms) {
    out.wait(after_ms);
    run.restarts = true;
    run.next = cause;
    run.restart_ms = static_cast<std::uint32_t>(out.now());
}

}  // namespace

std::vector<BootLine> boot_into_download(fmtb::ResetCause cause) {
    Writer out;
    rom_banner(out, cause, fmtb::kStrapDownload, fmtb::kDownloadBootName);
    out.rom(fmtb::kRomWaiting);
    return out.take();
}

BootRun boot_from_flash(ByteSpan flash, fmtb::ResetCause cause) {
    BootRun run;
    Writer out;
    rom_banner(out, cause, fmtb::kStrapFlashBoot, fmtb::kFlashBootName);
    // True when this boot follows a watchdog reset. Such a reset adds a "Saved PC" line, whose
    // address depends on which failure the flash leads to this time.
    const bool watchdog = cause.code == fmtb::kTimerGroup0Watchdog.code;

    // The ROM: the bootloader's header at 0x0.
    if (!has_bytes(flash, 0, kHeaderSize) || flash[0] != kMagic) {
        if (watchdog) out.rom(fmt::format(fmtb::kRomSavedPc, fmtb::kSavedPcNoHeader));
        // Flash shorter than four bytes prints as 0xffffffff, just as erased flash does.
        const std::uint32_t word = u32_at(flash, 0).value_or(0xFFFFFFFF);
        for (int i = 0; i < kInvalidHeaderTries; ++i) {
            out.rom(fmt::format(fmtb::kRomInvalidHeader, word));
            out.wait(kInvalidHeaderEveryMs);
        }
        // No further delay, as the loop has already waited after its last try.
        restart(run, out, fmtb::kTimerGroup0Watchdog, 0);
        run.lines = out.take();
        return run;
    }
    if (watchdog) out.rom(fmt::format(fmtb::kRomSavedPc, fmtb::kSavedPcHalted));
    out.rom(fmtb::kRomSpiWp);
    const std::uint8_t mode = flash[kFlashModeAt];
    const std::uint8_t size_freq = flash[kFlashSizeFreqAt];
    // One byte holds two codes: 0x4F means size code 4 (16MB) and frequency code 0xF (80MHz,
    // divider 1).
    const Speed speed = spi_speed(size_freq & 0x0F);
    out.rom(fmt::format(fmtb::kRomMode, spi_mode_name(mode), speed.divider));
    const std::uint16_t chip = u16_at(flash, kChipIdAt).value_or(0);
    // The bootloader must end before the partition table, so the parser sees nothing beyond that
    // offset.
    const auto bootloader =
        parse_image(flash.first(std::min<std::size_t>(flash.size(), kPartitionTableOffset)), 0);
    // The chip ID is judged first: an image that is both for another chip and damaged is reported
    // as the wrong chip.
    if (chip != kEsp32s3ImageChipId || !bootloader) {
        out.rom(chip != kEsp32s3ImageChipId ? fmt::format(fmtb::kRomWrongChip, chip)
                                            : std::string(fmtb::kRomInvalidBlock));
        out.rom(fmtb::kRomHalted);
        restart(run, out, fmtb::kTimerGroup0Watchdog, kHaltedUntilWatchdogMs);
        run.lines = out.take();
        return run;
    }
    for (const Segment& segment : bootloader->segments) {
        out.rom(fmt::format(fmtb::kRomLoad, segment.load_addr, segment.data_len));
        out.wait(static_cast<double>(segment.data_len) / kBytesPerMs);
    }
    out.rom(fmt::format(fmtb::kRomEntry, bootloader->entry));

    // The second-stage bootloader.
    out.at_least(kBootloaderStartMs);
    // A bootloader without a description only loses these two lines; the boot goes on.
    if (const auto desc = read_bootloader_description(flash, *bootloader)) {
        out.info(fmtb::kBootTag, fmt::format(fmtb::kBootBanner, desc->idf_ver));
        out.info(fmtb::kBootTag, fmt::format(fmtb::kBootCompileTime, desc->date_time));
    }
    out.info(fmtb::kBootTag, fmtb::kBootMulticore);
    out.info(fmtb::kBootTag,
             fmt::format(fmtb::kBootChipRevision, esp::kChipRevisionMajor, esp::kChipRevisionMinor));
    out.info(fmtb::kBootChipTag, fmt::format(fmtb::kBootSpiSpeed, speed.name));
    out.info(fmtb::kBootChipTag, fmt::format(fmtb::kBootSpiMode, spi_mode_name(mode)));
    out.info(fmtb::kBootChipTag, fmt::format(fmtb::kBootFlashSize, flash_size_name(size_freq >> 4)));
    out.info(fmtb::kBootTag, fmtb::kBootRngOn);

    const auto table = read_partition_table(flash, kPartitionTableOffset);
    // A table that reads well but has no entries fails in the same way as an unreadable one. The
    // reset is a software one after 1 ms, unlike the ROM's long wait for its watchdog.
    if (!table || table->entries.empty()) {
        const std::uint16_t magic = u16_at(flash, kPartitionTableOffset).value_or(0xFFFF);
        out.error(fmtb::kPartsTag, fmt::format(fmtb::kBootTableInvalid, 0, magic));
        out.error(fmtb::kBootTag, fmtb::kBootTableUnverified);
        out.error(fmtb::kBootTag, fmtb::kBootTableError);
        restart(run, out, fmtb::kSoftwareSystem, 1);
        run.lines = out.take();
        return run;
    }
    out.info(fmtb::kBootTag, fmtb::kBootTableHead);
    out.info(fmtb::kBootTag, fmtb::kBootTableColumns);
    for (std::size_t i = 0; i < table->entries.size(); ++i) {
        const PartitionEntry& entry = table->entries[i];
        out.info(fmtb::kBootTag, fmt::format(fmtb::kBootTableRow, i, entry.label, usage_of(entry), entry.type,
                                             entry.subtype, entry.offset, entry.size));
    }
    out.info(fmtb::kBootTag, fmtb::kBootTableEnd);

    const BootSlots slots = boot_slots(*table);
    std::optional<OtaData> ota_data;
    // ota_data stays empty when no otadata bytes can be had, and choose_boot is given that empty
    // value.
    if (const auto bytes = ota_data_bytes(flash, slots)) ota_data = read_ota_data(*bytes);
    const BootChoice choice = choose_boot(slots, ota_data);
    // The answer is kept until an app has loaded, since the ota_seq line comes after "Loaded app".
    const bool sets_ota_seq = say_choice(slots, choice, out);
    // From the chosen slot down to the factory app, then on through the OTA slots after it, then
    // the test app.
    for (const PartitionEntry& slot : boot_order(slots, choice)) {
        // An empty slot is passed over without a message.
        if (slot.size == 0) continue;
        const bool factory = slot.subtype == kAppSubtypeFactory;
        const bool test = slot.subtype == kAppSubtypeTest;
        // Counts from the first OTA subtype, so it is meaningful only when the slot is neither
        // factory nor test; the uses below are guarded accordingly.
        const int number = slot.subtype - kAppSubtypeOtaFirst;
        if (const auto image = load_app(flash, slot, out)) {
            if (test) out.log(fmtb::kWarning, fmtb::kBootTag, fmtb::kBootTestFallback);
            out.info(fmtb::kBootTag, fmt::format(fmtb::kBootLoaded, slot.offset));
            // Sequence numbers start at 1 while slots start at 0: loading OTA slot 0 prints
            // ota_seq=1.
            if (sets_ota_seq && !factory && !test)
                out.info(fmtb::kBootTag, fmt::format(fmtb::kBootSetOtaSeq, number + 1));
            out.info(fmtb::kBootTag, fmtb::kBootRngOff);
            BootedApp booted;
            booted.slot = slot.label;
            booted.offset = slot.offset;
            app_start(flash, *image, out, booted);
            run.app = std::move(booted);
            run.lines = out.take();
            // The first slot that loads ends the search, so later slots are neither read nor
            // logged.
            return run;
        }
        // The failed slot gets its line and the loop moves on to the next candidate. A test app
        // that fails adds no line here.
        if (factory) {
            out.error(fmtb::kBootTag, fmtb::kBootFactoryNotBootable);
        } else if (!test) {
            out.error(fmtb::kBootTag, fmt::format(fmtb::kBootOtaNotBootable, number));
        }
    }
    // Reached when no slot loaded, including when boot_order gave none. The run has no app and
    // asks for a software reset.
    out.error(fmtb::kBootTag, fmtb::kBootNothingBootable);
    restart(run, out, fmtb::kSoftwareSystem, 1);
    run.lines = out.take();
    return run;
}

}  // namespace tavro
