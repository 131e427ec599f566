#include "core/app/commands.hpp"

namespace tavro {

// Placeholder until the firmware module lands: an empty list.
void add_firmware_commands(CommandTable& table) {
    table.add({"list_firmware", {}, [](App&, const Args&) -> Result<Json> { return Json::array(); }});
}

}  // namespace tavro
