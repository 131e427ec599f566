#include "core/platform/open_url.hpp"

#include <windows.h>
#include <fmt/format.h>
#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/platform/platform_texts.hpp"
#include "core/platform/windows_text.hpp"

namespace tavro {
namespace {

// Browsers that open an app window of their own (`--app`), in the order they are tried.
constexpr const wchar_t* kAppWindowBrowsers[] = {L"msedge.exe", L"chrome.exe"};

// Where a browser installed for this user or for everyone says it lives ("App Paths", the
// registry's list the shell runs programs from; a 32-bit installer writes the 32-bit view).
std::optional<std::wstring> registered_browser(const wchar_t* name) {
    const std::wstring key = std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + name;
    constexpr DWORD kViews[] = {RRF_SUBKEY_WOW6464KEY, RRF_SUBKEY_WOW6432KEY};
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (DWORD view : kViews) {
            wchar_t value[MAX_PATH * 2];
            DWORD size = sizeof value;
            if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ | view, nullptr, value, &size) !=
                ERROR_SUCCESS)
                continue;
            std::wstring path(value);
            if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
                path = path.substr(1, path.size() - 2);
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
        }
    return std::nullopt;
}

// file:///C:/folder/page.html, every byte outside the URL's plain characters percent-encoded (a
// user's folder may have spaces or any letters in its name).
std::wstring file_url(const fs::path& file) {
    const std::string utf8 = from_wide(file.wstring());
    std::string url = "file:///";
    for (unsigned char c : utf8) {
        if (c == '\\') {
            url += '/';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::string_view("-._~/:").find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += fmt::format("%{:02X}", c);
        }
    }
    return to_wide(url);
}

// The job every app window runs in: the system closes it when this process ends, however it ends,
// and the window goes with it (without the program behind it, the page could do nothing).
HANDLE window_job() {
    static HANDLE job = [] {
        HANDLE made = CreateJobObjectW(nullptr, nullptr);
        if (made) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return made;
    }();
    return job;
}

bool open_app_window(const std::wstring& browser, const fs::path& file, const fs::path& profile) {
    std::error_code ignored;
    fs::create_directories(profile, ignored);
    std::wstring line;
    append_quoted_argument(line, browser);
    for (const std::wstring& arg :
         {L"--app=" + file_url(file), L"--user-data-dir=" + profile.wstring(), std::wstring(L"--no-first-run"),
          std::wstring(L"--no-default-browser-check")}) {
        line += L' ';
        append_quoted_argument(line, arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so nothing it starts escapes the job.
    if (!CreateProcessW(browser.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &started))
        return false;
    if (HANDLE job = window_job()) AssignProcessToJobObject(job, started.hProcess);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

}  // namespace

Result<void> open_page_file(const fs::path& file, const fs::path& app_profile) {
    if (!app_profile.empty()) {
        for (const wchar_t* name : kAppWindowBrowsers) {
            if (auto browser = registered_browser(name); browser && open_app_window(*browser, file, app_profile))
                return {};
        }
    }
    auto code = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success as a value above 32.
    if (code <= 32) return fail(fmt::format(kNoProgramOpensUrl, from_wide(file.wstring()), code));
    return {};
}

}  // namespace tavro
