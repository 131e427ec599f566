#pragma once
// Files the browser hands over. A browser gives a dropped file's bytes, never its path, so the
// page server keeps each one in a private folder of its own, where the loader then opens it as it
// opens a file dropped on the window.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/result.hpp"
#include "core/platform/file_write.hpp"

namespace tavro {

namespace fs = std::filesystem;

// The largest flash of an ESP32-S3 module is 32 MiB: no firmware file for the device is larger.
inline constexpr std::size_t kMaxUploadBytes = 32u * 1024 * 1024;

// The file name a page sent (percent-encoded UTF-8), reduced to one harmless name: no folder
// part, no control characters, none of the characters Windows refuses in names, not "." or "..".
// "firmware.bin" when nothing is left.
std::string upload_file_name(std::string_view encoded);

// A file being uploaded, written as its bytes arrive (six uploads of 32 MiB at once would
// otherwise be held in memory whole); removed again unless finished.
class UploadFile {
public:
    UploadFile(fs::path path, FileWriter writer) : path_(std::move(path)), writer_(std::move(writer)) {}
    UploadFile(UploadFile&& other) noexcept
        : path_(std::move(other.path_)),
          writer_(std::move(other.writer_)),
          finished_(std::exchange(other.finished_, true)) {}
    UploadFile& operator=(UploadFile&&) = delete;
    ~UploadFile();

    Result<void> write(std::string_view bytes);
    // Closes the file and hands over its path; the file then stays.
    Result<fs::path> finish();

private:
    fs::path path_;
    FileWriter writer_;
    bool finished_ = false;
};

class UploadFolder {
public:
    UploadFolder() = default;
    UploadFolder(const UploadFolder&) = delete;
    UploadFolder& operator=(const UploadFolder&) = delete;
    // Removes the folder and everything in it.
    ~UploadFolder();

    // Creates "<private folder>/<n>/<name>" (n counts the uploads, so two files of the same name
    // never meet), new and empty. The folder is made on the first upload.
    Result<UploadFile> create(std::string_view name);

private:
    std::mutex mutex_;
    std::optional<fs::path> folder_;
    unsigned count_ = 0;
};

}  // namespace tavro
