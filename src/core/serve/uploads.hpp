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

#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

// The largest flash of an ESP32-S3 module is 32 MiB: no firmware file for the device is larger.
inline constexpr std::size_t kMaxUploadBytes = 32u * 1024 * 1024;

// The file name a page sent (percent-encoded UTF-8), reduced to one harmless name: no folder
// part, no control characters, none of the characters Windows refuses in names, not "." or "..".
// "firmware.bin" when nothing is left.
std::string upload_file_name(std::string_view encoded);

class UploadFolder {
public:
    UploadFolder() = default;
    UploadFolder(const UploadFolder&) = delete;
    UploadFolder& operator=(const UploadFolder&) = delete;
    // Removes the folder and everything in it.
    ~UploadFolder();

    // Writes `bytes` as "<private folder>/<n>/<name>" (n counts the uploads, so two files of the
    // same name never meet) and returns that path. The folder is made on the first upload.
    Result<fs::path> save(std::string_view name, std::string_view bytes);

private:
    std::mutex mutex_;
    std::optional<fs::path> folder_;
    unsigned count_ = 0;
};

}  // namespace tavro
