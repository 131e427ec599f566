/*
 * Finds the process's folders on POSIX and judges whether one may hold its data. detect_folders()
 * starts from the executable's link in /proc and passes the resulting folder to data_folders(),
 * which relies on folder_is_private() and read_user_environment() here. The environment is read
 * afresh on each call, with no state kept between calls.
 */
#include "core/platform/folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tavro {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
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
        // The entry lives in storage the C library owns and may reuse, so its text is copied at
        // once.
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) environment.home = entry->pw_dir;
    }
    environment.config_home = variable("XDG_CONFIG_HOME");
    environment.cache_home = variable("XDG_CACHE_HOME");
    return environment;
}

bool folder_is_private(const fs::path& folder) {
    // The effective ids decide what the program may do, not the real ones.
    const uid_t me = ::geteuid();
    if (me == 0) return false;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // Mode 0755 passes (0755 & 0022 is 0); 0775 leaves 0020 and is refused.
    if (info.st_uid != me || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    // Creating entries needs both write and search permission; asking the system also catches a
    // read-only mount, which the mode bits don't show.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

Result<void> make_owner_only_folder(const fs::path& folder) {
    // Made 0700 at once: no moment in which the umask's wider mode lets another user in.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    return {};
}

Folders detect_folders() {
    Folders folders;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) folders.executable_folder = exe.parent_path();
    folders.fixed_folder = home_folder() / "Kerfen" / "Tavro";
    folders.snapshot_folder = folders.fixed_folder / "simulator-vanta";
    // Must follow the executable lookup: until that is set, program_folder() gives ".".
    folders.data = data_folders(folders.program_folder());
    return folders;
}

}  // namespace tavro
