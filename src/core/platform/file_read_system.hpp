#pragma once
// The reading loops both systems share (file_read.cpp) and what each system supplies to them
// (file_read_posix.cpp, file_read_win32.cpp): an aligned allocation and one read call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/platform/file_read.hpp"

namespace tavro::file_read_system {

// From this size on a buffer is aligned to 2 MiB, and on Linux marked for huge pages.
inline constexpr std::size_t kHugePage = 2u << 20;

// `size` bytes aligned to `alignment` (a power of two, at most kHugePage), freed by
// ReadBuffer::Release; nullptr when the memory cannot be had.
std::uint8_t* allocate(std::size_t size, std::size_t alignment);

// Reads up to `most` bytes into `into`: the number read, 0 at the end of the file.
using ReadSome = std::function<Result<std::size_t>(std::uint8_t* into, std::size_t most)>;

// Everything until the end into `buffer`, sized first for `known_size` bytes (0: unknown).
Result<std::size_t> read_to_end(ReadBuffer& buffer, std::uint64_t known_size, const ReadSome& read_some);

// Everything until the end, failing with kFileTooLarge as soon as it passes `limit` bytes.
Result<std::string> read_to_end_within(std::size_t limit, const ReadSome& read_some);

}  // namespace tavro::file_read_system
