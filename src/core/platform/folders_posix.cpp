#include "core/platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tavro {
namespace {

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return ".";
}

}  // namespace

Folders detect_folders() {
    Folders folders;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) folders.executable_folder = exe.parent_path();
    folders.fixed_folder = home_folder() / "Kerfen" / "Tavro";
    folders.snapshot_folder = folders.fixed_folder / "simulator-vanta";
    return folders;
}

}  // namespace tavro
