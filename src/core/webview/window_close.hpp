#pragma once
// What closing the window means while a real flash runs: esptool would lose its pipes mid-write,
// and a half-written bootloader leaves a device that does not start. So the window asks first,
// and its default answer keeps the window (and the flash) running.
#include "core/app/app.hpp"

namespace tavro {

enum class CloseRequest {
    Close,  // nothing to lose
    Ask,    // a real flash runs: ask with kQuitDuringRealFlash
};

CloseRequest window_close_request(App& app);

// The user chose to quit during a real flash: esptool is ended and reaped before the window goes,
// never left writing with nobody reading its output.
void quit_during_real_flash(App& app);

}  // namespace tavro
