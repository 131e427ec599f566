#pragma once
// The record the page paints the simulator from.
#include "core/app/app_state.hpp"
#include "core/common/json.hpp"

namespace tavro {

// Built from the locked state on every call; only the PNG encoding is reused.
Json make_view(AppState& state);

// Puts a freshly loaded firmware into the simulator and redraws the screen.
void switch_firmware(AppState& state, FirmwareInfo firmware);

}  // namespace tavro
