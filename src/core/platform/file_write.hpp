#pragma once
// Writing files so that a failure is reported with the system's text and never
// leaves a half-written file where a good one was.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

// Writes the bytes to a fresh temporary file in the same folder, flushes it to
// the disk and renames it over `path`: readers see the old file or the new one,
// never a truncated one, even after a crash or a full disk.
Result<void> replace_file(const fs::path& path, std::string_view bytes);

// Creates or truncates the file and writes the bytes in one unbuffered write. Fails with the C
// library's text and the error's number: "Permission denied (os error 13)".
Result<void> write_whole_file(const fs::path& path, std::span<const std::uint8_t> bytes);

// A file opened for writing (created or truncated), written piece by piece. Not flushed to the
// disk at close: downloads use it, and a downloaded file is only ever used through the record
// of the download that wrote it, which a system crash loses anyway. Waiting for the disk would
// cost as much as the transfer and protect nothing the program reads back.
class FileWriter {
public:
    FileWriter() = default;
    ~FileWriter();
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    static Result<FileWriter> create(const fs::path& path);
    Result<void> write(std::string_view bytes);
    // Closes; a late write error shows up here.
    Result<void> close();

private:
    explicit FileWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tavro
