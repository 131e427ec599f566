#pragma once
// The flash session as the rest of the application sees it.
#include "core/app/app_state.hpp"

namespace tavro {

// One step of tick and flash_status: puts the session's outcome into the application
// message, unless the message already tells it. After a success that the virtual device booted,
// its restart message is the outcome.
void sync_flash_message(AppState& state);

}  // namespace tavro
