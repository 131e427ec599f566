#include "core/upgrade/download_progress.hpp"

namespace tavro {

Json to_json(const DownloadView& view) {
    Json out = Json::object();
    out["active"] = view.active;
    out["running"] = view.running;
    out["ok"] = view.ok;
    out["failed"] = view.failed;
    out["name"] = view.name;
    out["version"] = view.version;
    out["target_path"] = view.target_path;
    out["bytes"] = view.bytes;
    out["total"] = view.total;
    out["progress"] = view.progress;
    out["stage"] = view.stage;
    out["error"] = view.error;
    out["consumed"] = view.consumed;
    out["cancelled"] = view.cancelled;
    return out;
}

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
