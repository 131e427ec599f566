#include "core/app/app_device.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/app/app_texts.hpp"
#include "core/app/view.hpp"
#include "core/device/boot_log.hpp"
#include "core/firmware/firmware_kind.hpp"
#include "core/firmware/flash_boot.hpp"
#include "core/firmware/loader.hpp"

namespace tavro {
namespace {

Result<FirmwareInfo> boot(std::span<const std::uint8_t> flash) {
    TAVRO_TRY(const FlashBoot booted, flash_boot_image(flash));
    // The name the simulator shows for it: no file holds these bytes.
    return load_bytes("virtual-device-flash.bin", booted.image);
}

}  // namespace

bool virtual_device_wanted(bool flag) {
    const char* value = std::getenv(kVirtualDeviceVariable);
    return flag || (value && std::string_view(value) == "1");
}

Result<void> start_virtual_device(App& app) {
    // The device's thread may report before start() has handed the device over.
    auto started = std::make_shared<std::atomic<VirtualDevice*>>(nullptr);
    DeviceConfig config;
    if (const char* security = std::getenv(kVirtualDeviceSecurityVariable)) {
        auto parsed = parse_device_security(security);
        if (!parsed) return fail(fmt::format(kVirtualDeviceFailed, parsed.error()));
        config.security = *parsed;
    }
    config.on_event = [&app, started](const DeviceEvent& event) {
        if (event.kind != DeviceEvent::Kind::flash_finished) return;
        // On the device's thread, which serves nobody until this returns: the client is done.
        if (VirtualDevice* device = started->load()) boot_virtual_flash(app, device->flash_as_booted());
    };
    auto device = VirtualDevice::start(std::move(config));
    if (!device) return fail(fmt::format(kVirtualDeviceFailed, device.error()));
    started->store(device->get());
    app.virtual_device = std::move(*device);
    return {};
}

std::optional<SerialPortView> virtual_device_port(const App& app) {
    if (!app.virtual_device) return std::nullopt;
    return SerialPortView{app.virtual_device->url(), kVirtualDeviceDesc, true};
}

void boot_virtual_flash(App& app, std::span<const std::uint8_t> flash) {
    // Before the lock: reading takes a while. The app the chip's own boot starts names it.
    Result<FirmwareInfo> loaded = boot(flash);
    const BootRun run = boot_from_flash(flash, boot_log_format::kPowerOn);
    auto state = app.state.lock();
    if (!state) return;
    if (!loaded) {
        (*state)->device_boot = fmt::format(kVirtualDeviceNoFirmware, loaded.error());
    } else {
        const BootedApp named = run.app.value_or(BootedApp{});
        (*state)->device_boot =
            fmt::format(kVirtualDeviceBooted, named.project, named.version, named.slot, kind_label(loaded->kind));
        switch_firmware(**state, std::move(*loaded));
    }
    (*state)->message = *(*state)->device_boot;
}

}  // namespace tavro
