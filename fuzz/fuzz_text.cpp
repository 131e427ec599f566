// Arbitrary UTF-8 at arbitrary places on the screen: the frame sits between guard
// bytes inside a larger buffer, and not one of them may change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/screen/frame.hpp"
#include "core/screen/text.hpp"

namespace {

constexpr std::size_t kGuard = 4096;
constexpr std::uint8_t kGuardByte = 0xA5;

// Takes the next sizeof(T) bytes off the front of the input. When fewer are left, the rest of the
// value stays zero, so a short input still yields all the arguments and an empty text.
template <class T>
T take(const std::uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = std::min(size, sizeof value);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The frame is laid straight over the byte buffer, which works only while it has no padding
    // and needs no alignment.
    static_assert(sizeof(tavro::Frame) == tavro::kFrameBytes && alignof(tavro::Frame) == 1);
    alignas(16) static std::uint8_t buffer[kGuard + tavro::kFrameBytes + kGuard];
    // The buffer is static and keeps its bytes from run to run, so guards and frame are filled
    // anew.
    std::memset(buffer, kGuardByte, sizeof buffer);
    std::memset(buffer + kGuard, 0xFF, tavro::kFrameBytes);
    auto& frame = *reinterpret_cast<tavro::Frame*>(buffer + kGuard);

    const auto x = take<std::int32_t>(data, size);
    const auto y = take<std::int32_t>(data, size);
    // Gives -1 to 4, so zero and a negative scale are tried too.
    const auto scale = static_cast<int>(take<std::uint8_t>(data, size) % 6) - 1;
    const auto wrap_y = take<std::uint32_t>(data, size);
    const auto max_chars = take<std::uint16_t>(data, size) % 300u;
    const auto line_height = take<std::uint32_t>(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    tavro::draw_text16(frame, x, y, text, scale);
    // The remainder keeps its sign, -700 giving -188, so this call starts within 511 of the
    // origin.
    tavro::draw_text16(frame, x % 512, y % 512, text, 1);
    (void)tavro::draw_wrapped(frame, text, wrap_y, max_chars, line_height);
    (void)tavro::draw_wrapped(frame, text, wrap_y % 400, max_chars, line_height % 64);
    // The cut at half the bytes may fall inside a UTF-8 character.
    tavro::draw_message(frame, text, text.substr(text.size() / 2));

    for (std::size_t i = 0; i < kGuard; ++i)
        if (buffer[i] != kGuardByte || buffer[kGuard + tavro::kFrameBytes + i] != kGuardByte) std::abort();
    return 0;
}
