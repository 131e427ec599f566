#pragma once
// The one download progress record, shared by the upgrade session and the
// download thread behind a lock of its own.
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/json_record.hpp"
#include "core/common/poisonable.hpp"

namespace tavro {

// Where the last download is in its life. Idle only before the first start.
enum class DownloadStatus { Idle, Running, Finished, Failed, Cancelled };

// The page's view of the record, keys in this order; "consumed" comes after
// the keys every page knows, so that a reloaded page does not install the same
// download again.
struct DownloadView {
    bool active = false;
    bool running = false;
    bool ok = false;
    bool failed = false;
    std::string name;
    std::string version;
    std::string target_path;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::uint8_t progress = 0;
    std::string stage;
    std::string error;
    bool consumed = false;
    // Ended by upgrade_cancel; neither ok nor failed.
    bool cancelled = false;

    bool operator==(const DownloadView&) const = default;
};

TAVRO_JSON_RECORD(DownloadView, active, running, ok, failed, name, version, target_path, bytes, total, progress,
                  stage, error, consumed, cancelled)

struct DownloadProgress {
    std::string name;
    std::string version;
    std::string stage;
    std::string error;
    std::string target_path;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    DownloadStatus status = DownloadStatus::Idle;
    // The finished download has been handed over (upgrade_consume); cleared by the next start.
    bool consumed = false;
    std::uint8_t progress = 0;
    // The digest the manifest gave, kept to check the file again before it is flashed.
    std::string sha256;
    // Set by upgrade_cancel; the download thread ends at its next look.
    bool cancel_requested = false;

    DownloadView view() const;
};

using SharedProgress = std::shared_ptr<Poisonable<DownloadProgress>>;

inline SharedProgress make_shared_progress() { return std::make_shared<Poisonable<DownloadProgress>>(); }

}  // namespace tavro
