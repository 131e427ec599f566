#pragma once
// A virtual ESP32-S3 in download mode, as a flashing tool sees it over a serial link.
//
// The device listens on a loopback TCP port; pyserial (and so esptool) reaches it as
// "socket://127.0.0.1:PORT", raw bytes both ways. It answers the ROM loader's commands, runs
// whatever flasher stub the tool uploads (it only pretends to: it answers as the stub would),
// and keeps a flash of 16 MiB (or the size given) that can live in a file. Over a TCP socket
// the tool cannot toggle DTR/RTS, so the chip is always in download mode: every new connection
// finds it freshly reset into the ROM loader.
//
//     tavro::DeviceConfig config;
//     config.on_event = [](const tavro::DeviceEvent& event) { ... };   // on the device's thread
//     auto device = tavro::VirtualDevice::start(std::move(config));
//     if (!device) ... device.error() ...
//     run("esptool --port " + (*device)->url() + " write-flash 0x0 image.bin");
//     ... an event of kind flash_finished arrives: (*device)->flash_snapshot() is what was flashed
//     (*device)->stop();   // or let it go out of scope
//
// Several clients may be connected (up to max_clients); the chip talks to one at a time: the
// first to send a byte while nobody else is talking to it. Another that sends while it is taken
// is told so by the link closing ("busy"); when every place is taken, a new client pushes out the
// one heard from least recently. The chip's client is dropped when it sends nothing for
// idle_limit or takes no answer for write_limit, so no client can hold the device, nor keep
// stop() waiting.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"
#include "core/device/device_security.hpp"

namespace tavro {

// What happened on the device, in the order it happened.
struct DeviceEvent {
    enum class Kind {
        connected,       // a client opened the link (the chip is reset into the ROM loader)
        chip_detected,   // the client identified the chip (security info or the chip-detect register)
        stub_started,    // the uploaded flasher stub runs (said "OHAI")
        wrote,           // a flash write ended: `size` bytes at `address`, all the client announced
        md5,             // the client asked for the MD5 of [address, address + size): `text` (hex)
        erased,          // [address, address + size) was erased (the whole chip: address 0, the flash size)
        read,            // the client read [address, address + size)
        reset,           // the chip was reset to run its firmware (hard reset or run)
        disconnected,    // the link closed (`text`: why, when not by the client)
        flash_finished,  // a write ended and the chip was reset or the link closed: boot the flash now
        refused,         // a client was turned away as it connected (`text`: why)
        booted,  // the chip booted an app from its flash (`text`: "slot: project version", `address`: slot)
    };
    Kind kind = Kind::connected;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::string text;
};

// One line for a person: "wrote 4096 bytes at 0x00010000".
std::string describe(const DeviceEvent& event);

// Faults injected for tests and demonstrations.
struct DeviceFaults {
    bool no_sync = false;     // never answers anything: the client cannot connect
    bool bad_md5 = false;     // every flash MD5 is wrong, so a write never verifies
    bool wrong_chip = false;  // says it is an ESP32-C3 (chip id and chip-detect register)
    // Closes the link in the middle of a write, once this share (0 to 100) of the size the write
    // announced has been written, as a native USB port does when it re-enumerates.
    std::optional<unsigned> drop_at_percent;
};

// Adds one fault given by name to `faults`: "no-sync", "md5", "wrong-chip" or "drop-at=PERCENT".
Result<void> add_device_fault(std::string_view name, DeviceFaults& faults);

inline constexpr std::uint32_t kDefaultFlashSize = 16u * 1024 * 1024;

struct DeviceConfig {
    // Where to listen. Port 0 takes any free port (url() tells which). The RFC 2217 link listens
    // on the same host, on a port of its own (rfc2217_url()).
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::uint16_t rfc2217_port = 0;
    // The flash: erased (0xFF) unless `flash_file` holds content; every finished write reaches
    // the file at once. A power of two from 1 MiB to 64 MiB, as a real flash chip has.
    std::uint32_t flash_size = kDefaultFlashSize;
    std::filesystem::path flash_file;
    // A flash file shorter than the flash is taken as its start and grown (else refused).
    bool grow_flash_file = false;
    DeviceFaults faults;
    // The security eFuses burnt (none by default).
    DeviceSecurity security;
    // Connections at once, how long the chip's client may stay silent, and how long an answer
    // may wait for the client to take it.
    std::size_t max_clients = 8;
    std::chrono::milliseconds idle_limit{30000};
    std::chrono::milliseconds write_limit{5000};
    // Called on the device's own thread for every event, one at a time. Keep it short; it must not
    // call stop() (it may copy the flash with flash_snapshot()).
    std::function<void(const DeviceEvent&)> on_event;
};

class VirtualDevice {
public:
    // Opens the flash (and its file), binds the port and starts serving on a thread of its own.
    static Result<std::unique_ptr<VirtualDevice>> start(DeviceConfig config);

    ~VirtualDevice();  // stop()
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // "socket://127.0.0.1:PORT" (an IPv6 host in brackets): raw bytes, the chip always in download mode.
    std::string url() const;
    std::uint16_t port() const;
    // "rfc2217://127.0.0.1:PORT": RFC 2217, DTR and RTS reach the chip's EN and GPIO0 and the
    // chip prints its boot log (see virtual_chip.hpp).
    std::string rfc2217_url() const;
    std::uint16_t rfc2217_port() const;

    // A copy of the whole flash as it is now, as stored (ciphertext where it is encrypted).
    std::vector<std::uint8_t> flash_snapshot() const;
    // The flash as the chip's boot reads it: with flash encryption on, its encrypted partitions
    // decrypted; else the same as flash_snapshot().
    std::vector<std::uint8_t> flash_as_booted() const;
    const DeviceSecurity& security() const;
    std::uint32_t flash_size() const;

    // Closes the link and the port, waits for the device's thread and saves the flash file. A
    // client connected at that moment sees the link close. Returns an error only when the flash
    // file could not be written.
    Result<void> stop();

    struct State;

private:
    explicit VirtualDevice(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tavro
