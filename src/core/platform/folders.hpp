#pragma once
// Where the program lives and where it looks for firmware.
#include <filesystem>
#include <optional>

namespace tavro {

namespace fs = std::filesystem;

struct Folders {
    // The folder holding the running executable; absent when it cannot be told.
    std::optional<fs::path> executable_folder;
    // The fixed firmware folder: $HOME/Kerfen/Tavro (Windows: D:\Kerfen\Tavro).
    fs::path fixed_folder;
    // Where the page offers to save screen snapshots: $HOME/Kerfen/Tavro/simulator-vanta
    // (Windows: %USERPROFILE%\Kerfen\Tavro\simulator-vanta).
    fs::path snapshot_folder;

    // Settings and the download cache sit here; "." when the executable's folder is unknown.
    fs::path program_folder() const { return executable_folder.value_or(fs::path(".")); }
};

// Reads /proc/self/exe and $HOME (falling back to the password database); on Windows the
// module's own file name and %USERPROFILE%.
Folders detect_folders();

// The process's working folder, read when asked; absent when it cannot be read.
std::optional<fs::path> current_folder();

}  // namespace tavro
