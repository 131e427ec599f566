/*
 * Keeps flash backups as folders, one per device and below it one per backup, each with a .bin
 * file per region and a JSON record. A backup is made in steps: create_backup_folder claims a
 * folder, the region files are put there, and seal_backup checks them against the expected sums
 * and writes the record last. A folder without a record is therefore not listed or read as a
 * backup. The id, device folder and time folder joined by a slash, is checked for its shape before
 * it is used as a path to read or delete.
 */
#include "core/flash/backup_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/common/digests.hpp"
#include "core/common/json_record.hpp"
#include "core/common/path_text.hpp"
#include "core/flash/esptool_identity.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/flash/pinned_image.hpp"
#include "core/flash/station_record.hpp"
#include "core/platform/file_read.hpp"
#include "core/platform/file_write.hpp"
#include "core/platform/folders.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Limits for reading a record: the first goes to the file read, the second is checked before any
// region is parsed.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kMaxBackupRegions = 64;

// Lowercase only: digests are compared as text, so a record with capitals in a sha256 counts as
// damaged.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "02-54-41-56-52-4f": a MAC as a folder name on every system.
std::string mac_folder(const std::string& mac) {
    std::string name = mac;
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

bool is_mac_folder(std::string_view name) {
    // A name with colons is refused first; the replacement below would otherwise make it look like
    // the dashed form.
    if (name.find(':') != std::string_view::npos) return false;
    std::string mac(name);
    std::replace(mac.begin(), mac.end(), '-', ':');
    return is_mac_address(mac);
}

// "20261218T023300Z", optionally "-2" to "-99".
bool is_time_folder(std::string_view name) {
    // Guards the indexing below. Only the shape is checked, not the calendar: 'T' at index 8, 'Z'
    // at 15, digits elsewhere.
    if (name.size() < 16) return false;
    for (std::size_t i = 0; i < 16; ++i) {
        const bool ok = i == 8 ? name[i] == 'T' : i == 15 ? name[i] == 'Z' : is_digit(name[i]);
        if (!ok) return false;
    }
    const std::string_view suffix = name.substr(16);
    if (suffix.empty()) return true;
    if (suffix.size() < 2 || suffix.size() > 3 || suffix[0] != '-') return false;
    return std::all_of(suffix.begin() + 1, suffix.end(), is_digit);
}

// Splits at the first slash. A further slash or a ".." ends up in one of the two parts and fails
// its check, so an accepted id names exactly two folder levels.
Result<std::pair<std::string, std::string>> split_id(const std::string& id) {
    const auto slash = id.find('/');
    if (slash == std::string::npos) return fail(kBackupBadId);
    std::string mac = id.substr(0, slash);
    std::string time = id.substr(slash + 1);
    if (!is_mac_folder(mac) || !is_time_folder(time)) return fail(kBackupBadId);
    return std::pair(std::move(mac), std::move(time));
}

Json region_json(const BackupRegion& region) {
    Json out = Json::object();
    out["offset"] = region.region.offset;
    out["size"] = region.region.size;
    out["sha256"] = region.sha256;
    // Must match backup_region_file, which derives the name from the offset again: 65536 gives
    // "0x00010000.bin". parse_record does not read this field.
    out["file"] = path_text(fs::path(fmt::format("0x{:08x}.bin", region.region.offset)));
    out["app"] = region.app ? app_json(*region.app) : Json(nullptr);
    return out;
}

// Nothing for a missing, negative, fractional or too large number: 4294967296 is refused instead
// of being cut to 0.
std::optional<std::uint32_t> u32_field(const Json& object, const char* key) {
    if (!object.contains(key) || !object[key].is_number_unsigned()) return std::nullopt;
    const auto value = object[key].get<std::uint64_t>();
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// A missing or mistyped text becomes empty, so descriptive fields such as "port" cannot make a
// record damaged. The fields that matter, "mac" and "sha256", are checked by parse_record
// afterwards.
std::string text_field_of(const Json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

Result<BackupRecord> parse_record(const std::string& id, const std::string& text) {
    // Parsing without exceptions: bad text yields a discarded value, which is not an object and so
    // is reported as damaged.
    const Json object = Json::parse(text, nullptr, false);
    const auto damaged = [&](const char* what) { return fail(fmt::format(kBackupDamaged, id, what)); };
    if (!object.is_object() || !object.contains("regions") || !object["regions"].is_array())
        return damaged("JSON");
    BackupRecord record;
    record.id = id;
    record.created = text_field_of(object, "created");
    record.chip = text_field_of(object, "chip");
    record.mac = text_field_of(object, "mac");
    record.port = text_field_of(object, "port");
    record.reason = text_field_of(object, "reason");
    // The record must belong to the device folder it lies in, so one copied under another device
    // is refused. split_id is dereferenced unchecked: `id` must have passed it already, as it has
    // in read_backup.
    if (mac_folder(record.mac) != split_id(id)->first) return damaged("mac");
    if (object["regions"].size() > kMaxBackupRegions) return damaged("regions");
    for (const Json& item : object["regions"]) {
        if (!item.is_object()) return damaged("regions");
        const auto offset = u32_field(item, "offset");
        const auto size = u32_field(item, "size");
        const std::string sha = text_field_of(item, "sha256");
        if (!offset || !size || sha.size() != 64 || !std::all_of(sha.begin(), sha.end(), is_hex_digit))
            return damaged("regions");
        BackupRegion region{{*offset, *size}, sha, std::nullopt};
        if (item.contains("app") && item["app"].is_object()) {
            AppDescription app{};
            app.project_name = text_field_of(item["app"], "project");
            app.version = text_field_of(item["app"], "version");
            app.idf_ver = text_field_of(item["app"], "idf_ver");
            app.date = text_field_of(item["app"], "date");
            app.time = text_field_of(item["app"], "time");
            region.app = app;
        }
        record.regions.push_back(std::move(region));
    }
    return record;
}

// The length is compared before hashing, so a truncated or overlong file is reported by its size
// rather than as a differing digest.
Result<std::string> file_sha256(const fs::path& path, std::uint32_t size) {
    auto bytes = read_small_file(path, kMaxImageBytes);
    if (!bytes) return fail(bytes.error());
    if (bytes->size() != size) return fail(fmt::format("{} 字节，应为 {}", bytes->size(), size));
    return sha256_hex(*bytes);
}

}  // namespace

Result<BackupFolder> create_backup_folder(const fs::path& root, const std::string& mac,
                                          std::chrono::system_clock::time_point now) {
    const fs::path device = root / mac_folder(mac);
    TAVRO_TRY_VOID(create_private_folders(device));
    // "2026-12-18T02:33:00.123Z" -> "20261218T023300Z"
    std::string stamp;
    for (const char c : utc_timestamp(now).substr(0, 19))
        if (c != '-' && c != ':') stamp += c;
    stamp += 'Z';
    // The first attempt uses the bare stamp, later ones "-2" to "-99", the suffixes is_time_folder
    // accepts. When all 99 names are taken the call fails.
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::string name = attempt == 1 ? stamp : fmt::format("{}-{}", stamp, attempt);
        const fs::path folder = device / name;
        // Made here or taken by another write of the same second (the station backs up devices
        // at once): only a folder this call created is ours. The device's folder is the owner's
        // alone already.
        std::error_code error;
        if (!fs::create_directory(folder, error)) {
            // False without an error means the folder already exists, so the next suffix is tried;
            // a real error ends the search.
            if (error) return fail(error.message());
            continue;
        }
        fs::permissions(folder, fs::perms::owner_all, error);
        return BackupFolder{mac_folder(mac) + "/" + name, folder};
    }
    return fail(kBackupBadId);
}

fs::path backup_region_file(const fs::path& folder, std::uint32_t offset) {
    return folder / fmt::format("0x{:08x}.bin", offset);
}

// Works in two passes: every region file is checked before anything is recorded, so a mismatch
// leaves the folder without a record. The sums are matched by region, and their order does not
// matter.
Result<BackupRecord> seal_backup(const BackupFolder& folder, BackupRecord record,
                                 const std::vector<RegionSum>& sums) {
    record.id = folder.id;
    for (const BackupRegion& region : record.regions) {
        const auto sum =
            std::find_if(sums.begin(), sums.end(), [&](const RegionSum& s) { return s.region == region.region; });
        if (sum == sums.end()) return fail(fmt::format(kBackupRegionMismatch, region.region.offset));
        TAVRO_TRY(const std::string actual,
                  file_sha256(backup_region_file(folder.path, region.region.offset), region.region.size));
        if (actual != sum->sha256) return fail(fmt::format(kBackupRegionMismatch, region.region.offset));
    }
    for (BackupRegion& region : record.regions) {
        const auto sum =
            std::find_if(sums.begin(), sums.end(), [&](const RegionSum& s) { return s.region == region.region; });
        // The first pass has found a sum for every region, so `sum` can be dereferenced here.
        region.sha256 = sum->sha256;
        // The description, when the region starts with an application.
        auto head = read_small_file(backup_region_file(folder.path, region.region.offset), kMaxImageBytes);
        if (head) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(head->data());
            // A region may be shorter than the head, so the span is cut to what the file holds.
            region.app =
                read_app_description_head(ByteSpan(bytes, std::min<std::size_t>(head->size(), kAppHeadSize)));
        }
    }
    const fs::path file = folder.path / kBackupRecordName;
    TAVRO_TRY(auto writer, FileWriter::create_new(file));
    std::error_code ignored;
    // Narrowed to the owner before any of the record's text is written; a failure here does not
    // stop the backup.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ignored);
    TAVRO_TRY_VOID(writer.write(to_json(record).dump(2) + "\n"));
    // The order makes the backup durable: first the record's contents, then the folder that lists
    // the files, then the device's folder that lists this backup.
    TAVRO_TRY_VOID(writer.sync());
    TAVRO_TRY_VOID(writer.close());
    TAVRO_TRY_VOID(sync_folder(folder.path));
    TAVRO_TRY_VOID(sync_folder(folder.path.parent_path()));
    return record;
}

