#pragma once
// The virtual ESP32-S3 behind a serial link whose DTR and RTS reach it (RFC 2217): EN and GPIO0
// wired as the usual auto-reset circuit of a development board, the boot from flash with its
// boot log, and the ROM loader (a LoaderSession) when GPIO0 was low as the chip left reset.
//
//   RTS asserted, DTR not:  EN low, the chip is held in reset
//   DTR asserted, RTS not:  GPIO0 low (download mode at the next reset)
//   both or neither:        EN and GPIO0 high
//
// With both lines asserted as EN rises (esptool's reset passes through that state, where a real
// board's EN capacitor is still charging), GPIO0 is sampled at the next line change (or after
// kStrapWindow): so esptool's classic reset enters download mode and its hard reset (RTS alone)
// boots the flash.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/boot_log.hpp"
#include "core/device/loader_session.hpp"

namespace tavro {

class VirtualChip {
public:
    using Clock = std::chrono::steady_clock;
    // The flash as the chip's boot reads it (decrypted where flash encryption is on).
    using BootView = std::function<std::vector<std::uint8_t>()>;

    static constexpr std::chrono::milliseconds kStrapWindow{100};

    VirtualChip(VirtualFlash& flash, DeviceFaults faults, DeviceSecurity security, LoaderSession::Emit emit,
                BootView boot_view);
    ~VirtualChip();

    // The board is plugged in: the chip powers up and boots from the flash.
    void power_on(Clock::time_point now);

    // The link's DTR and RTS as the client set them.
    void set_lines(bool dtr, bool rts, Clock::time_point now);

    // Bytes from the client on the chip's UART: the ROM loader takes them in download mode, a
    // running app or a chip in reset hears nothing. Answers are appended to `out`.
    LoaderSession::Link receive(std::string_view bytes, std::string& out);

    // Appends what the chip prints by `now` to `out`; returns when it prints next (nothing
    // scheduled: nullopt).
    std::optional<Clock::time_point> pump(Clock::time_point now, std::string& out);

    bool in_loader() const { return loader_ != nullptr; }

    // The link closed: a write the loader took and no reset signalled ends now.
    void end();

private:
    void hold();
    void release(bool download, Clock::time_point now);
    // `told`: the reset is reported as an event (a boot loop's own resets are not).
    void boot(boot_log_format::ResetCause cause, Clock::time_point now, bool told);
    void queue(const std::vector<BootLine>& lines, Clock::time_point start);

    VirtualFlash& flash_;
    DeviceFaults faults_;
    DeviceSecurity security_;
    LoaderSession::Emit emit_;
    BootView boot_view_;
    std::unique_ptr<LoaderSession> loader_;
    bool held_ = false;
    bool dtr_ = false;
    bool rts_ = false;
    std::optional<Clock::time_point> strap_deadline_;
    struct Pending {
        Clock::time_point due;
        std::string text;
    };
    std::deque<Pending> output_;
    // A boot that went nowhere starts over at this time with this cause.
    std::optional<std::pair<Clock::time_point, boot_log_format::ResetCause>> restart_;
};

}  // namespace tavro
