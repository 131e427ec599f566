#pragma once
// The flash session as the rest of the application sees it.
#include <chrono>

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"

namespace tavro {

// One step of tick and flash_status: puts the session's outcome into the application
// message, unless the message already tells it.
void sync_flash_message(AppState& state);

// Whether esptool may be writing a device now: a real flash was started and esptool has not
// ended. A poisoned state cannot tell, and answers yes: asking once too often is harmless,
// cutting a flash is not.
bool real_flash_running(App& app);

// Waits until a real flash that runs has ended (esptool exited and its output was read to the
// end), then brings the session up to date. Returns at once when none runs.
void wait_for_real_flash(App& app);

// Ends a running real flash the user chose to give up: esptool and what it started are killed,
// and reaped within `limit`, rather than left writing with nobody reading what it says.
void abort_real_flash(App& app, std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace tavro
