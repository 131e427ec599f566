// Arbitrary bytes from a client of the virtual device: the packet reader and every command
// handler of the ROM loader and the flasher stub, cut into pieces anywhere.
//
// Byte 0 picks the faults, byte 1 the size of the pieces the rest arrives in and (its low three
// bits) the security eFuses. The same bytes then go through the RFC 2217 server's reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/loader_session.hpp"
#include "core/device/rfc2217.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    tavro::DeviceFaults faults;
    faults.bad_md5 = data[0] & 1;
    faults.wrong_chip = data[0] & 2;
    if (data[0] & 4) faults.drop_at_percent = (data[0] >> 3) % 101;
    const std::size_t piece = 1 + std::size_t(data[1]) * 37;
    tavro::DeviceSecurity security;
    security.secure_boot = data[1] & 1;
    security.flash_encryption = data[1] & 2;
    security.secure_download = data[1] & 4;
    static auto flash = std::move(*tavro::VirtualFlash::open(1u << 20));
    // The flash carries over from input to input, as it does from client to client.
    tavro::LoaderSession session(
        *flash, faults,
        [](const tavro::DeviceEvent& event) {
            if (tavro::describe(event).empty()) std::abort();
        },
        security);
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string out;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        if (session.receive(stream.substr(at, piece), out) == tavro::LoaderSession::Link::close) break;
    }
    session.end();
    // Whatever the device says is well-formed SLIP, every frame of it.
    tavro::SlipDecoder decoder(tavro::kMaxFrameSize);
    decoder.feed(out, [](std::string_view) {});
    if (decoder.dropped() != 0) std::abort();

    // The same bytes as a telnet stream: whatever comes in, the data out is what went in minus
    // the protocol, never more bytes than came.
    tavro::Rfc2217Server telnet;
    std::vector<tavro::SerialEvent> events;
    std::string reply;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        telnet.receive(stream.substr(at, piece), events, reply);
    std::size_t data_bytes = 0;
    for (const auto& event : events) data_bytes += event.bytes.size();
    if (data_bytes > stream.size()) std::abort();
    return 0;
}
