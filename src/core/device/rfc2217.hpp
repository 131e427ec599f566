#pragma once
// The server side of RFC 2217 (a serial port over telnet), as pyserial's "rfc2217://" client speaks
// it: the telnet options are agreed to, the COM-PORT-OPTION requests (baud rate, data size, parity,
// stop bits, DTR and RTS, purge, modem state) are answered with their values, and data is
// unescaped one way (IAC IAC is one 0xFF) and escaped the other. Bytes in, events and bytes out,
// no socket.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;
}  // namespace telnet

namespace rfc2217 {
// Client requests; the server answers with the same code plus 100.
inline constexpr std::uint8_t kSetBaudrate = 1;
inline constexpr std::uint8_t kSetDatasize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopsize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLinestate = 6;
inline constexpr std::uint8_t kNotifyModemstate = 7;
inline constexpr std::uint8_t kSetLinestateMask = 10;
inline constexpr std::uint8_t kSetModemstateMask = 11;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;
// SET-CONTROL values.
inline constexpr std::uint8_t kRequestFlow = 0;
inline constexpr std::uint8_t kDtrRequest = 7;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsRequest = 10;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;
}  // namespace rfc2217

struct SerialEvent {
    enum class Kind { data, dtr, rts, baud, purge };
    Kind kind = Kind::data;
    std::string bytes;        // data
    bool on = false;          // dtr, rts
    std::uint32_t value = 0;  // baud
};

class Rfc2217Server {
public:
    // What the server offers as the link opens: it will and asks the client to speak
    // COM-PORT-OPTION, binary both ways.
    static std::string greeting();

    // Takes bytes from the client (cut anywhere). Data and line changes come out in `events`,
    // in order; answers to the client's requests are appended to `reply`.
    void receive(std::string_view bytes, std::vector<SerialEvent>& events, std::string& reply);

    // Appends data for the client, every 0xFF doubled.
    static void escape(std::string_view data, std::string& out);

    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }

private:
    void option(std::uint8_t verb, std::uint8_t what, std::string& reply);
    void subnegotiation(std::vector<SerialEvent>& events, std::string& reply);
    void data_byte(char byte, std::vector<SerialEvent>& events);

    enum class State { data, iac, verb, sub, sub_iac };
    State state_ = State::data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    bool dtr_ = false;
    bool rts_ = false;
    std::uint32_t baud_ = 115200;
    // The options already agreed to, by code, so that an answer is never answered again.
    bool we_will_[256] = {};
    bool they_will_[256] = {};
};

}  // namespace tavro
