#pragma once
// Downloading one manifest entry into the cache folder on a thread of its own.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/result.hpp"
#include "core/upgrade/download_progress.hpp"
#include "core/upgrade/http_client.hpp"
#include "core/upgrade/manifest.hpp"

namespace tavro {

namespace fs = std::filesystem;

// A download is written here and renamed to its final name only after its digest matched.
inline constexpr const char* kPartSuffix = ".part";

// The entry's name must be a plain file name, so nothing is ever written outside
// the cache folder: not empty, not "." or "..", no "/", "\", ":" or NUL.
Result<void> check_file_name(const ServerFirmware& entry);

// `server` without its trailing "/", one "/", `file` without its leading "/".
std::string download_url(std::string_view server, std::string_view file);

// Checks that no download runs, resets the record, creates the cache folder and
// starts the thread. Fails with "已有下载任务在进行", the name refusal,
// "创建缓存目录失败: {error}" or "poisoned lock: another task failed inside".
Result<void> start_download(ServerFirmware entry, std::string server, fs::path cache_dir,
                            SharedProgress progress);

// The download thread's work: GET into `<target>.part` with a streaming SHA-256,
// rename to `target` when the digest matches, and finish the record.
void run_download(const std::string& url, const fs::path& target, const std::string& sha256,
                  const SharedProgress& progress, HttpTimeouts timeouts = {});

}  // namespace tavro
