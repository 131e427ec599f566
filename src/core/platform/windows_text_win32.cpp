/*
 * Converts text between UTF-8 and the UTF-16 of Windows, words system errors and quotes command
 * line arguments. An error is first looked up among the POSIX counterparts and only then put to
 * Windows, whose answer goes through from_wide.
 */
#include "core/platform/windows_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "core/common/utf16.hpp"
#include "core/platform/platform_texts.hpp"

namespace tavro {

// Both conversions carry UTF-16 units over one by one, and from_wide even reinterprets the
// pointer, so the two types must have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string from_wide(std::wstring_view text) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

namespace {

int posix_counterpart(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        // 0 is no errno value, so it can stand for "no counterpart".
        default: return 0;
    }
}

}  // namespace

std::string windows_error_text(DWORD code) {
    if (int posix = posix_counterpart(code)) return std::strerror(posix);
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system writes the address of its own buffer into `text`, hence the
    // cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
    // are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = length ? from_wide(std::wstring_view(text, length)) : std::string();
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break, which would disturb a text that is put
    // inside another one.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
        out.pop_back();
    return out.empty() ? fmt::format(kSystemErrorNumber, code) : out;
}

// One argument as the C runtime's parser (CommandLineToArgvW) reads it back.
void append_quoted_argument(std::wstring& line, const std::wstring& arg) {
    // An empty argument needs quotes too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Before a quote each backslash is doubled and one more escapes the quote, so \" turns
            // into \\\". Elsewhere backslashes are literal and stay as they are.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

}  // namespace tavro
