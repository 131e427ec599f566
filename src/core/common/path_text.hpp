#pragma once
// Paths as the page sees them: UTF-8 text, with bytes that are not UTF-8 (on Windows: unpaired
// surrogates) replaced by U+FFFD; and paths from such text.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/lossy_utf8.hpp"

namespace tavro {

namespace fs = std::filesystem;

// The whole path as text.
std::string path_text(const fs::path& path);

// The path a UTF-8 text names. std::filesystem would read a narrow string in the system's code
// page on Windows.
fs::path path_from_utf8(std::string_view text);

// The UTF-8 path made absolute against the working folder (a child started in another folder
// then finds the same file); unchanged when it already is, or when the working folder is unknown.
std::string absolute_path_text(std::string_view text);

// The last component ("clock.bin" of "/x/clock.bin", "b" of "a/b/"); "" when there is none,
// as for "/" or a path ending in "..".
std::string path_name(const fs::path& path);

}  // namespace tavro
