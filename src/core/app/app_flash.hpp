#pragma once
// The flash session as the rest of the application sees it.
#include "core/app/app_state.hpp"

namespace tavro {

// One step of tick and flash_status: puts the session's outcome into the application
// message, unless the message already tells it.
void sync_flash_message(AppState& state);

// Whether the flash station has a device still being written. Takes the station's lock, so the
// caller holds the application lock first (or none).
bool station_running(const AppState& state);

}  // namespace tavro
