#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/platform/file_read_system.hpp"
#include "core/platform/platform_texts.hpp"
#include "core/platform/windows_text.hpp"

namespace tavro {
namespace {

// Owns one handle; moved, never copied, so it is closed once.
struct FileHandle {
    HANDLE value = INVALID_HANDLE_VALUE;
    explicit FileHandle(HANDLE handle) : value(handle) {}
    FileHandle(FileHandle&& other) noexcept : value(std::exchange(other.value, INVALID_HANDLE_VALUE)) {}
    FileHandle& operator=(FileHandle&&) = delete;
    ~FileHandle() {
        if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
};

// An open regular file and its size (0 when the system would not tell). The attributes come
// first: opening a folder or a device would fail with a puzzling text or wait. A pipe or device
// would wait or never end; what was opened is asked, not the name.
struct OpenFile {
    FileHandle handle;
    std::uint64_t size = 0;
};

Result<OpenFile> open_regular_file(const fs::path& path, DWORD flags) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes))
        return fail(windows_error_text(GetLastError()));
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(std::strerror(EISDIR));
    OpenFile file{
        FileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, flags, nullptr))};
    if (file.handle.value == INVALID_HANDLE_VALUE) return fail(windows_error_text(GetLastError()));
    if (GetFileType(file.handle.value) != FILE_TYPE_DISK) return fail(kNotRegularFile);
    LARGE_INTEGER size_info{};
    if (GetFileSizeEx(file.handle.value, &size_info) && size_info.QuadPart > 0)
        file.size = std::uint64_t(size_info.QuadPart);
    return file;
}

file_read_system::ReadSome read_some_of(HANDLE handle) {
    return [handle](std::uint8_t* into, std::size_t most) -> Result<std::size_t> {
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(most, 1u << 30));
        if (!ReadFile(handle, into, wanted, &got, nullptr)) return fail(windows_error_text(GetLastError()));
        return std::size_t(got);
    };
}

}  // namespace

void ReadBuffer::Release::operator()(std::uint8_t* p) const { _aligned_free(p); }

std::uint8_t* file_read_system::allocate(std::size_t size, std::size_t alignment) {
    return static_cast<std::uint8_t*>(_aligned_malloc(size, alignment));
}

Result<std::size_t> read_whole_file(const fs::path& path, ReadBuffer& buffer) {
    TAVRO_TRY(const OpenFile file, open_regular_file(path, FILE_FLAG_SEQUENTIAL_SCAN));
    return file_read_system::read_to_end(buffer, file.size, read_some_of(file.handle.value));
}

Result<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    TAVRO_TRY(const OpenFile file, open_regular_file(path, FILE_ATTRIBUTE_NORMAL));
    if (file.size > limit) return fail(kFileTooLarge);
    return file_read_system::read_to_end_within(limit, read_some_of(file.handle.value));
}

}  // namespace tavro
