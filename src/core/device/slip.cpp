/*
 * Wraps payloads in SLIP frames and takes frames apart byte by byte, with in_frame_, escaped_ and
 * broken_ carrying a half-read frame from one take() to the next.
 */
#include "core/device/slip.hpp"

namespace tavro {

void slip_encode(std::string_view payload, std::string& out) {
    out.reserve(out.size() + payload.size() + payload.size() / 64 + 2);
    out.push_back(kSlipEnd);
    std::size_t start = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char byte = payload[i];
        if (byte != kSlipEnd && byte != kSlipEscape) continue;
        out.append(payload.data() + start, i - start);
        // The payload C0 41 goes out as C0 DB DC 41 C0.
        out.push_back(kSlipEscape);
        out.push_back(byte == kSlipEnd ? kSlipEscapedEnd : kSlipEscapedEscape);
        start = i + 1;
    }
    out.append(payload.data() + start, payload.size() - start);
    out.push_back(kSlipEnd);
}

void SlipDecoder::reset() {
    // The dropped_ count survives a reset.
    frame_.clear();
    in_frame_ = escaped_ = broken_ = false;
}

bool SlipDecoder::take(char byte) {
    if (byte == kSlipEnd) {
        if (!in_frame_ || (frame_.empty() && !broken_ && !escaped_)) {
            // A start, or the start after an empty frame.
            in_frame_ = true;
            return false;
        }
        // An END straight after an escape byte leaves the escape unfinished, so that frame is
        // dropped too.
        const bool complete = !broken_ && !escaped_;
        if (!complete) {
            ++dropped_;
            frame_.clear();
        }
        // A complete frame stays in frame_ for feed() to hand over and clear.
        in_frame_ = escaped_ = broken_ = false;
        return complete;
    }
    if (!in_frame_ || broken_) return false;
    if (escaped_) {
        escaped_ = false;
        if (byte == kSlipEscapedEnd) {
            byte = kSlipEnd;
        } else if (byte == kSlipEscapedEscape) {
            byte = kSlipEscape;
        } else {
            broken_ = true;
            return false;
        }
    } else if (byte == kSlipEscape) {
        escaped_ = true;
        return false;
    }
    if (frame_.size() >= max_frame_) {
        // The frame stays open until its END, where it is counted once.
        broken_ = true;
        return false;
    }
    frame_.push_back(byte);
    return false;
}

}  // namespace tavro
