/*
 * Turns loaded firmware descriptions into terminal text or one JSON array. The loader hands each
 * file's result to a callback in run_inspect, which reports an error on stderr, adds a JSON view
 * to a list, or prints the text at once. The text starts with a summary; print_image_details and
 * print_partition_table then add what the deeper checks found, using small helpers that turn each
 * check result into one phrase. JSON is written only after the last file, because the array has to
 * be complete.
 */
#include "cli/inspect.hpp"

#include <fmt/format.h>

#include <iostream>

#include "core/app/json_lines.hpp"
#include "core/common/path_text.hpp"
#include "core/common/text.hpp"
#include "core/firmware/esp_chip.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/fw_view.hpp"
#include "core/firmware/loader.hpp"
#include "core/firmware/parallel_load.hpp"

namespace tavro {
namespace {

// A dash marks a value that is not there, so the line keeps its place in the output.
std::string or_none(const std::optional<std::string>& value) { return value ? *value : "-"; }

// Texts from the file itself go to a terminal: control characters are shown, not obeyed.
std::string shown(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative, count as
        // below 0x20 and be escaped. As unsigned it is 195 and passes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        // An escape byte (0x1B) comes out as the four characters \x1b, and a newline as \x0a, so a
        // field can neither colour the terminal nor break its line in two.
        if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\x{:02x}", byte);
        else out += c;
    }
    return out;
}

// The stored byte is read only for Invalid, so that status must come with a stored value. Absent
// leaves the switch for the last return, which tells where the byte was expected.
std::string checksum_text(const ChecksumCheck& check) {
    switch (check.status) {
        case CheckStatus::Valid: return fmt::format("valid (0x{:02X} at 0x{:X})", check.computed, check.offset);
        case CheckStatus::Invalid:
            return fmt::format("INVALID (stored 0x{:02X}, computed 0x{:02X}, at 0x{:X})", *check.stored,
                               check.computed, check.offset);
        case CheckStatus::Absent: break;
    }
    return fmt::format("absent (the file ends before 0x{:X}; computed 0x{:02X})", check.offset, check.computed);
}

std::string digest_text(const ImageIntegrity& integrity) {
    // Two kinds of missing are kept apart: no DigestCheck at all means that no digest was
    // appended, while Absent below means one was expected but the file is too short to hold it.
    if (!integrity.digest) return "not appended";
    const DigestCheck& check = *integrity.digest;
    switch (check.status) {
        case CheckStatus::Valid: return "valid (" + hex_text(*check.computed) + ")";
        case CheckStatus::Invalid:
            return "INVALID (stored " + hex_text(*check.stored) + ", computed " + hex_text(*check.computed) + ")";
        case CheckStatus::Absent: break;
    }
    // The address printed is the first one after the digest, the length the file would need to
    // hold all of it.
    return fmt::format("absent (the file ends before 0x{:X})", check.offset + esp_image::kDigestSize);
}

// Same phrases as digest_text, but Absent here means the table has no MD5 row, not that the file
// was cut short.
std::string md5_text(const Md5Check& check) {
    switch (check.status) {
        case CheckStatus::Valid: return "valid (" + hex_text(*check.computed) + ")";
        case CheckStatus::Invalid:
            return "INVALID (stored " + hex_text(*check.stored) + ", computed " + hex_text(*check.computed) + ")";
        case CheckStatus::Absent: break;
    }
    return "absent (no MD5 row)";
}

void print_image_details(const std::string& title, const ImageInfo& image, const ImageDetails& details,
                         std::ostream& out) {
    const EspChip* chip = find_chip(image.chip_id);
    out << fmt::format("  {}:\n", title);
    out << fmt::format("    chip:          {}, revision {} to {}\n", chip_label(image.chip_id),
                       chip_revision_text(details.header.min_rev_full),
                       chip_revision_text(details.header.max_rev_full));
    out << fmt::format("    flash:         {}\n",
                       flash_settings_text(details.header, flash_settings(details.header, chip)));
    out << fmt::format("    checksum:      {}\n", checksum_text(details.integrity.checksum));
    out << fmt::format("    SHA-256:       {}\n", digest_text(details.integrity));
    if (const auto& boot = details.bootloader_description)
        out << fmt::format("    bootloader:    version {}, ESP-IDF {}, built {}\n", boot->version,
                           shown(boot->idf_ver), shown(boot->date_time));
    // Both descriptions are optional; an image without one simply lacks these lines.
    if (const auto& app = details.app_description) {
        out << fmt::format("    app:           {} {}, ESP-IDF {}, built {} {}, secure version {}\n",
                           shown(app->project_name), shown(app->version), shown(app->idf_ver), shown(app->date),
                           shown(app->time), app->secure_version);
        out << fmt::format("    ELF SHA-256:   {}\n", hex_text(app->app_elf_sha256));
    }
    // Segments count from 0 in the vector and from 1 in the text. The label is built first and
    // then padded as a whole to 15 characters: "segment 1:" has 10 and gets 5 spaces, so its value
    // starts in the same column as the chip and flash values above.
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const Segment& segment = image.segments[i];
        out << fmt::format("    {:<15}load 0x{:08X}, {} bytes at file offset 0x{:X}, {}\n",
                           fmt::format("segment {}:", i + 1), segment.load_addr, segment.data_len,
                           segment.data_offset, memory_region(chip, segment.load_addr));
    }
}

