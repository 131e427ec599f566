#pragma once
// Paths and outside bytes become text by replacing invalid UTF-8 with U+FFFD.
#include <filesystem>
#include <string>
#include <string_view>

namespace tavro {

std::string lossy_utf8(std::string_view bytes);

// The last component of a path as text; "" when the path has none.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace tavro
