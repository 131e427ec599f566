#pragma once
// For the Windows sources of the platform layer only: text crosses the system boundary as
// UTF-16, and the system's errors are told in the words the Linux build uses.
#include <windows.h>

#include <string>
#include <string_view>

namespace tavro {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view text);

// The C library's text where the error has a POSIX counterpart ("No such file or directory"),
// so messages read the same on both systems; otherwise the system's own description.
std::string windows_error_text(DWORD code);

// Appends one argument to a command line so that the C runtime's parser (CommandLineToArgvW) reads
// it back as it was.
void append_quoted_argument(std::wstring& line, const std::wstring& arg);

}  // namespace tavro
