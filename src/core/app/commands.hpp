#pragma once
// Each subsystem registers its own commands.
#include "core/app/command_table.hpp"

namespace tavro {

void add_sim_commands(CommandTable& table);
void add_firmware_commands(CommandTable& table);
void add_flash_commands(CommandTable& table);
void add_station_commands(CommandTable& table);
void add_upgrade_commands(CommandTable& table);
void add_monitor_commands(CommandTable& table);

// A flash about to write a port takes it from the serial monitor first: two readers of one port
// would each get part of esptool's answers.
void release_monitor_port(App& app, const std::string& port);

}  // namespace tavro
