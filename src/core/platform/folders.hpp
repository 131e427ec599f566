#pragma once
// Where the program lives, where it looks for firmware and where it keeps its settings.
#include <filesystem>
#include <optional>
#include <string>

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

// Whether the program may create files in `folder` (a build or a portable copy may, an installed
// program in /usr/bin may not).
bool folder_is_writable(const fs::path& folder);

// The program folder itself when it is writable. Otherwise the user's own folders,
// ${XDG_CONFIG_HOME:-$HOME/.config}/tavro-sim and ${XDG_CACHE_HOME:-$HOME/.cache}/tavro-sim,
// created here so that the first save succeeds; a relative XDG value is ignored, as the XDG base
// directory rules ask. A folder that cannot be created is left for the save or the download to
// report.
DataFolders choose_data_folders(const fs::path& program_folder, bool program_folder_writable,
                                const UserEnvironment& environment);

// choose_data_folders() for this process.
DataFolders data_folders(const fs::path& program_folder);

// Reads /proc/self/exe and $HOME (falling back to the password database), and picks the data
// folders; on Windows the module's own file name and %USERPROFILE%.
Folders detect_folders();

// The process's working folder, read when asked; absent when it cannot be read.
std::optional<fs::path> current_folder();

}  // namespace tavro
