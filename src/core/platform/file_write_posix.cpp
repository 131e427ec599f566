#include "core/platform/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/platform/platform_texts.hpp"

namespace tavro {
namespace {

// Written data is handed to the disk in pieces of this size while the file is still being written.
constexpr std::uint64_t kWriteBehind = 8u << 20;

Result<void> write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return {};
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));

    auto written = write_fd(fd, bytes);
    if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
    // mkstemp makes the file owner-only; keep the permissions of the file it replaces.
    if (written) {
        struct stat old {};
        // Of the file itself: a link in its place is replaced, and what it points at is no model.
        ::fchmod(fd, ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777) : 0644);
    }
    if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
    if (written && ::rename(pattern.c_str(), path.c_str()) != 0) written = fail(std::strerror(errno));
    if (!written) ::unlink(pattern.c_str());
    return written;
}

namespace {

// Opens the file at `path` for appending, created (0644) when missing, refusing what is not a
// regular file of its own: a link is not followed (O_NOFOLLOW), and a named pipe or a device is
// opened without waiting for a peer (O_NONBLOCK) and then refused, so nobody who may write the
// folder can make the program append elsewhere or hang on the open.
Result<int> open_for_append(const fs::path& path, bool& created) {
    created = false;
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        created = fd >= 0;
        // Made by someone else meanwhile: open what is there now, with the same checks.
        if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), kFlags);
    }
    // ELOOP: a link in its place; ENXIO: a named pipe nobody reads.
    if (fd < 0) return fail(errno == ELOOP || errno == ENXIO ? kNotRegularFile : std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(kNotRegularFile);
    }
    // A regular file's writes never wait anyway; the flag goes so that a full disk is an error
    // like any other rather than a short write.
    if (::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(std::strerror(error));
    }
    return fd;
}

}  // namespace

Result<void> append_synced(const fs::path& path, std::string_view bytes) {
    bool created = false;
    TAVRO_TRY(const int fd, open_for_append(path, created));
    auto written = write_fd(fd, bytes);
    if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
    if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
    // A new file's name must survive the crash as well as its first line.
    if (written && created) written = sync_folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
    return written;
}

FileWriter::~FileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<FileWriter> FileWriter::create(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::strerror(errno));
    return FileWriter(fd);
}

Result<FileWriter> FileWriter::create_new(const fs::path& path, bool owner_only) {
    // unlink removes a link itself, never the file it points at.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only ? 0600 : 0644);
    if (fd < 0) return fail(std::strerror(errno));
    return FileWriter(fd);
}

Result<void> FileWriter::write(std::string_view bytes) {
    if (fd_ < 0) return fail(std::strerror(EBADF));
    TAVRO_TRY_VOID(write_fd(fd_, bytes));
    written_ += bytes.size();
    if (written_ - handed_to_disk_ >= kWriteBehind) {
        // Starts the writing without waiting for it; an error shows up at sync().
        ::sync_file_range(fd_, static_cast<off_t>(handed_to_disk_), static_cast<off_t>(written_ - handed_to_disk_),
                          SYNC_FILE_RANGE_WRITE);
        handed_to_disk_ = written_;
    }
    return {};
}

Result<void> FileWriter::sync() {
    if (fd_ < 0) return fail(std::strerror(EBADF));
    if (::fsync(fd_) != 0) return fail(std::strerror(errno));
    return {};
}

Result<void> sync_folder(const fs::path& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    Result<void> synced;
    if (::fsync(fd) != 0) synced = fail(std::strerror(errno));
    ::close(fd);
    return synced;
}

Result<void> FileWriter::close() {
    if (fd_ < 0) return {};
    if (::close(std::exchange(fd_, -1)) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace tavro
