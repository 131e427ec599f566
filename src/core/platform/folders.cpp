#include "core/platform/folders.hpp"

#include <system_error>

namespace tavro {

std::optional<fs::path> current_folder() {
    std::error_code error;
    fs::path cwd = fs::current_path(error);
    if (error) return std::nullopt;
    return cwd;
}

}  // namespace tavro
