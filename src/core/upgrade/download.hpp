#pragma once
// Downloading one manifest entry into the cache folder on a thread of its own.
#include <chrono>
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

// Before the finished download is flashed: when `path` names its file, that file must still be
// a regular file (not a link) with the manifest's SHA-256, read again from the disk. Other paths
// pass unchecked. Fails with kRecheckFailed. `pinned_sha256`, when given, is the digest of the copy
// that will be written (taken from the file at the start): it is compared instead of a new read.
Result<void> recheck_downloaded_file(const SharedProgress& progress, const std::string& path,
                                     const std::string& pinned_sha256 = {});

// Checks that no download runs, resets the record, creates the cache folder and
// starts the thread. Fails with kDownloadRunning, kInvalidFileName, kCreateCacheFolderFailed or
// kPoisonedLock.
Result<void> start_download(ServerFirmware entry, std::string server, fs::path cache_dir, SharedProgress progress);

// The download thread's work: GET into a new `<target>.part` with a streaming SHA-256, at most
// `size` bytes when `size` > 0 (and exactly that many), rename to `target` when the digest
// matches, and finish the record. A cancel request (the record's cancel_requested) ends it with
// the stage kStageCancelled and no part file left.
void run_download(const std::string& url, const fs::path& target, const std::string& sha256, std::uint64_t size,
                  const SharedProgress& progress, HttpTimeouts timeouts = default_http_timeouts());

// Ends a running download: asks the thread to stop and waits (at most `patience`) until it has,
// its part file removed. Gives true when a download was running.
bool cancel_download(const SharedProgress& progress, std::chrono::milliseconds patience);

}  // namespace tavro
