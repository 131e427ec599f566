#include "core/upgrade/download.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/common/detached_jobs.hpp"
#include "core/common/digests.hpp"
#include "core/common/path_text.hpp"
#include "core/platform/file_read.hpp"
#include "core/platform/file_write.hpp"
#include "core/platform/folders.hpp"
#include "core/platform/platform_texts.hpp"
#include "core/upgrade/background_sha256.hpp"
#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

// A download without a size in its manifest is read back up to this much (a flash is 32 MiB at most).
constexpr std::size_t kMaxRecheckBytes = 64u << 20;

void finish_failed(const SharedProgress& progress, const std::string& error) {
    auto record = progress->lock();
    if (!record) return;
    (*record)->status = DownloadStatus::Failed;
    (*record)->error = error;
    (*record)->stage = kStageFailed;
}

void finish_ok(const SharedProgress& progress, const fs::path& target) {
    auto record = progress->lock();
    if (!record) return;
    std::string text = path_text(target);
    (*record)->status = DownloadStatus::Finished;
    (*record)->progress = 100;
    (*record)->target_path = std::move(text);
    (*record)->stage = kStageFinished;
}

void finish_cancelled(const SharedProgress& progress) {
    auto record = progress->lock();
    if (!record) return;
    (*record)->status = DownloadStatus::Cancelled;
    (*record)->error.clear();
    (*record)->stage = kStageCancelled;
}

bool cancel_requested(const SharedProgress& progress) {
    auto record = progress->lock();
    return record && (*record)->cancel_requested;
}

void count_piece(const SharedProgress& progress, std::size_t length) {
    // A poisoned record only loses the update; the transfer goes on.
    auto record = progress->lock();
    if (!record) return;
    DownloadProgress& p = **record;
    p.bytes += length;
    if (p.total != 0) {
        std::uint64_t percent = p.bytes * 100 / p.total;
        p.progress = static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
    }
    p.stage = kStageReceiving;
}

// Removes the part file when the download fails on any path (an exception included), so the
// cache holds only whole, checked files.
class PartFile {
public:
    explicit PartFile(fs::path path) : path_(std::move(path)) {}
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() {
        if (!armed_) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    // From when the file is ours (what was there before it may be no file of ours) until it is kept.
    void arm() { armed_ = true; }
    void keep() { armed_ = false; }

private:
    fs::path path_;
    bool armed_ = false;
};

Result<void> transfer(const std::string& url, const fs::path& target, const std::string& sha256,
                      std::uint64_t size, const SharedProgress& progress, HttpTimeouts timeouts) {
    fs::path part = target;
    part += kPartSuffix;
    // Declared before the writer, so that the file is closed before it is removed.
    PartFile cleanup(part);
    // Made new: a stale part file, or a link planted in its place, is removed rather than opened.
    auto file = FileWriter::create_new(part);
    if (!file) return fail(fmt::format(kCreateFileFailed, file.error()));
    cleanup.arm();

    BackgroundSha256 digest;
    std::uint64_t received = 0;
    auto got = http_get(
        url,
        [&](std::string_view piece) -> Result<void> {
            // The manifest says how big the file is: a server sending more is not sending it.
            if (size > 0 && piece.size() > size - received) return fail(fmt::format(kDownloadOverSize, size));
            if (auto written = file->write(piece); !written)
                return fail(fmt::format(kDiskWriteFailed, written.error()));
            received += piece.size();
            digest.update(piece);
            count_piece(progress, piece.size());
            return {};
        },
        timeouts, [&progress] { return cancel_requested(progress); });
    if (got && size > 0 && received != size) got = fail(fmt::format(kDownloadSizeMismatch, received, size));
    // The file is on the disk before it takes its name: a crash never leaves a short file under
    // the firmware's name. The digest finishes on its own thread meanwhile.
    auto synced = got ? file->sync() : Result<void>();
    auto closed = file->close();
    TAVRO_TRY_VOID(got);
    if (!synced) return fail(fmt::format(kDiskWriteFailed, synced.error()));
    if (!closed) return fail(fmt::format(kDiskWriteFailed, closed.error()));

    const std::string actual = digest.hex();
    if (!sha256_matches(actual, sha256)) return fail(fmt::format(kDownloadSha256Mismatch, actual, sha256));

    std::error_code error;
    fs::rename(part, target, error);
    if (error) return fail(fmt::format(kSaveFileFailed, error.message()));
    cleanup.keep();
    if (auto kept = sync_folder(target.parent_path()); !kept)
        return fail(fmt::format(kSaveFileFailed, kept.error()));
    return {};
}

}  // namespace

