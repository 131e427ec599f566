/*
 * Assembles the command table by letting each subsystem add its own; a name added twice throws.
 */
#include "core/app/commands.hpp"

namespace tavro {

CommandTable make_command_table() {
    CommandTable table;
    add_sim_commands(table);
    add_firmware_commands(table);
    add_flash_commands(table);
    add_station_commands(table);
    add_upgrade_commands(table);
    add_monitor_commands(table);
    return table;
}

}  // namespace tavro
