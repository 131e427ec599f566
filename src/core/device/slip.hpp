#pragma once
// SLIP framing as the ESP serial download protocol uses it: a frame starts and ends with 0xC0;
// inside, 0xC0 is sent as DB DC and 0xDB as DB DD.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavro {

inline constexpr char kSlipEnd = '\xC0';
inline constexpr char kSlipEscape = '\xDB';
inline constexpr char kSlipEscapedEnd = '\xDC';
inline constexpr char kSlipEscapedEscape = '\xDD';

// Appends one frame holding `payload` to `out`.
void slip_encode(std::string_view payload, std::string& out);

// Reassembles frames from a byte stream cut anywhere. Bytes between frames are noise and dropped,
// as are frames longer than the limit or with a broken escape: the stream picks up again at the
// next 0xC0.
class SlipDecoder {
public:
    explicit SlipDecoder(std::size_t max_frame) : max_frame_(max_frame) {}

    // Calls on_frame(std::string_view) for every complete frame in `bytes`, in order. The view
    // is valid during the call only.
    template <class OnFrame>
    void feed(std::string_view bytes, OnFrame&& on_frame);

    // Frames thrown away so far (too long, or a broken escape).
    std::size_t dropped() const { return dropped_; }

    void reset();

private:
    // Consumes one byte; true when it completed a frame in frame_.
    bool take(char byte);

    std::size_t max_frame_;
    std::string frame_;
    bool in_frame_ = false;
    bool escaped_ = false;
    bool broken_ = false;
    std::size_t dropped_ = 0;
};

template <class OnFrame>
void SlipDecoder::feed(std::string_view bytes, OnFrame&& on_frame) {
    for (std::size_t i = 0; i < bytes.size();) {
        // The plain run up to the next special byte is copied in one go.
        if (in_frame_ && !escaped_ && !broken_) {
            std::size_t end = i;
            while (end < bytes.size() && bytes[end] != kSlipEnd && bytes[end] != kSlipEscape) ++end;
            if (end > i) {
                const std::size_t run = end - i;
                if (frame_.size() + run > max_frame_) {
                    broken_ = true;
                } else {
                    frame_.append(bytes.data() + i, run);
                }
                i = end;
                continue;
            }
        }
        if (take(bytes[i++])) {
            on_frame(std::string_view(frame_));
            frame_.clear();
        }
    }
}

}  // namespace tavro
