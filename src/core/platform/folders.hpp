#pragma once
// Where the program lives, where it looks for firmware and where it keeps its settings.
#include <filesystem>
#include <optional>
#include <string>

#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

// Where the upgrade settings file and the download cache folder are kept.
struct DataFolders {
    fs::path settings;  // holds upgrade-config.json
    fs::path cache;     // holds firmware-cache/
};

struct Folders {
    // The folder holding the running executable; absent when it cannot be told.
    std::optional<fs::path> executable_folder;
    // The fixed firmware folder: $HOME/Kerfen/Tavro (Windows: D:\Kerfen\Tavro).
    fs::path fixed_folder;
    // Where the page offers to save screen snapshots: $HOME/Kerfen/Tavro/simulator-vanta
    // (Windows: %USERPROFILE%\Kerfen\Tavro\simulator-vanta).
    fs::path snapshot_folder;
    // Empty paths mean the working folder.
    DataFolders data;

    // The executable's folder; "." when it is unknown.
    fs::path program_folder() const { return executable_folder.value_or(fs::path(".")); }
};

// The parts of the environment the per-user folders are made of; empty when unset.
struct UserEnvironment {
    std::string home;         // $HOME, else the password database's entry (Windows: %USERPROFILE%)
    std::string config_home;  // $XDG_CONFIG_HOME (Windows: %APPDATA%)
    std::string cache_home;   // $XDG_CACHE_HOME (Windows: %LOCALAPPDATA%)
};

UserEnvironment read_user_environment();

// Whether `folder` may hold the program's settings, cache, key and update state: it belongs to
// the user running the program, no one else may write it, and the program may. On POSIX: owned by
// the effective user, neither group- nor world-writable, and the program not running as root (an
// installed program's folder, /usr/bin, is no place for data). On Windows: owned by the current
// user, and no access entry lets Everyone, Authenticated Users or Users write it.
bool folder_is_private(const fs::path& folder);

// The program folder itself when it is private (folder_is_private). Otherwise the user's own
// folders, ${XDG_CONFIG_HOME:-$HOME/.config}/tavro-sim and ${XDG_CACHE_HOME:-$HOME/.cache}/tavro-sim,
// created here (0700) so that the first save succeeds; a relative XDG value is ignored, as the XDG
// base directory rules ask. A folder that cannot be created is left for the save or the download
// to report.
DataFolders choose_data_folders(const fs::path& program_folder, bool program_folder_private,
                                const UserEnvironment& environment);

// choose_data_folders() for this process.
DataFolders data_folders(const fs::path& program_folder);

// Reads /proc/self/exe and $HOME (falling back to the password database), and picks the data
// folders; on Windows the module's own file name and %USERPROFILE%.
Folders detect_folders();

// Creates the folder and any missing parents, each made private to the user (0700 on POSIX);
// folders already there are left as they are. Fails with the system's text.
Result<void> create_private_folders(const fs::path& folder);

// One folder whose parent exists, private to the user; an existing folder is no failure.
Result<void> make_owner_only_folder(const fs::path& folder);

// The process's working folder, read when asked; absent when it cannot be read.
std::optional<fs::path> current_folder();

}  // namespace tavro
