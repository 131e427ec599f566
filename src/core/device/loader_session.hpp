#pragma once
// One connection's conversation with the virtual ESP32-S3: the ROM loader, then the flasher stub
// once the client has uploaded and started one. Bytes in, bytes out, no sockets: the device's
// thread, the unit tests and the fuzz target drive it alike.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/device/device_security.hpp"
#include "core/device/slip.hpp"
#include "core/device/virtual_device.hpp"
#include "core/device/virtual_flash.hpp"

namespace tavro {

// The longest frame taken: a data block of up to 64 KiB with its headers.
inline constexpr std::size_t kMaxFrameSize = 0x10000 + 64;
inline constexpr std::uint32_t kMaxBlockSize = 0x10000;

class LoaderSession {
public:
    using Emit = std::function<void(const DeviceEvent&)>;

    // Starts in the ROM loader, freshly reset. `flash` outlives the session.
    LoaderSession(VirtualFlash& flash, DeviceFaults faults, Emit emit, DeviceSecurity security = {});
    ~LoaderSession();
    LoaderSession(const LoaderSession&) = delete;
    LoaderSession& operator=(const LoaderSession&) = delete;

    enum class Link { keep, close };

    // Takes bytes from the link and appends the answer bytes to `out`. `close` means the device
    // drops the link now (an injected fault); whatever is in `out` is still to be sent first.
    Link receive(std::string_view bytes, std::string& out);

    // The link has closed: signals a finished write that no reset signalled yet.
    void end();

    bool stub_running() const { return stub_running_; }

private:
    struct Request;
    struct WriteState;
    struct ReadState;
    struct Command;
    using Handler = Link (LoaderSession::*)(const Request& request, std::string& out);

    // The command with this code, as the ROM and the stub know it; null for an unknown one.
    static const Command* find_command(std::uint8_t op);
    Link handle(std::string_view frame, std::string& out);
    Link dispatch(const Request& request, std::string& out);

    // Answers: the value, data and the status bytes as the ROM or the stub sends them.
    void answer(std::uint8_t op, std::uint32_t value, std::string_view data, std::string& out);
    void answer_error(std::uint8_t op, std::uint8_t rom_code, std::uint8_t stub_code, std::string& out);
    // Secure Download Mode's answer to a command it does not take.
    void answer_refused(std::string& out);
    // Writes `bytes` at `offset`, encrypted first when the write asked for it.
    Result<void> store(std::uint32_t offset, std::span<std::uint8_t> bytes);

    // The commands' handlers: each gets a request of a size its command takes, from a loader
    // that knows the command.
    Link sync(const Request& request, std::string& out);
    Link acknowledge(const Request& request, std::string& out);
    Link read_register(const Request& request, std::string& out);
    Link write_register(const Request& request, std::string& out);
    Link security_info(const Request& request, std::string& out);
    Link mem_data(const Request& request, std::string& out);
    Link mem_end(const Request& request, std::string& out);
    Link begin_write(const Request& request, std::string& out);
    Link write_block(const Request& request, std::string& out);
    Link end_write(const Request& request, std::string& out);
    Link spi_flash_md5(const Request& request, std::string& out);
    Link read_flash_slow(const Request& request, std::string& out);
    Link erase_flash(const Request& request, std::string& out);
    Link erase_region(const Request& request, std::string& out);
    Link read_flash(const Request& request, std::string& out);
    Link run_user_code(const Request& request, std::string& out);

    void read_flash_ack(std::string_view frame, std::string& out);
    void send_read_packets(std::string& out);
    void start_stub(std::string& out);
    // True when READ_FLASH_SLOW would call into uploaded code (see kRomSpiflashReadPointer).
    bool read_hook_set() const;

    std::uint32_t register_value(std::uint32_t address) const;
    void chip_detected();
    void reset_chip();
    void finish_write();

    VirtualFlash& flash_;
    DeviceFaults faults_;
    Emit emit_;
    DeviceSecurity security_;
    SlipDecoder decoder_{kMaxFrameSize};
    bool stub_running_ = false;
    bool code_uploaded_ = false;
    bool chip_reported_ = false;
    bool write_unsignalled_ = false;
    bool reset_pending_ = false;
    std::unordered_map<std::uint32_t, std::uint32_t> registers_;
    std::unique_ptr<WriteState> write_;
    std::unique_ptr<ReadState> read_;
    std::string scratch_;
    std::vector<std::uint8_t> inflate_buffer_;
};

}  // namespace tavro