Result<fs::path> backup_folder_of(const fs::path& root, const std::string& id) {
    TAVRO_TRY(const auto parts, split_id(id));
    const fs::path folder = root / parts.first / parts.second;
    std::error_code error;
    // A link in place of a folder (or of the device's folder) leads somewhere else: not a backup.
    const auto device = fs::symlink_status(root / parts.first, error);
    // symlink_status does not follow a link at the end of a path but does follow one in the
    // middle, so the device's folder needs its own check above. A missing folder gives a
    // non-directory status and the same answer.
    const auto status = fs::symlink_status(folder, error);
    if (!fs::is_directory(device) || !fs::is_directory(status)) return fail(fmt::format(kBackupNotFound, id));
    return folder;
}

Result<BackupRecord> read_backup(const fs::path& root, const std::string& id, bool check_files) {
    TAVRO_TRY(const fs::path folder, backup_folder_of(root, id));
    auto text = read_small_file(folder / kBackupRecordName, kMaxRecordBytes);
    if (!text) return fail(fmt::format(kBackupNotFound, id));
    TAVRO_TRY(BackupRecord record, parse_record(id, *text));
    // Hashing reads every region file in full, so callers that need only the record leave it out,
    // as list_backups does.
    if (check_files) {
        for (const BackupRegion& region : record.regions) {
            auto actual = file_sha256(backup_region_file(folder, region.region.offset), region.region.size);
            if (!actual) return fail(fmt::format(kBackupDamaged, id, actual.error()));
            if (*actual != region.sha256)
                return fail(
                    fmt::format(kBackupDamaged, id, fmt::format(kBackupRegionMismatch, region.region.offset)));
        }
    }
    return record;
}

