#pragma once
// The flash session as the rest of the application sees it.
#include <chrono>
#include <filesystem>

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"

namespace tavro {

// One step of tick and flash_status: puts the session's outcome into the application
// message, unless the message already tells it. After a success that the virtual device booted,
// its restart message is the outcome.
void sync_flash_message(AppState& state);

// Whether esptool may be writing a device now: a real flash or a device of the flash station was
// started and its esptool has not ended. A poisoned state cannot tell, and answers yes: asking once too often is
// harmless, cutting a flash is not.
bool real_flash_running(App& app);

// Waits until a real flash that runs has ended (esptool exited and its output was read to the
// end), then brings the session up to date; then until every device of a running station has
// ended and been recorded. Returns at once when nothing runs.
void wait_for_real_flash(App& app);

// Ends a running real flash and every running device of the station, as the user chose to give
// them up: each esptool and what it started are killed, and reaped within `limit`, rather than
// left writing with nobody reading what it says.
void abort_real_flash(App& app, std::chrono::milliseconds limit = std::chrono::seconds(2));

// Where backups of what real writes overwrite are kept: <data folder>/backups.
std::filesystem::path backups_root(const App& app);

// Whether the flash station has a device still being written. Takes the station's lock, so the
// caller holds the application lock first (or none).
bool station_running(const AppState& state);

}  // namespace tavro
