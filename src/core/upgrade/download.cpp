#include "core/upgrade/download.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "core/common/digests.hpp"
#include "core/common/path_text.hpp"
#include "core/platform/file_write.hpp"
#include "core/upgrade/background_sha256.hpp"

namespace tavro {
namespace {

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
                      const SharedProgress& progress, HttpTimeouts timeouts) {
    fs::path part = target;
    part += kPartSuffix;
    // Declared before the writer, so that the file is closed before it is removed.
    PartFile cleanup(part);
    auto file = FileWriter::create(part);
    if (!file) return fail(fmt::format("创建文件失败: {}", file.error()));
    cleanup.arm();

    BackgroundSha256 digest;
    auto got = http_get(
        url,
        [&](std::string_view piece) -> Result<void> {
            if (auto written = file->write(piece); !written)
                return fail(fmt::format("写盘失败: {}", written.error()));
            digest.update(piece);
            count_piece(progress, piece.size());
            return {};
        },
        timeouts);
    // The file is on the disk before it takes its name: a crash never leaves a short file under
    // the firmware's name. The digest finishes on its own thread meanwhile.
    auto synced = got ? file->sync() : Result<void>();
    auto closed = file->close();
    if (!got) return got;
    if (!synced) return fail(fmt::format("写盘失败: {}", synced.error()));
    if (!closed) return fail(fmt::format("写盘失败: {}", closed.error()));

    const std::string actual = digest.hex();
    if (!sha256_matches(actual, sha256))
        return fail(fmt::format("SHA-256 校验失败: 文件为 {}，固件清单为 {}", actual, sha256));

    std::error_code error;
    fs::rename(part, target, error);
    if (error) return fail(fmt::format("保存文件失败: {}", error.message()));
    cleanup.keep();
    if (auto kept = sync_folder(target.parent_path()); !kept)
        return fail(fmt::format("保存文件失败: {}", kept.error()));
    return {};
}

}  // namespace

Result<void> check_file_name(const ServerFirmware& entry) {
    const std::string& name = entry.name;
    // A NUL would cut the path short at the system call and name another file.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
        return fail(fmt::format("固件 {} 的文件名无效: \"{}\"", entry.id, name));
    return {};
}

std::string download_url(std::string_view server, std::string_view file) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    while (!file.empty() && file.front() == '/') file.remove_prefix(1);
    return fmt::format("{}/{}", server, file);
}

void run_download(const std::string& url, const fs::path& target, const std::string& sha256,
                  const SharedProgress& progress, HttpTimeouts timeouts) {
    auto outcome = transfer(url, target, sha256, progress, timeouts);
    if (outcome) finish_ok(progress, target);
    else finish_failed(progress, outcome.error());
}

Result<void> start_download(ServerFirmware entry, std::string server, fs::path cache_dir,
                            SharedProgress progress) {
    {
        TAVRO_TRY(auto record, progress->lock());
        if (record->status == DownloadStatus::Running) return fail("已有下载任务在进行");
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
    }

    std::error_code error;
    fs::create_directories(cache_dir, error);
    if (error) {
        std::string message = fmt::format("创建缓存目录失败: {}", error.message());
        finish_failed(progress, message);
        return fail(message);
    }

    std::string url = download_url(server, entry.file);
    fs::path target = cache_dir / entry.name;
    try {
        std::thread([url = std::move(url), target = std::move(target), sha256 = std::move(entry.sha256),
                     progress] {
            try {
                run_download(url, target, sha256, progress);
            } catch (const std::exception& failure) {
                // Nothing may escape a detached thread; the record tells what happened.
                finish_failed(progress, fmt::format("下载失败: {}", failure.what()));
            }
        })
            .detach();
    } catch (const std::system_error& failure) {
        std::string message = fmt::format("启动下载线程失败: {}", failure.what());
        finish_failed(progress, message);
        return fail(message);
    }
    return {};
}

}  // namespace tavro
