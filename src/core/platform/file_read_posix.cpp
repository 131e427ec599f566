#include "core/platform/file_read.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/platform/platform_texts.hpp"

namespace tavro {
namespace {

constexpr std::size_t kHugePage = 2u << 20;

std::string error_text() { return std::strerror(errno); }

// An open regular file and its size. Not blocking in open: a named pipe would otherwise hold the
// caller, and the application lock with it, until some writer turned up. Whether it is a regular
// file is asked of what was opened, so nothing can be swapped in between the look and the read.
struct OpenFile {
    std::unique_ptr<int, void (*)(int*)> closer;
    int fd;
    std::uint64_t size;
};

Result<OpenFile> open_regular_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(error_text());
    OpenFile file{{new int(fd), [](int* f) { ::close(*f); delete f; }}, fd, 0};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(error_text());
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return fail(error_text());
    }
    // Pipes and devices never end (/dev/zero) or wait for input.
    if (!S_ISREG(info.st_mode)) return fail(kNotRegularFile);
    file.size = info.st_size > 0 ? std::uint64_t(info.st_size) : 0;
    return file;
}

}  // namespace

void ReadBuffer::Release::operator()(std::uint8_t* p) const { std::free(p); }

bool ReadBuffer::reserve(std::size_t wanted, std::size_t keep) {
    if (wanted <= capacity) return true;
    const std::size_t rounded = std::bit_ceil(std::max<std::size_t>(wanted, 1u << 16));
    const std::size_t alignment = rounded >= kHugePage ? kHugePage : alignof(std::max_align_t);
    auto* raw = static_cast<std::uint8_t*>(std::aligned_alloc(alignment, rounded));
    if (!raw) {
        errno = ENOMEM;
        return false;
    }
    if (rounded >= kHugePage) ::madvise(raw, rounded, MADV_HUGEPAGE);
    std::unique_ptr<std::uint8_t[], Release> bigger(raw);
    if (keep) std::memcpy(bigger.get(), data.get(), keep);
    data = std::move(bigger);
    capacity = rounded;
    return true;
}

// The buffer is one byte larger than the file, to see the end without growing.
Result<std::size_t> read_whole_file(const fs::path& path, ReadBuffer& buffer) {
    TAVRO_TRY(const OpenFile file, open_regular_file(path));
    const int fd = file.fd;
    const bool sized = file.size > 0;
    if (!buffer.reserve(sized ? std::size_t(file.size) + 1 : 1 << 16, 0)) return fail(error_text());
    std::size_t size = 0;
    for (;;) {
        if (size == buffer.capacity && !buffer.reserve(buffer.capacity * 2, size)) return fail(error_text());
        const ssize_t got = ::read(fd, buffer.data.get() + size, buffer.capacity - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(error_text());
        if (got == 0) return size;
        size += std::size_t(got);
    }
}

Result<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    TAVRO_TRY(const OpenFile file, open_regular_file(path));
    const int fd = file.fd;
    if (file.size > limit) return fail(kFileTooLarge);
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(error_text());
        if (got == 0) return text;
        if (std::size_t(got) > limit - text.size()) return fail(kFileTooLarge);
        text.append(chunk, std::size_t(got));
    }
}

}  // namespace tavro
