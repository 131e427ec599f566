#pragma once
// A new folder that only this user may enter, in the system's place for temporary files.
#include <filesystem>
#include <string>

#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

// Creates "<temp>/<prefix>-<random>" (Linux: mode 0700 through mkdtemp; Windows: in the user's own
// temporary folder, which other users cannot open). Never reuses an existing folder.
Result<fs::path> make_private_folder(const std::string& prefix);

}  // namespace tavro
