#include "core/app/app_flash.hpp"

#include "core/flash/flash_message.hpp"

namespace tavro {

void sync_flash_message(AppState& state) {
    // The virtual device booted what a successful flash wrote: that is the news to keep showing.
    if (state.device_boot && state.flash.status == FlashStatus::Succeeded) {
        if (state.message != *state.device_boot) state.message = *state.device_boot;
        return;
    }
    sync_flash_message(state.flash, state.message);
}

}  // namespace tavro
