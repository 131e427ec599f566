#include "core/platform/folders.hpp"

#include <aclapi.h>

#include <cstdlib>
#include <memory>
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

namespace {

// The current user's SID, from the process token.
std::unique_ptr<std::uint8_t[]> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<std::uint8_t[]> buffer(size ? new std::uint8_t[size] : nullptr);
    const bool ok = buffer && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    if (!ok) return nullptr;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    const DWORD length = GetLengthSid(sid);
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[length]);
    if (!CopySid(length, copy.get(), sid)) return nullptr;
    return copy;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof known;
    return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// Whether an allowing entry of the folder's access list lets one of the broad groups (Everyone,
// Authenticated Users, Users) create or change files in it. Deny entries and finer groups are
// not weighed: this is the common way a folder is opened to others, not a full access check.
bool open_to_everyone(PACL acl) {
    if (!acl) return true;  // no access list at all: everyone has full access
    constexpr ACCESS_MASK kWriting = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                     FILE_DELETE_CHILD | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(acl, i, &entry)) continue;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (!(allowed->Mask & kWriting)) continue;
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (is_well_known(sid, WinWorldSid) || is_well_known(sid, WinAuthenticatedUserSid) ||
            is_well_known(sid, WinBuiltinUsersSid))
            return true;
    }
    return false;
}

// Windows has no access() that tells the truth about folders (ACLs): a file is made and removed.
bool folder_is_writable(const fs::path& folder) {
    wchar_t probe[MAX_PATH + 1];
    if (GetTempFileNameW(folder.c_str(), L"tav", 0, probe) == 0) return false;
    DeleteFileW(probe);
    return true;
}

}  // namespace

bool folder_is_private(const fs::path& folder) {
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &acl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const auto user = current_user_sid();
    const bool mine = user && owner && EqualSid(owner, user.get());
    const bool closed = !open_to_everyone(acl);
    LocalFree(descriptor);
    return mine && closed && folder_is_writable(folder);
}

// A new folder inherits its parent's access list, which under the user's profile is the user's.
Result<void> make_owner_only_folder(const fs::path& folder) {
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(windows_error_text(GetLastError()));
    return {};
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
