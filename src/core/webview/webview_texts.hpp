#pragma once
// What the window asks before it closes during a real flash.

namespace tavro {

// Closing the window while a real flash runs: the question and its answers
inline constexpr const char* kQuitDuringRealFlash =
    "真实烧录进行中，现在退出会中断写入，设备可能无法启动。仍要退出吗？";
inline constexpr const char* kKeepFlashing = "继续烧录";  // the default answer
inline constexpr const char* kQuitAnyway = "仍要退出";

}  // namespace tavro
