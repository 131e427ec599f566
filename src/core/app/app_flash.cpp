#include "core/app/app_flash.hpp"

#include "core/flash/flash_message.hpp"

namespace tavro {

void sync_flash_message(AppState& state) { sync_flash_message(state.flash, state.message); }

}  // namespace tavro
