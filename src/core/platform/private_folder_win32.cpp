/*
 * Creates a randomly named folder under the user's temporary path, trying up to 16 names before
 * giving up.
 */
#include "core/platform/private_folder.hpp"

#include <windows.h>

#include <cwchar>
#include <random>

#include "core/platform/platform_texts.hpp"
#include "core/platform/windows_text.hpp"

namespace tavro {

Result<fs::path> make_private_folder(const std::string& prefix) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return fail(windows_error_text(GetLastError()));
    std::random_device device;
    for (int attempt = 0; attempt < 16; ++attempt) {
        wchar_t name[16];
        // Eight padded hex digits after the dash: 42 gives -0000002a, ten characters with the
        // terminator.
        swprintf(name, 16, L"-%08x", static_cast<unsigned>(device()));
        fs::path folder = fs::path(temp) / (fs::path(prefix).wstring() + name);
        // CreateDirectoryW fails on an existing folder: a folder someone prepared is never taken.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        // Only a name already taken is worth another draw; any other error is returned at once.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return fail(windows_error_text(GetLastError()));
    }
    return fail(kNoTemporaryFolderName);
}

}  // namespace tavro
