#pragma once
// Each subsystem registers its own commands.
#include "core/app/command_table.hpp"

namespace tavro {

void add_sim_commands(CommandTable& table);
void add_firmware_commands(CommandTable& table);
void add_flash_commands(CommandTable& table);
void add_station_commands(CommandTable& table);
void add_device_commands(CommandTable& table);
void add_upgrade_commands(CommandTable& table);

}  // namespace tavro
