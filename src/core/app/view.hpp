#pragma once
// The record the page paints the simulator from.
#include <filesystem>
#include <string>

#include "core/app/app.hpp"
#include "core/common/json.hpp"

namespace tavro {

// Built from the locked state on every call; only the PNG encoding is reused.
Json make_view(AppState& state);

// Puts a freshly loaded firmware into the simulator and redraws the screen.
void switch_firmware(AppState& state, FirmwareInfo firmware);

// Loads a firmware file into the simulator with `message` and answers the view. Reading and
// analysing a large file takes a while: it happens before the state is locked, so the page's ticks
// go on meanwhile; the lock is held only to install the result.
Result<Json> load_and_switch(App& app, const std::filesystem::path& path, const std::string& message);

}  // namespace tavro
