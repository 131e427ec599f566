#include "core/common/path_text.hpp"

namespace tavro {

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
