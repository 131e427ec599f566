#include "core/platform/folders.hpp"

#include <cstdlib>
#include <vector>

#include "core/platform/windows_text.hpp"

namespace tavro {
namespace {

std::optional<fs::path> module_file() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
        if (buffer.size() >= 32768) return std::nullopt;  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

std::string variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? from_wide(value) : "";
}

fs::path user_profile() {
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return profile;
    return fs::path(L".");
}

}  // namespace

UserEnvironment read_user_environment() {
    UserEnvironment environment;
    environment.home = variable(L"USERPROFILE");
    environment.config_home = variable(L"APPDATA");
    environment.cache_home = variable(L"LOCALAPPDATA");
    return environment;
}

// Windows has no access() that tells the truth about folders (ACLs): a file is made and removed.
bool folder_is_writable(const fs::path& folder) {
    wchar_t probe[MAX_PATH + 1];
    if (GetTempFileNameW(folder.c_str(), L"tav", 0, probe) == 0) return false;
    DeleteFileW(probe);
    return true;
}

Folders detect_folders() {
    Folders folders;
    if (auto exe = module_file(); exe && exe->has_parent_path()) folders.executable_folder = exe->parent_path();
    folders.fixed_folder = fs::path(L"D:\\Kerfen\\Tavro");
    folders.snapshot_folder = user_profile() / L"Kerfen" / L"Tavro" / L"simulator-vanta";
    folders.data = data_folders(folders.program_folder());
    return folders;
}

}  // namespace tavro
