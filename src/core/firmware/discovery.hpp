#pragma once
// Finding the firmware files offered in the simulator's list.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/json_record.hpp"
#include "core/platform/folders.hpp"

namespace tavro {

// One file of the firmware list: {name, path, size, kind, kind_label}.
struct FwListEntry {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::string kind;
    std::string kind_label;
};

TAVRO_JSON_RECORD(FwListEntry, name, path, size, kind, kind_label)

// The executable's folder, the fixed folder and the working folder, in that order; folders that
// cannot be told are left out and equal neighbours merged into one.
std::vector<fs::path> firmware_search_folders(const Folders& folders);

// One FwListEntry {name, path, size, kind, kind_label} per ".bin" file directly inside the folders,
// sorted by name. Never fails: unreadable folders are skipped and files the loader rejects are
// listed as kUnloadableBinLabel.
Json list_firmware_in(const std::vector<fs::path>& folders);

}  // namespace tavro
