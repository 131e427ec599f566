#pragma once
// The virtual TAVRO the program can run for its user (--virtual-device, or TAVRO_VIRTUAL_DEVICE=1):
// a loopback port that real esptool flashes as it would a device on a serial port. When a flash to
// it ends, the simulator boots what the flash now holds, as a load would.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/app/app.hpp"
#include "core/common/result.hpp"
#include "core/flash/serial_ports.hpp"

namespace tavro {

inline constexpr const char* kVirtualDeviceVariable = "TAVRO_VIRTUAL_DEVICE";
// The security eFuses the program's own device starts with: "secure-boot,flash-encryption,
// secure-download" or any of them (the flags of `tavro-sim device`).
inline constexpr const char* kVirtualDeviceSecurityVariable = "TAVRO_VIRTUAL_DEVICE_SECURITY";

// The flag given, or TAVRO_VIRTUAL_DEVICE=1 in the environment.
bool virtual_device_wanted(bool flag);

// Starts app's device on a free loopback port; it runs until app ends.
Result<void> start_virtual_device(App& app);

// The port list entry of app's device, after the machine's own; nothing without a device.
std::optional<SerialPortView> virtual_device_port(const App& app);

// Boots the flash's merged image (bootloader, partition table, the app the table names) into the
// simulator, the message saying the virtual device restarted with it; when nothing on it boots,
// the message says why and the simulator keeps what it shows.
void boot_virtual_flash(App& app, std::span<const std::uint8_t> flash);

}  // namespace tavro
