#pragma once
// What closing the window means while a real flash runs: esptool would lose its pipes mid-write,
// and a half-written bootloader leaves a device that does not start. So the window asks first,
// and its default answer keeps the window (and the flash) running.
#include "core/app/app.hpp"

namespace tavro {

inline constexpr const char* kQuitDuringRealFlash =
    "真实烧录进行中，现在退出会中断写入，设备可能无法启动。仍要退出吗？";
inline constexpr const char* kKeepFlashing = "继续烧录";  // the default answer
inline constexpr const char* kQuitAnyway = "仍要退出";

enum class CloseRequest {
    Close,  // nothing to lose
    Ask,    // a real flash runs: ask with kQuitDuringRealFlash
};

CloseRequest window_close_request(App& app);

// The user chose to quit during a real flash: esptool is ended and reaped before the window goes,
// never left writing with nobody reading its output.
void quit_during_real_flash(App& app);

}  // namespace tavro