void print_partition_table(const PartitionTable& table, std::ostream& out) {
    out << fmt::format("  partition table at 0x{:X}:\n", table.offset);
    for (const auto& entry : table.entries) {
        std::string flags;
        // Bit 0 and bit 1 are tested separately, so flags of 3 give ", encrypted, read-only".
        // Other bits are not shown.
        if (entry.flags & 1) flags += ", encrypted";
        if (entry.flags & 2) flags += ", read-only";
        out << fmt::format("    {:<16} {:<5} {:<9} offset 0x{:08X}, size 0x{:08X}{}\n", shown(entry.label),
                           partition_type_name(entry.type), partition_subtype_name(entry.type, entry.subtype),
                           entry.offset, entry.size, flags);
    }
    out << fmt::format("    MD5:           {}\n", md5_text(table.md5));
    // Ending at the end marker is the normal case and goes unmentioned; any other ending is named.
    if (table.end != TableEnd::EndMarker) out << fmt::format("    ends with:     {}\n", table_end_name(table.end));
}

void print_text(const FirmwareInfo& info, std::ostream& out) {
    out << path_text(info.path) << '\n';
    out << fmt::format("  size:            {} bytes\n", info.size);
    out << fmt::format("  kind:            {} ({})\n", kind_name(info.kind), kind_label(info.kind));
    // The first image stands for the whole file here. The check is needed because front() on an
    // empty vector is undefined.
    if (!info.images.empty())
        out << fmt::format("  chip:            {}\n", chip_label(info.images.front().chip_id));
    out << fmt::format("  partition table: {}\n", info.has_partition_table ? "yes" : "no");
    for (std::size_t i = 0; i < info.images.size(); ++i) {
        const auto& image = info.images[i];
        out << fmt::format("  image {}:         base 0x{:08X}, entry 0x{:08X}, chip id {}, {} segment{}\n", i + 1,
                           image.base, image.entry, image.chip_id, image.segments.size(),
                           image.segments.size() == 1 ? "" : "s");
    }
    out << fmt::format("  server:          {}\n", or_none(info.server));
    out << fmt::format("  user:            {}\n", or_none(info.user));
    out << fmt::format("  wifi:            {}\n", or_none(info.wifi));
    // Worded as "no damage found" and not "valid", since a check can also be absent; the detail
    // lines below tell which.
    out << fmt::format("  integrity:       {}\n", is_corrupt(info.details) ? "CORRUPT" : "no damage found");
    // This bootloader brings its own image and details together, so it needs no matching by index
    // as the numbered images do.
    if (const auto& boot = info.details.esp32_bootloader)
        print_image_details(fmt::format("ESP32 bootloader at 0x{:X}", esp_image::kEsp32BootloaderOffset),
                            boot->image, boot->details, out);
    // Images and details are matched by position. Both lengths bound the loop: with three images
    // and two details, only the first two are described.
    for (std::size_t i = 0; i < info.images.size() && i < info.details.images.size(); ++i)
        print_image_details(fmt::format("image {} details", i + 1), info.images[i], info.details.images[i], out);
    if (info.details.partition_table) print_partition_table(*info.details.partition_table, out);
}

}  // namespace

// A rejected file sets the status to 1 but does not stop the others. It adds nothing to the JSON
// array, which can therefore be shorter than the list of files.
int run_inspect(const std::vector<std::string>& files, bool json, bool details) {
    int status = 0;
    Json views = Json::array();
    bool printed = false;
    // Files are loaded on every core, and described in the order given as soon as each is ready.
    for_each_loaded(files, [&](const std::string& file, Result<FirmwareInfo>& info) {
        // The callback changes status, views and printed without a lock, so it relies on being
        // called for one file at a time.
        if (!info) {
            std::cerr << file << ": " << info.error() << '\n';
            status = 1;
            return;
        }
        if (json) {
            views.push_back(details ? fw_view_with_details(*info) : to_json(fw_view(*info)));
        } else {
            // The blank line goes between descriptions. Only a printed file sets the flag, so a
            // rejected first file leaves no empty line at the top.
            if (printed) std::cout << '\n';
            print_text(*info, std::cout);
            printed = true;
        }
    });
    // Written even when every file was rejected: the list began as an empty array, so a script
    // still reads valid JSON, [].
    if (json) std::cout << dump_json(views) << '\n';
    return status;
}

}  // namespace tavro
