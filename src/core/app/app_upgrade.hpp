#pragma once
// The upgrade center as the rest of the application sees it.
#include <optional>
#include <string>

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/common/json.hpp"

namespace tavro {

// The "upgrade" key of the View; call with the AppState lock held.
Json upgrade_view(const AppState& state);

// What the message says about the last download: its failure, or that it
// finished and has not been handed over yet. Follows from the record alone.
std::optional<std::string> download_outcome_message(const DownloadProgress& download);

// Before a real flash of `path`: the finished download's file is hashed again from the disk
// (recheck_downloaded_file), so a file changed in the cache since it was checked is never written
// to the device. Takes the AppState lock only to find the record; hashes without it.
// `pinned_sha256`: the digest of the copy that will be written, compared instead.
Result<void> recheck_download(App& app, const std::string& path, const std::string& pinned_sha256 = {});

// One step of tick: puts the download's outcome into the message whenever it
// shows something else.
void sync_download_message(AppState& state);

}  // namespace tavro
