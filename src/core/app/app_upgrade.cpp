/*
 * Turns the record of the last download into what the user reads and what a real flash may use.
 * The message is brought in line with the record on each tick. The recheck fetches the shared
 * record under the application lock but hashes the file after releasing it.
 */
#include "core/app/app_upgrade.hpp"

#include <fmt/format.h>

#include "core/app/app_texts.hpp"
#include "core/upgrade/download.hpp"

namespace tavro {

Json upgrade_view(const AppState& state) { return to_json(state.upgrade.view()); }

std::optional<std::string> download_outcome_message(const DownloadProgress& download) {
    if (download.status == DownloadStatus::Failed) return fmt::format(kDownloadFailed, download.error);
    // A handed-over download is the flash's business now.
    if (download.status == DownloadStatus::Finished && !download.consumed)
        return fmt::format(kDownloadFinished, download.name);
    return std::nullopt;
}

Result<void> recheck_download(App& app, const std::string& path, const std::string& pinned_sha256) {
    // Taken under the lock, checked outside it: the file may be large.
    TAVRO_TRY(const SharedProgress progress,
              with_state(app, [](AppState& state) -> Result<SharedProgress> { return state.upgrade.progress; }));
    return recheck_downloaded_file(progress, path, pinned_sha256);
}

void sync_download_message(AppState& state) {
    std::optional<std::string> outcome;
    {
        // The record has its own lock, taken inside the application lock and dropped before the
        // message is written; a poisoned one leaves the message as it is.
        auto record = state.upgrade.progress->lock();
        if (!record) return;
        outcome = download_outcome_message(**record);
    }
    if (outcome && state.message != *outcome) state.message = std::move(*outcome);
}

}  // namespace tavro
