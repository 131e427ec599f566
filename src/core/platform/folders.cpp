#include "core/platform/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tavro {
namespace {

constexpr const char* kUserFolderName = "tavro-sim";

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An XDG base folder: the variable's value when it is an absolute path, else the fallback
// under the home folder.
fs::path base_folder(const std::string& value, const std::string& home, const char* fallback) {
    if (!value.empty() && fs::path(value).is_absolute()) return value;
    return fs::path(home.empty() ? "." : home) / fallback;
}

// Creates `base`/tavro-sim; a base folder made here is private to the user (0700), as the XDG
// base directory rules ask.
fs::path user_folder(const fs::path& base) {
    std::error_code ignored;
    if (!fs::exists(base, ignored) && fs::create_directories(base, ignored))
        fs::permissions(base, fs::perms::owner_all, ignored);
    fs::create_directories(base / kUserFolderName, ignored);
    return base / kUserFolderName;
}

fs::path home_folder() {
    std::string home = read_user_environment().home;
    return home.empty() ? fs::path(".") : fs::path(home);
}

}  // namespace

UserEnvironment read_user_environment() {
    UserEnvironment environment;
    environment.home = variable("HOME");
    if (environment.home.empty()) {
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) environment.home = entry->pw_dir;
    }
    environment.config_home = variable("XDG_CONFIG_HOME");
    environment.cache_home = variable("XDG_CACHE_HOME");
    return environment;
}

bool folder_is_writable(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    // The effective ids decide what the program may do, not the real ones.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

DataFolders choose_data_folders(const fs::path& program_folder, bool program_folder_writable,
                                const UserEnvironment& environment) {
    if (program_folder_writable) return {program_folder, program_folder};
    return {user_folder(base_folder(environment.config_home, environment.home, ".config")),
            user_folder(base_folder(environment.cache_home, environment.home, ".cache"))};
}

DataFolders data_folders(const fs::path& program_folder) {
    return choose_data_folders(program_folder, folder_is_writable(program_folder), read_user_environment());
}

Folders detect_folders() {
    Folders folders;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) folders.executable_folder = exe.parent_path();
    folders.fixed_folder = home_folder() / "Kerfen" / "Tavro";
    folders.data = data_folders(folders.program_folder());
    return folders;
}

std::optional<fs::path> current_folder() {
    std::error_code error;
    fs::path cwd = fs::current_path(error);
    if (error) return std::nullopt;
    return cwd;
}

}  // namespace tavro
