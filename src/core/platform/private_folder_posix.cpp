#include "core/platform/private_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavro {

Result<fs::path> make_private_folder(const std::string& prefix) {
    const char* temp = std::getenv("TMPDIR");
    // Only an absolute TMPDIR: a relative one would put the folder in whatever the working folder is.
    std::string base = temp && temp[0] == '/' ? temp : "/tmp";
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return fail(std::strerror(errno));
    return fs::path(buffer.data());
}

}  // namespace tavro
