#include "core/monitor/reset_sequence.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "core/monitor/monitor_texts.hpp"

namespace tavro {
namespace {

using std::chrono::milliseconds;

void pause(milliseconds span) { std::this_thread::sleep_for(span); }

}  // namespace

Result<ResetMode> parse_reset_mode(std::string_view text) {
    if (text == "run") return ResetMode::Run;
    if (text == "bootloader") return ResetMode::Bootloader;
    return fail(fmt::format(kMonitorBadResetMode, text));
}

Result<void> reset_device(SerialLink& link, ResetMode mode) {
    if (mode == ResetMode::Run) {
        // esptool's hard reset: EN low for 100 ms, IO0 left high.
        TAVRO_TRY_VOID(link.set_dtr(false));
        TAVRO_TRY_VOID(link.set_rts(true));
        pause(milliseconds(100));
        return link.set_rts(false);
    }
    // esptool's classic reset: EN low, then IO0 low while EN is released, IO0 let go 50 ms later.
    TAVRO_TRY_VOID(link.set_dtr(false));
    TAVRO_TRY_VOID(link.set_rts(true));
    pause(milliseconds(100));
    TAVRO_TRY_VOID(link.set_dtr(true));
    TAVRO_TRY_VOID(link.set_rts(false));
    pause(milliseconds(50));
    return link.set_dtr(false);
}

}  // namespace tavro
