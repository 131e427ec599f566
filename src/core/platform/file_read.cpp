// How a read buffer grows and how a file is read to its end, the same on every system; the
// system calls are in the _posix and _win32 files.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "core/platform/file_read_system.hpp"
#include "core/platform/platform_texts.hpp"

namespace tavro {
namespace {

std::string out_of_memory_text() { return std::strerror(ENOMEM); }

}  // namespace

bool ReadBuffer::reserve(std::size_t wanted, std::size_t keep) {
    if (wanted <= capacity) return true;
    const std::size_t rounded = std::bit_ceil(std::max<std::size_t>(wanted, 1u << 16));
    const std::size_t alignment =
        rounded >= file_read_system::kHugePage ? file_read_system::kHugePage : alignof(std::max_align_t);
    std::unique_ptr<std::uint8_t[], Release> bigger(file_read_system::allocate(rounded, alignment));
    if (!bigger) return false;
    if (keep) std::memcpy(bigger.get(), data.get(), keep);
    data = std::move(bigger);
    capacity = rounded;
    return true;
}

namespace file_read_system {

// The buffer is one byte larger than the file, to see the end without growing.
Result<std::size_t> read_to_end(ReadBuffer& buffer, std::uint64_t known_size, const ReadSome& read_some) {
    if (!buffer.reserve(known_size > 0 ? std::size_t(known_size) + 1 : 1u << 16, 0))
        return fail(out_of_memory_text());
    std::size_t size = 0;
    for (;;) {
        if (size == buffer.capacity && !buffer.reserve(buffer.capacity * 2, size))
            return fail(out_of_memory_text());
        TAVRO_TRY(const std::size_t got, read_some(buffer.data.get() + size, buffer.capacity - size));
        if (got == 0) return size;
        size += got;
    }
}

Result<std::string> read_to_end_within(std::size_t limit, const ReadSome& read_some) {
    std::string text;
    std::uint8_t chunk[16384];
    for (;;) {
        TAVRO_TRY(const std::size_t got, read_some(chunk, sizeof chunk));
        if (got == 0) return text;
        if (got > limit - text.size()) return fail(kFileTooLarge);
        text.append(reinterpret_cast<const char*>(chunk), got);
    }
}

}  // namespace file_read_system
}  // namespace tavro
