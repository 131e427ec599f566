#pragma once
// Backups of what a real write overwrites: <backups>/<mac>/<UTC time>/, one file per region
// ("0x00010000.bin") and backup.json naming the chip, the MAC and each region with its offset,
// size, SHA-256 and the application description found there. A backup's id is "<mac>/<time>";
// ids are checked against that form, never joined to a path as they come.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.hpp"
#include "core/common/result.hpp"
#include "core/firmware/app_description.hpp"
#include "core/flash/device_card.hpp"

namespace tavro {

inline constexpr const char* kBackupsFolderName = "backups";
inline constexpr const char* kBackupRecordName = "backup.json";

struct BackupRegion {
    FlashRegion region;
    std::string sha256;
    std::optional<AppDescription> app;
};

struct BackupRecord {
    std::string id;
    std::string created;  // "2026-12-18T02:33:00Z"
    std::string chip;
    std::string mac;  // "02:54:41:56:52:4f"
    std::string port;
    std::string reason;  // what was written over it: the image's name, or a restore
    std::vector<BackupRegion> regions;
};

// A new, empty folder for a backup of the device with this MAC, named by the time (a suffix when
// one of that second exists); its id and path.
struct BackupFolder {
    std::string id;
    std::filesystem::path path;
};
Result<BackupFolder> create_backup_folder(const std::filesystem::path& root, const std::string& mac,
                                          std::chrono::system_clock::time_point now);

// The region's file in a backup folder.
std::filesystem::path backup_region_file(const std::filesystem::path& folder, std::uint32_t offset);

// Checks every region file against the SHA-256 the device program reported, reads the
// application description in each, and writes backup.json (synced, owner only) last: a folder
// without it is no backup.
Result<BackupRecord> seal_backup(const BackupFolder& folder, BackupRecord record,
                                 const std::vector<RegionSum>& sums);

// The folder of a backup id, after checking the id's form and that the folder is a real one.
Result<std::filesystem::path> backup_folder_of(const std::filesystem::path& root, const std::string& id);

// A backup's record, its region files checked against their SHA-256.
Result<BackupRecord> read_backup(const std::filesystem::path& root, const std::string& id, bool check_files);

// Every sealed backup, newest first; of one device only when `mac` is given.
std::vector<BackupRecord> list_backups(const std::filesystem::path& root, const std::optional<std::string>& mac);

Result<void> delete_backup(const std::filesystem::path& root, const std::string& id);

Json to_json(const BackupRecord& record);

}  // namespace tavro
