#include "core/platform/folders.hpp"

#include <system_error>

namespace tavro {
namespace {

constexpr const char* kUserFolderName = "tavro-sim";

// The environment's values are UTF-8; std::filesystem reads a plain string in the system's code
// page on Windows.
fs::path utf8_path(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// An XDG base folder: the variable's value when it is an absolute path, else the fallback
// under the home folder.
fs::path base_folder(const std::string& value, const std::string& home, const char* fallback) {
    if (!value.empty() && utf8_path(value).is_absolute()) return utf8_path(value);
    return utf8_path(home.empty() ? "." : home) / fallback;
}

// Creates `base`/tavro-sim; folders made here are private to the user (0700), as the XDG
// base directory rules ask.
fs::path user_folder(const fs::path& base) {
    (void)create_private_folders(base / kUserFolderName);
    return base / kUserFolderName;
}

}  // namespace

DataFolders choose_data_folders(const fs::path& program_folder, bool program_folder_private,
                                const UserEnvironment& environment) {
    if (program_folder_private) return {program_folder, program_folder};
    return {user_folder(base_folder(environment.config_home, environment.home, ".config")),
            user_folder(base_folder(environment.cache_home, environment.home, ".cache"))};
}

DataFolders data_folders(const fs::path& program_folder) {
    return choose_data_folders(program_folder, folder_is_private(program_folder), read_user_environment());
}

Result<void> create_private_folders(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error)) return {};
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        TAVRO_TRY_VOID(create_private_folders(folder.parent_path()));
    }
    return make_owner_only_folder(folder);
}

std::optional<fs::path> current_folder() {
    std::error_code error;
    fs::path cwd = fs::current_path(error);
    if (error) return std::nullopt;
    return cwd;
}

}  // namespace tavro
