/*
 * Builds the JSON tree for firmware details from small helpers, one for each kind of object.
 * details_view walks the images, pairing each one's details with its ImageInfo, then adds the
 * separate bootloader and the partition table. Data that is missing becomes null and its key
 * stays, so a reader of the JSON can count on the same keys in every object of a kind. Nothing is
 * checked here: statuses, digests and names come from the firmware types and their functions.
 */
#include "core/firmware/details_view.hpp"

#include "core/common/text.hpp"
#include "core/firmware/esp_chip.hpp"

namespace tavro {
namespace {

// A template because the digests differ in length: the partition table's is an MD5, while an
// image's is a SHA-256.
template <class Digest>
Json optional_hex(const std::optional<Digest>& digest) {
    return digest ? Json(hex_text(*digest)) : Json(nullptr);
}

Json checksum_view(const ChecksumCheck& check) {
    Json view = Json::object();
    view["status"] = check_status_name(check.status);
    view["offset"] = check.offset;
    // Both arms must be spelled as Json, since a number and nullptr have no common type for the
    // conditional. The computed value has no such case: it is always there, even when the file
    // ends before the stored byte.
    view["stored"] = check.stored ? Json(*check.stored) : Json(nullptr);
    view["computed"] = check.computed;
    return view;
}

Json digest_view(const std::optional<DigestCheck>& check) {
    // No check at all gives null for the whole object, which differs from a check whose status is
    // "absent": that one still reports its offset.
    if (!check) return nullptr;
    Json view = Json::object();
    view["status"] = check_status_name(check->status);
    view["offset"] = check->offset;
    view["stored"] = optional_hex(check->stored);
    view["computed"] = optional_hex(check->computed);
    return view;
}

Json app_description_view(const std::optional<AppDescription>& desc) {
    if (!desc) return nullptr;
    Json view = Json::object();
    view["version"] = desc->version;
    view["project_name"] = desc->project_name;
    view["time"] = desc->time;
    view["date"] = desc->date;
    view["idf_ver"] = desc->idf_ver;
    view["secure_version"] = desc->secure_version;
    view["app_elf_sha256"] = hex_text(desc->app_elf_sha256);
    return view;
}

Json bootloader_description_view(const std::optional<BootloaderDescription>& desc) {
    if (!desc) return nullptr;
    Json view = Json::object();
    view["version"] = desc->version;
    view["idf_ver"] = desc->idf_ver;
    view["date_time"] = desc->date_time;
    return view;
}

Json optional_name(const std::optional<std::string>& name) { return name ? Json(*name) : Json(nullptr); }

// The chip may be null when the image's id is not in the chip table. A setting without a name
// becomes null in its own key, but the text is made from the raw header as well, so it can still
// show the number.
Json flash_view(const ImageHeader& header, const EspChip* chip) {
    const FlashSettings settings = flash_settings(header, chip);
    Json view = Json::object();
    view["mode"] = optional_name(settings.mode);
    view["size"] = optional_name(settings.size);
    view["frequency"] = optional_name(settings.frequency);
    view["text"] = flash_settings_text(header, settings);
    return view;
}

Json segments_view(const ImageInfo& image) {
    // Looked up once, as all segments of an image share its chip. An unknown chip is passed on as
    // null, and the regions are then named "unknown".
    const EspChip* chip = find_chip(image.chip_id);
    Json segments = Json::array();
    for (const auto& segment : image.segments) {
        Json view = Json::object();
        view["load_addr"] = segment.load_addr;
        view["data_len"] = segment.data_len;
        view["data_offset"] = segment.data_offset;
        view["region"] = memory_region(chip, segment.load_addr);
        segments.push_back(std::move(view));
    }
    return segments;
}

// Joins two sources: the checks, descriptions and header come from the details, while the base,
// segments and chip id come from the ImageInfo. Both must describe the same image; a mismatched
// pair would not be noticed here and would give a mixed object.
Json image_details_view(const ImageDetails& details, const ImageInfo& image) {
    Json view = Json::object();
    view["base"] = image.base;
    view["checksum"] = checksum_view(details.integrity.checksum);
    view["hash_appended"] = details.integrity.hash_appended;
    view["digest"] = digest_view(details.integrity.digest);
    view["app_description"] = app_description_view(details.app_description);
    view["bootloader_description"] = bootloader_description_view(details.bootloader_description);
    view["segments"] = segments_view(image);
    view["chip_id"] = image.chip_id;
    view["chip_name"] = optional_name(chip_name(image.chip_id));
    view["flash"] = flash_view(details.header, find_chip(image.chip_id));
    view["min_chip_revision"] = details.header.min_rev_full;
    view["max_chip_revision"] = details.header.max_rev_full;
    return view;
}

Json partition_table_view(const std::optional<PartitionTable>& table) {
    if (!table) return nullptr;
    Json entries = Json::array();
    for (const auto& entry : table->entries) {
        Json view = Json::object();
        view["label"] = entry.label;
        view["type"] = entry.type;
        view["type_name"] = partition_type_name(entry.type);
        view["subtype"] = entry.subtype;
        // The type is needed too, because subtype numbers are reused between types: subtype 0 is
        // "factory" for an app partition but "ota" for a data one.
        view["subtype_name"] = partition_subtype_name(entry.type, entry.subtype);
        view["offset"] = entry.offset;
        view["size"] = entry.size;
        view["flags"] = entry.flags;
        // Bit 0 marks encryption and bit 1 read-only, so flags of 3 set both. The raw number is
        // kept above, so that other bits are not lost.
        view["encrypted"] = (entry.flags & 1) != 0;
        view["readonly"] = (entry.flags & 2) != 0;
        entries.push_back(std::move(view));
    }
    Json md5 = Json::object();
    md5["status"] = check_status_name(table->md5.status);
    // Unlike an image checksum, whose place is known even when the byte is missing, a table
    // without an MD5 row has no offset to give.
    md5["offset"] = table->md5.offset ? Json(*table->md5.offset) : Json(nullptr);
    md5["stored"] = optional_hex(table->md5.stored);
    md5["computed"] = optional_hex(table->md5.computed);

    Json view = Json::object();
    view["offset"] = table->offset;
    view["entries"] = std::move(entries);
    view["md5"] = std::move(md5);
    view["end"] = table_end_name(table->end);
    return view;
}

}  // namespace

Json details_view(const FirmwareDetails& details, const std::vector<ImageInfo>& images) {
    Json list = Json::array();
    // The two lists come from the same load; the shorter one bounds the walk all the same.
    for (std::size_t i = 0; i < details.images.size() && i < images.size(); ++i)
        list.push_back(image_details_view(details.images[i], images[i]));
    Json view = Json::object();
    view["corrupt"] = is_corrupt(details);
    view["images"] = std::move(list);
    // This bootloader carries its own ImageInfo next to its details, as it has no counterpart in
    // the images list. It goes through the same builder and so has the same form as the list's
    // entries.
    view["esp32_bootloader"] = details.esp32_bootloader ? image_details_view(details.esp32_bootloader->details,
                                                                             details.esp32_bootloader->image)
                                                        : Json(nullptr);
    view["partition_table"] = partition_table_view(details.partition_table);
    return view;
}

}  // namespace tavro
