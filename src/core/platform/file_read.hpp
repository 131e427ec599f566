#pragma once
// Reading a whole file into memory, into a buffer kept from file to file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/common/result.hpp"
#include "core/platform/platform_texts.hpp"  // the failures named below

namespace tavro {

namespace fs = std::filesystem;

// A fresh buffer costs a page fault for every 4 KiB, more than scanning them, so callers keep one
// (per thread) and reuse it. It grows in powers of two, 2 MiB-aligned and, where the system has
// them, marked for huge pages, so even a first read takes a handful of faults.
struct ReadBuffer {
    struct Release {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Release> data;
    std::size_t capacity = 0;

    // False when the memory cannot be had.
    bool reserve(std::size_t wanted, std::size_t keep);
};

// Reads until the end rather than trusting the size (the file may change under us) and returns
// the number of bytes read. Never blocks on a named pipe or device. Fails with the system's text
// ("No such file or directory", "Is a directory") or kNotRegularFile.
Result<std::size_t> read_whole_file(const fs::path& path, ReadBuffer& buffer);

// A small file another program or person wrote (a key, a state, the settings), read whole: a
// regular file only (links to one are followed), never blocking on a named pipe or device, and
// at most `limit` bytes. Fails with the system's text, kNotRegularFile or kFileTooLarge.
Result<std::string> read_small_file(const fs::path& path, std::size_t limit);

}  // namespace tavro
