#include "core/platform/open_url.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include <fmt/format.h>

#include "core/common/utf16.hpp"
#include "core/platform/platform_texts.hpp"
#include "core/platform/windows_text.hpp"

namespace tavro {

Result<void> open_in_browser(const std::string& url) {
    const std::u16string text = utf8_to_utf16(url);
    const std::wstring wide(text.begin(), text.end());
    auto code = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute reports success as a value above 32.
    if (code <= 32) return fail(fmt::format(kNoProgramOpensUrl, url, code));
    return {};
}

}  // namespace tavro
