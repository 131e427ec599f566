#include "core/app/commands.hpp"
#include "core/firmware/discovery.hpp"

namespace tavro {

void add_firmware_commands(CommandTable& table) {
    // Reads only files, never the state: it takes no lock and may run during a flash.
    table.add({"list_firmware", {}, [](App& app, const Args&) -> Result<Json> {
                   return list_firmware_in(firmware_search_folders(app.folders));
               }});
}

}  // namespace tavro
