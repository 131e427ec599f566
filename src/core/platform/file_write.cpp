/*
 * C stdio code shared by both systems except for the open call; errno is cleared before each step,
 * so that a failure carries its own code, the write's ahead of the close's.
 */
#include "core/platform/file_write.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tavro {
namespace {

std::string os_error(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::FILE* open_for_writing(const fs::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

}  // namespace

Result<void> write_whole_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    errno = 0;
    std::FILE* file = open_for_writing(path);
    if (file == nullptr) return fail(os_error(errno));
    // Unbuffered: the file goes out in one write of the whole buffer, as built.
    std::setvbuf(file, nullptr, _IONBF, 0);
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    // A short write that left errno at 0 counts as EIO. The code is saved now because fclose may
    // change errno, and the stream is closed even after a failed write.
    const int write_error = written == bytes.size() ? 0 : (errno != 0 ? errno : EIO);
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    const int close_error = errno != 0 ? errno : EIO;
    if (write_error != 0) return fail(os_error(write_error));
    if (!closed) return fail(os_error(close_error));
    return {};
}

}  // namespace tavro
