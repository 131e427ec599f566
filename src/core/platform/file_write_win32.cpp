#include "core/platform/file_write.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "core/platform/platform_texts.hpp"
#include "core/platform/windows_text.hpp"

namespace tavro {
namespace {

Result<void> write_handle(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD done = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(file, bytes.data(), wanted, &done, nullptr))
            return fail(windows_error_text(GetLastError()));
        bytes.remove_prefix(done);
    }
    return {};
}

Result<void> write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int done = _write(fd, bytes.data(), wanted);
        if (done < 0) return fail(std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
    return {};
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view bytes) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(L".");
    wchar_t temporary[MAX_PATH + 1];
    // Creates the file, empty, under a name of its own in the same folder (so the replacement
    // below never crosses volumes).
    if (GetTempFileNameW(folder.c_str(), L"tav", 0, temporary) == 0)
        return fail(windows_error_text(GetLastError()));

    HANDLE file =
        CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Result<void> written = file == INVALID_HANDLE_VALUE ? Result<void>(fail(windows_error_text(GetLastError())))
                                                        : write_handle(file, bytes);
    if (written && !FlushFileBuffers(file)) written = fail(windows_error_text(GetLastError()));
    if (file != INVALID_HANDLE_VALUE && !CloseHandle(file) && written)
        written = fail(windows_error_text(GetLastError()));
    if (written) {
        // ReplaceFileW keeps the old file's attributes and security; it needs an old file.
        const bool replaced =
            ReplaceFileW(path.c_str(), temporary, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
            MoveFileExW(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!replaced) written = fail(windows_error_text(GetLastError()));
    }
    if (!written) DeleteFileW(temporary);
    return written;
}

Result<void> append_synced(const fs::path& path, std::string_view bytes) {
    // FILE_APPEND_DATA alone: every write goes to the end, whoever else appends meanwhile.
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link (symbolic link, junction) itself instead of what it
    // points at, and what was opened is then refused unless it is a plain file on a disk: nobody
    // who may write the folder makes the program append elsewhere.
    HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(windows_error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        CloseHandle(file);
        return fail(kNotRegularFile);
    }
    auto written = write_handle(file, bytes);
    if (written && !FlushFileBuffers(file)) written = fail(windows_error_text(GetLastError()));
    if (!CloseHandle(file) && written) written = fail(windows_error_text(GetLastError()));
    return written;
}

FileWriter::~FileWriter() {
    if (fd_ >= 0) _close(fd_);
}

FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) _close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<FileWriter> FileWriter::create(const fs::path& path) {
    const int fd =
        _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return fail(std::strerror(errno));
    return FileWriter(fd);
}

Result<FileWriter> FileWriter::create_new(const fs::path& path, bool) {
    // DeleteFileW removes a link itself, never the file it points at.
    if (!DeleteFileW(path.c_str())) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return fail(windows_error_text(error));
    }
    // CREATE_NEW fails on anything already there, a link included.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(windows_error_text(GetLastError()));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return fail(std::strerror(errno));
    }
    return FileWriter(fd);
}

Result<void> FileWriter::write(std::string_view bytes) {
    if (fd_ < 0) return fail(std::strerror(EBADF));
    return write_fd(fd_, bytes);
}

Result<void> FileWriter::sync() {
    if (fd_ < 0) return fail(std::strerror(EBADF));
    if (_commit(fd_) != 0) return fail(std::strerror(errno));
    return {};
}

// NTFS journals renames and new names itself, and a folder cannot be flushed without
// administrator rights: nothing to do.
Result<void> sync_folder(const fs::path&) { return {}; }

Result<void> FileWriter::close() {
    if (fd_ < 0) return {};
    if (_close(std::exchange(fd_, -1)) != 0) return fail(std::strerror(errno));
    return {};
}

}  // namespace tavro
