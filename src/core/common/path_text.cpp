/*
 * Converts between std::filesystem paths and UTF-8 text, choosing at compile time between byte
 * paths and UTF-16 paths. Text leaving a path goes through native_text, so both directions share
 * the same replacement rules.
 */
#include "core/common/path_text.hpp"

#include <system_error>
#include <type_traits>

#include "core/common/utf16.hpp"

namespace tavro {
namespace {

// Linux paths are bytes; Windows paths are UTF-16.
template <class Native>
std::string native_text(const Native& native) {
    using Unit = typename Native::value_type;
    if constexpr (std::is_same_v<Unit, char>) {
        return lossy_utf8(native);
    } else {
        // The cast below reads wchar_t units as char16_t, which needs units of equal size.
        static_assert(sizeof(Unit) == sizeof(char16_t));
        return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
    }
}

}  // namespace

std::string path_text(const fs::path& path) { return native_text(path.native()); }

fs::path path_from_utf8(std::string_view text) {
    using Unit = fs::path::value_type;
    // This is no template, so both branches must compile on every platform.
    if constexpr (std::is_same_v<Unit, char>) {
        return fs::path(std::string(text));
    } else {
        const std::u16string wide = utf8_to_utf16(text);
        return fs::path(std::basic_string<Unit>(wide.begin(), wide.end()));
    }
}

std::string path_name(const fs::path& path) {
    fs::path last;
    for (const auto& part : path.relative_path()) {
        // "a/b/" yields an empty last element and "a/./" a "."; neither names anything.
        if (part.empty() || part == ".") continue;
        // Only the final component counts: "a/../b" gives "b", while "a/.." gives "".
        last = part;
    }
    if (last.empty() || last == "..") return "";
    return native_text(last.native());
}

std::string absolute_path_text(std::string_view text) {
    const fs::path path = path_from_utf8(text);
    if (path.is_absolute()) return std::string(text);
    // With an error code, an unknown working folder gives the text back instead of throwing.
    std::error_code error;
    const fs::path full = fs::absolute(path, error);
    return error ? std::string(text) : path_text(full);
}

}  // namespace tavro