Result<void> check_file_name(const ServerFirmware& entry) {
    const std::string& name = entry.name;
    // A NUL would cut the path short at the system call and name another file.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
        return fail(fmt::format(kInvalidFileName, entry.id, name));
    return {};
}

std::string download_url(std::string_view server, std::string_view file) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    while (!file.empty() && file.front() == '/') file.remove_prefix(1);
    return fmt::format("{}/{}", server, file);
}

void run_download(const std::string& url, const fs::path& target, const std::string& sha256, std::uint64_t size,
                  const SharedProgress& progress, HttpTimeouts timeouts) {
    auto outcome = transfer(url, target, sha256, size, progress, timeouts);
    if (outcome) finish_ok(progress, target);
    else if (cancel_requested(progress)) finish_cancelled(progress);
    else finish_failed(progress, outcome.error());
}

Result<void> recheck_downloaded_file(const SharedProgress& progress, const std::string& path,
                                     const std::string& pinned_sha256) {
    std::string target;
    std::string sha256;
    std::uint64_t size = 0;
    {
        auto record = progress->lock();
        if (!record || (*record)->status != DownloadStatus::Finished) return {};
        target = (*record)->target_path;
        sha256 = (*record)->sha256;
        size = (*record)->total;
    }
    if (target.empty() || path != target) return {};
    const auto refuse = [&](const std::string& reason) { return fail(fmt::format(kRecheckFailed, path, reason)); };
    const fs::path file = path_from_utf8(path);
    std::error_code error;
    if (fs::symlink_status(file, error).type() != fs::file_type::regular) return refuse(kNotRegularFile);
    if (!pinned_sha256.empty()) {
        if (!sha256_matches(pinned_sha256, sha256))
            return refuse(fmt::format(kRecheckSha256Mismatch, pinned_sha256, sha256));
        return {};
    }
    auto bytes = read_small_file(file, size > 0 ? size : kMaxRecheckBytes);
    if (!bytes) return refuse(bytes.error());
    Sha256 digest;
    digest.update(*bytes);
    const std::string actual = digest.hex();
    if (!sha256_matches(actual, sha256)) return refuse(fmt::format(kRecheckSha256Mismatch, actual, sha256));
    return {};
}

bool cancel_download(const SharedProgress& progress, std::chrono::milliseconds patience) {
    {
        auto record = progress->lock();
        if (!record || (*record)->status != DownloadStatus::Running) return false;
        (*record)->cancel_requested = true;
    }
    // The thread looks at the request every tenth of a second while it waits on the network.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            auto record = progress->lock();
            if (!record || (*record)->status != DownloadStatus::Running) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Result<void> start_download(ServerFirmware entry, std::string server, fs::path cache_dir,
                            SharedProgress progress) {
    {
        TAVRO_TRY(auto record, progress->lock());
        if (record->status == DownloadStatus::Running) return fail(kDownloadRunning);
        TAVRO_TRY_VOID(check_file_name(entry));
        DownloadProgress& p = *record;
        p.name = entry.name;
        p.version = entry.version;
        p.stage = kStageConnecting;
        p.error.clear();
        p.target_path.clear();
        p.bytes = 0;
        p.total = entry.size;
        p.status = DownloadStatus::Running;
        p.consumed = false;
        p.progress = 0;
        p.sha256 = entry.sha256;
        p.cancel_requested = false;
    }

    auto created = create_private_folders(cache_dir);
    if (!created) {
        std::string message = fmt::format(kCreateCacheFolderFailed, created.error());
        finish_failed(progress, message);
        return fail(message);
    }

    std::string url = download_url(server, entry.file);
    fs::path target = cache_dir / entry.name;
    auto started = start_detached_thread([url = std::move(url), target = std::move(target),
                                          sha256 = std::move(entry.sha256), size = entry.size, progress] {
        try {
            run_download(url, target, sha256, size, progress);
        } catch (const std::exception& failure) {
            // The record tells what happened (the thread's door would only swallow it).
            finish_failed(progress, fmt::format(kDownloadThreadThrew, failure.what()));
        }
    });
    if (!started) {
        std::string message = fmt::format(kStartDownloadThreadFailed, started.error());
        finish_failed(progress, message);
        return fail(message);
    }
    return {};
}

}  // namespace tavro
