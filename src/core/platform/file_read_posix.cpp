#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/platform/file_read_system.hpp"
#include "core/platform/platform_texts.hpp"

namespace tavro {
namespace {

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
    OpenFile file{{new int(fd),
                   [](int* f) {
                       ::close(*f);
                       delete f;
                   }},
                  fd,
                  0};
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

// A read of the open file that goes on after a signal.
file_read_system::ReadSome read_some_of(int fd) {
    return [fd](std::uint8_t* into, std::size_t most) -> Result<std::size_t> {
        for (;;) {
            const ssize_t got = ::read(fd, into, most);
            if (got >= 0) return std::size_t(got);
            if (errno != EINTR) return fail(error_text());
        }
    };
}

}  // namespace

void ReadBuffer::Release::operator()(std::uint8_t* p) const { std::free(p); }

std::uint8_t* file_read_system::allocate(std::size_t size, std::size_t alignment) {
    auto* raw = static_cast<std::uint8_t*>(std::aligned_alloc(alignment, size));
    if (raw && alignment >= file_read_system::kHugePage) ::madvise(raw, size, MADV_HUGEPAGE);
    return raw;
}

Result<std::size_t> read_whole_file(const fs::path& path, ReadBuffer& buffer) {
    TAVRO_TRY(const OpenFile file, open_regular_file(path));
    return file_read_system::read_to_end(buffer, file.size, read_some_of(file.fd));
}

Result<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    TAVRO_TRY(const OpenFile file, open_regular_file(path));
    if (file.size > limit) return fail(kFileTooLarge);
    return file_read_system::read_to_end_within(limit, read_some_of(file.fd));
}

}  // namespace tavro
