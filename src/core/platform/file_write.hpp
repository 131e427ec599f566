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

// Appends the bytes to the file (created when missing) in one write and waits until they are on
// the disk, so a record appended survives a crash that comes right after. Appends from several
// processes never interleave within one call's bytes.
Result<void> append_synced(const fs::path& path, std::string_view bytes);

// A file opened for writing (created or truncated), written piece by piece. The disk starts
// writing each few MiB as soon as they are written, so that sync() at the end waits only for the
// last of them, not for the whole file.
class FileWriter {
public:
    FileWriter() = default;
    ~FileWriter();
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    static Result<FileWriter> create(const fs::path& path);
    // Creates a file that did not exist: whatever stands at `path` (a stale file, or a link
    // someone planted to make us write elsewhere) is removed first without following it, and
    // the file is then made new, never opening anything that appeared meanwhile. `owner_only`: no
    // one but the user may read it (0600 on POSIX; on Windows the folder decides).
    static Result<FileWriter> create_new(const fs::path& path, bool owner_only = false);
    Result<void> write(std::string_view bytes);
    // Waits until everything written is on the disk.
    Result<void> sync();
    // Closes; a late write error shows up here.
    Result<void> close();

private:
    explicit FileWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t handed_to_disk_ = 0;
};

// Makes a rename or a new file in `folder` survive a crash.
Result<void> sync_folder(const fs::path& folder);

}  // namespace tavro
