/*
 * Flattens the download record into the page's copy: the one status becomes four flags, at most
 * one of them true and none while Idle; sha256 and cancel_requested are left out.
 */
#include "core/upgrade/download_progress.hpp"

namespace tavro {

DownloadView DownloadProgress::view() const {
    DownloadView out;
    out.active = !name.empty();
    out.running = status == DownloadStatus::Running;
    out.ok = status == DownloadStatus::Finished;
    out.failed = status == DownloadStatus::Failed;
    out.name = name;
    out.version = version;
    out.target_path = target_path;
    out.bytes = bytes;
    out.total = total;
    out.progress = progress;
    out.stage = stage;
    out.error = error;
    out.consumed = consumed;
    out.cancelled = status == DownloadStatus::Cancelled;
    return out;
}

}  // namespace tavro
