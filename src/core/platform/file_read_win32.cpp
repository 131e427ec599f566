#include "core/platform/file_read.hpp"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "core/platform/platform_texts.hpp"
#include "core/platform/windows_text.hpp"

namespace tavro {
namespace {

constexpr std::size_t kLargeAlignment = 2u << 20;

struct FileHandle {
    HANDLE value;
    ~FileHandle() {
        if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
};

}  // namespace

void ReadBuffer::Release::operator()(std::uint8_t* p) const { _aligned_free(p); }

bool ReadBuffer::reserve(std::size_t wanted, std::size_t keep) {
    if (wanted <= capacity) return true;
    const std::size_t rounded = std::bit_ceil(std::max<std::size_t>(wanted, 1u << 16));
    const std::size_t alignment = rounded >= kLargeAlignment ? kLargeAlignment : alignof(std::max_align_t);
    auto* raw = static_cast<std::uint8_t*>(_aligned_malloc(rounded, alignment));
    if (!raw) return false;
    std::unique_ptr<std::uint8_t[], Release> bigger(raw);
    if (keep) std::memcpy(bigger.get(), data.get(), keep);
    data = std::move(bigger);
    capacity = rounded;
    return true;
}

Result<std::size_t> read_whole_file(const fs::path& path, ReadBuffer& buffer) {
    // Attributes first: opening a folder or a device would fail with a puzzling text or wait.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes))
        return fail(windows_error_text(GetLastError()));
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(std::strerror(EISDIR));
    FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (file.value == INVALID_HANDLE_VALUE) return fail(windows_error_text(GetLastError()));
    if (GetFileType(file.value) != FILE_TYPE_DISK) return fail(kNotRegularFile);
    LARGE_INTEGER size_info{};
    const bool sized = GetFileSizeEx(file.value, &size_info) && size_info.QuadPart > 0;
    if (!buffer.reserve(sized ? std::size_t(size_info.QuadPart) + 1 : 1 << 16, 0))
        return fail(std::strerror(ENOMEM));
    std::size_t size = 0;
    for (;;) {
        if (size == buffer.capacity && !buffer.reserve(buffer.capacity * 2, size)) return fail(std::strerror(ENOMEM));
        DWORD got = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.capacity - size, 1u << 30));
        if (!ReadFile(file.value, buffer.data.get() + size, wanted, &got, nullptr))
            return fail(windows_error_text(GetLastError()));
        if (got == 0) return size;
        size += got;
    }
}

Result<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes))
        return fail(windows_error_text(GetLastError()));
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(std::strerror(EISDIR));
    FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.value == INVALID_HANDLE_VALUE) return fail(windows_error_text(GetLastError()));
    // A pipe or a device would wait or never end; what was opened is asked, not the name.
    if (GetFileType(file.value) != FILE_TYPE_DISK) return fail(kNotRegularFile);
    LARGE_INTEGER size_info{};
    if (GetFileSizeEx(file.value, &size_info) && std::uint64_t(size_info.QuadPart) > limit) return fail(kFileTooLarge);
    std::string text;
    char chunk[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.value, chunk, sizeof chunk, &got, nullptr)) return fail(windows_error_text(GetLastError()));
        if (got == 0) return text;
        if (got > limit - text.size()) return fail(kFileTooLarge);
        text.append(chunk, got);
    }
}

}  // namespace tavro