std::vector<BackupRecord> list_backups(const fs::path& root, const std::optional<std::string>& mac) {
    std::vector<BackupRecord> records;
    std::error_code error;
    // A root that cannot be opened gives an end iterator and so an empty list.
    for (const auto& device : fs::directory_iterator(root, error)) {
        const std::string device_name = path_text(device.path().filename());
        if (!is_mac_folder(device_name) || (mac && mac_folder(*mac) != device_name)) continue;
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(device.path(), inner)) {
            const std::string name = path_text(entry.path().filename());
            if (!is_time_folder(name)) continue;
            // A folder whose record is missing or damaged is skipped without failing the list.
            if (auto record = read_backup(root, device_name + "/" + name, false))
                records.push_back(std::move(*record));
        }
    }
    std::sort(records.begin(), records.end(),
              [](const BackupRecord& a, const BackupRecord& b) { return a.id.substr(18) > b.id.substr(18); });
    return records;
}

Result<void> delete_backup(const fs::path& root, const std::string& id) {
    // Only a folder that passed the id and link checks reaches remove_all. The device's folder
    // stays, even when this was its last backup.
    TAVRO_TRY(const fs::path folder, backup_folder_of(root, id));
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return fail(error.message());
    return {};
}

Json to_json(const BackupRecord& record) {
    Json out = Json::object();
    TAVRO_JSON_FIELDS(out, record, id, created, chip, mac, port, reason);
    Json regions = Json::array();
    // 64 bits wide because sizes of 32 bits can add up past that: two regions of 0x80000000 bytes
    // make 4294967296.
    std::uint64_t total = 0;
    for (const BackupRegion& region : record.regions) {
        regions.push_back(region_json(region));
        total += region.region.size;
    }
    out["regions"] = std::move(regions);
    out["size"] = total;
    return out;
}

}  // namespace tavro
