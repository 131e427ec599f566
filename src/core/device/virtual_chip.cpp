/*
 * Models a chip's reset, boot output and loader against times passed in by the caller. set_lines()
 * turns DTR and RTS levels into a held reset, a release or a pending choice of boot mode, and
 * release() then boots from flash or opens a LoaderSession. Boot lines are queued with due times
 * and leave through pump(), which also acts on an expired strap window or a due restart and
 * returns when to call it next.
 */
#include "core/device/virtual_chip.hpp"

namespace tavro {

namespace fmtb = boot_log_format;

VirtualChip::VirtualChip(VirtualFlash& flash, DeviceFaults faults, DeviceSecurity security,
                         LoaderSession::Emit emit, BootView boot_view)
    : flash_(flash),
      faults_(faults),
      security_(security),
      emit_(std::move(emit)),
      boot_view_(std::move(boot_view)) {}

VirtualChip::~VirtualChip() = default;

void VirtualChip::power_on(Clock::time_point now) { boot(fmtb::kPowerOn, now, true); }

void VirtualChip::set_lines(bool dtr, bool rts, Clock::time_point now) {
    dtr_ = dtr;
    rts_ = rts;
    const bool en_low = rts && !dtr;
    if (en_low) {
        strap_deadline_.reset();
        hold();
        return;
    }
    // RTS alone, then both, then DTR alone ends here with download mode; going from both to
    // neither boots the flash.
    if (strap_deadline_) {
        // The line that changed while EN was rising decides GPIO0.
        strap_deadline_.reset();
        release(dtr && !rts, now);
        return;
    }
    // While the chip is out of reset, line changes are only recorded.
    if (!held_) return;
    if (dtr && rts) {
        strap_deadline_ = now + kStrapWindow;
    } else {
        release(false, now);  // neither line: GPIO0 high
    }
}

void VirtualChip::hold() {
    if (held_) return;
    held_ = true;
    // Unprinted lines and a pending restart belong to the run that was cut off; left in place, a
    // chip in reset would go on printing.
    output_.clear();
    restart_.reset();
    if (loader_) {
        loader_->end();
        loader_.reset();
    }
}

void VirtualChip::release(bool download, Clock::time_point now) {
    held_ = false;
    // EN low and back: the chip powers up again.
    if (!download) {
        boot(fmtb::kPowerOn, now, true);
        return;
    }
    queue(boot_into_download(fmtb::kPowerOn), now);
    loader_ = std::make_unique<LoaderSession>(flash_, faults_, emit_, security_);
}

void VirtualChip::boot(fmtb::ResetCause cause, Clock::time_point now, bool told) {
    // Read afresh at each boot, so it starts what the flash holds now.
    const std::vector<std::uint8_t> flash = boot_view_();
    BootRun run = boot_from_flash(flash, cause);
    queue(run.lines, now);
    restart_.reset();
    if (run.restarts) restart_ = {now + std::chrono::milliseconds(run.restart_ms), run.next};
    // A boot loop is told once, at the reset that started it.
    if (told) emit_({DeviceEvent::Kind::reset, 0, 0, {}});
    if (run.app) {
        emit_({DeviceEvent::Kind::booted, run.app->offset, 0,
               run.app->slot + ": " + run.app->project + " " + run.app->version});
    }
}

void VirtualChip::queue(const std::vector<BootLine>& lines, Clock::time_point start) {
    for (const BootLine& line : lines) {
        output_.push_back({start + std::chrono::milliseconds(line.at_ms), line.text + fmtb::kLineEnd});
    }
}

LoaderSession::Link VirtualChip::receive(std::string_view bytes, std::string& out) {
    if (!loader_) return LoaderSession::Link::keep;
    return loader_->receive(bytes, out);
}

std::optional<VirtualChip::Clock::time_point> VirtualChip::pump(Clock::time_point now, std::string& out) {
    if (strap_deadline_ && now >= *strap_deadline_) {
        const auto released = *strap_deadline_;  // the chip left reset then, not when asked
        strap_deadline_.reset();
        release(dtr_ && !rts_, released);
    }
    while (!output_.empty() && output_.front().due <= now) {
        out += output_.front().text;
        output_.pop_front();
    }
    // Waits until the last run's lines are out, so two runs never mix.
    if (output_.empty() && restart_ && restart_->first <= now) {
        const auto cause = restart_->second;
        // Boots at the scheduled time, not at now, so late calls do not stretch a boot loop.
        boot(cause, restart_->first, false);
        // Runs again to print lines already due and catch up on restarts missed meanwhile.
        return pump(now, out);
    }
    std::optional<Clock::time_point> next;
    // The earliest of the next line, the restart and the strap deadline wins.
    if (!output_.empty()) next = output_.front().due;
    if (restart_ && (!next || restart_->first < *next)) next = restart_->first;
    if (strap_deadline_ && (!next || *strap_deadline_ < *next)) next = strap_deadline_;
    return next;
}

void VirtualChip::end() {
    if (loader_) loader_->end();
}

}  // namespace tavro
