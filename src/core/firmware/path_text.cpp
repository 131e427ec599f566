#include "core/firmware/path_text.hpp"

#include <iterator>

#include <utf8.h>

namespace tavro {

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(text));
    return text;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::string path_name(const fs::path& path) {
    fs::path last;
    for (const auto& part : path.relative_path()) {
        // "a/b/" yields an empty last element and "a/./" a "."; neither names anything.
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (last.empty() || last == "..") return "";
    return lossy_utf8(last.native());
}

}  // namespace tavro
