/*
 * Turns a telnet byte stream into serial events and reply bytes, and wraps outgoing data for the
 * same link. receive() is a state machine whose state_, verb_ and sub_ outlive the call, so a
 * command split over two reads resumes where it stopped. Plain bytes go into data events, a
 * complete option command goes to option(), and a complete subnegotiation goes to
 * subnegotiation(), which may add an event, an answer or both. Events are appended in stream
 * order, so a line change keeps its place between the data before and after it.
 */
#include "core/device/rfc2217.hpp"

namespace tavro {
namespace {

// The longest subnegotiation taken; anything longer is no request of RFC 2217 and is dropped.
constexpr std::size_t kMaxSubnegotiation = 64;

void put_command(std::string& out, std::uint8_t verb, std::uint8_t what) {
    out.push_back(static_cast<char>(telnet::kIac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(what));
}

void put_answer(std::string& out, std::uint8_t code, std::string_view value) {
    out.push_back(static_cast<char>(telnet::kIac));
    out.push_back(static_cast<char>(telnet::kSb));
    out.push_back(static_cast<char>(telnet::kComPortOption));
    out.push_back(static_cast<char>(code + rfc2217::kServerOffset));
    // Only the value is escaped: a 0xFF in it, such as a byte of a baud rate, would otherwise read
    // as the IAC that ends the answer. The framing bytes around it have to stay single.
    Rfc2217Server::escape(value, out);
    out.push_back(static_cast<char>(telnet::kIac));
    out.push_back(static_cast<char>(telnet::kSe));
}

}  // namespace

// Being static, it marks nothing in we_will_, so the client's first DO for an offered option is
// still confirmed once by option().
std::string Rfc2217Server::greeting() {
    std::string out;
    put_command(out, telnet::kWill, telnet::kComPortOption);
    put_command(out, telnet::kWill, telnet::kBinary);
    put_command(out, telnet::kWill, telnet::kSuppressGoAhead);
    put_command(out, telnet::kDo, telnet::kBinary);
    return out;
}

void Rfc2217Server::escape(std::string_view data, std::string& out) {
    out.reserve(out.size() + data.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (static_cast<std::uint8_t>(data[i]) != telnet::kIac) continue;
        // The run copied here includes the 0xFF itself, and the push adds its twin: 41 FF 42 comes
        // out as 41 FF, then FF, then 42.
        out.append(data.data() + start, i + 1 - start);
        out.push_back(static_cast<char>(telnet::kIac));
        start = i + 1;
    }
    out.append(data.data() + start, data.size() - start);
}

void Rfc2217Server::data_byte(char byte, std::vector<SerialEvent>& events) {
    // Joins the last event if that holds data, and otherwise opens a new one. A DTR or baud event
    // in between therefore splits the data in two and keeps the order.
    if (events.empty() || events.back().kind != SerialEvent::Kind::data) events.push_back({});
    events.back().bytes.push_back(byte);
}

void Rfc2217Server::receive(std::string_view bytes, std::vector<SerialEvent>& events, std::string& reply) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        const auto code = static_cast<std::uint8_t>(byte);
        switch (state_) {
            case State::data: {
                // A run of plain data in one go.
                std::size_t end = i;
                while (end < bytes.size() && static_cast<std::uint8_t>(bytes[end]) != telnet::kIac) ++end;
                if (end > i) {
                    if (events.empty() || events.back().kind != SerialEvent::Kind::data) events.push_back({});
                    events.back().bytes.append(bytes.data() + i, end - i);
                    // The loop's ++i then lands on the byte at end, which is an IAC or the end of
                    // the input.
                    i = end - 1;
                } else {
                    state_ = State::iac;
                }
                break;
            }
            case State::iac:
                if (code == telnet::kIac) {
                    // The second 0xFF is data: 41 FF FF 42 gives a single event with the three
                    // bytes 41 FF 42.
                    data_byte(byte, events);
                    state_ = State::data;
                } else if (code == telnet::kSb) {
                    sub_.clear();
                    state_ = State::sub;
                } else if (code >= telnet::kWill && code <= telnet::kDont) {
                    // Kept in a member because the option byte may only arrive with the next call.
                    verb_ = code;
                    state_ = State::verb;
                } else {
                    state_ = State::data;  // a bare command (NOP, go-ahead...): nothing to do
                }
                break;
            case State::verb:
                option(verb_, code, reply);
                state_ = State::data;
                break;
            case State::sub:
                if (code == telnet::kIac) {
                    state_ = State::sub_iac;
                } else if (sub_.size() < kMaxSubnegotiation) {
                    sub_.push_back(byte);
                }
                break;
            case State::sub_iac:
                if (code == telnet::kSe) {
                    subnegotiation(events, reply);
                    state_ = State::data;
                } else {
                    if (sub_.size() < kMaxSubnegotiation) sub_.push_back(byte);  // IAC IAC: one 0xFF
                    state_ = State::sub;
                }
                break;
        }
    }
}

// Every option is welcome; an agreement is confirmed once, never answered again.
void Rfc2217Server::option(std::uint8_t verb, std::uint8_t what, std::string& reply) {
    // A reply goes out only when the stored state changes, which keeps two peers from confirming
    // each other forever. DO 0 sent twice gets one WILL 0, and a WONT for an option never agreed
    // to gets nothing. Any code is a valid index, since what is one byte and the arrays hold 256
    // entries.
    switch (verb) {
        case telnet::kWill:
            if (!they_will_[what]) {
                they_will_[what] = true;
                put_command(reply, telnet::kDo, what);
            }
            break;
        case telnet::kDo:
            if (!we_will_[what]) {
                we_will_[what] = true;
                put_command(reply, telnet::kWill, what);
            }
            break;
        case telnet::kWont:
            if (they_will_[what]) {
                they_will_[what] = false;
                put_command(reply, telnet::kDont, what);
            }
            break;
        case telnet::kDont:
            if (we_will_[what]) {
                we_will_[what] = false;
                put_command(reply, telnet::kWont, what);
            }
            break;
        default: break;
    }
}

void Rfc2217Server::subnegotiation(std::vector<SerialEvent>& events, std::string& reply) {
    // Needs the option code and the request code; the value after them may be empty.
    if (sub_.size() < 2 || static_cast<std::uint8_t>(sub_[0]) != telnet::kComPortOption) return;
    const auto request = static_cast<std::uint8_t>(sub_[1]);
    const std::string_view value = std::string_view(sub_).substr(2);
    switch (request) {
        case rfc2217::kSetBaudrate: {
            // A value of another length is ignored without an answer.
            if (value.size() != 4) return;
            std::uint32_t baud = 0;
            // For example, 00 01 C2 00 becomes 0x0001C200, which is 115200.
            for (char c : value) baud = baud << 8 | static_cast<std::uint8_t>(c);  // network order
            // Zero changes nothing and raises no event, so it works as a query: the answer below
            // carries the rate in force.
            if (baud != 0) {
                baud_ = baud;
                events.push_back({SerialEvent::Kind::baud, {}, false, baud});
            }
            std::string answer;
            // Highest byte first, the reverse of the loop above. shift must be signed, as the loop
            // ends when it reaches -8.
            for (int shift = 24; shift >= 0; shift -= 8)
                answer.push_back(static_cast<char>((baud_ >> shift) & 0xFF));
            put_answer(reply, request, answer);
            return;
        }
        case rfc2217::kSetControl: {
            if (value.size() != 1) return;
            std::uint8_t setting = static_cast<std::uint8_t>(value[0]);
            switch (setting) {
                case rfc2217::kDtrOn:
                case rfc2217::kDtrOff:
                    dtr_ = setting == rfc2217::kDtrOn;
                    // Raised even when the level stays the same.
                    events.push_back({SerialEvent::Kind::dtr, {}, dtr_, 0});
                    break;
                case rfc2217::kRtsOn:
                case rfc2217::kRtsOff:
                    rts_ = setting == rfc2217::kRtsOn;
                    events.push_back({SerialEvent::Kind::rts, {}, rts_, 0});
                    break;
                // A query raises no event; the code is replaced by the one for the current level,
                // so with DTR off 7 is answered with 9.
                case rfc2217::kDtrRequest: setting = dtr_ ? rfc2217::kDtrOn : rfc2217::kDtrOff; break;
                case rfc2217::kRtsRequest: setting = rts_ ? rfc2217::kRtsOn : rfc2217::kRtsOff; break;
                default: break;  // flow control: there is none to set, the value is confirmed
            }
            put_answer(reply, request, std::string(1, static_cast<char>(setting)));
            return;
        }
        case rfc2217::kPurgeData:
            events.push_back({SerialEvent::Kind::purge, {}, false, 0});
            put_answer(reply, request, value);
            return;
        case rfc2217::kNotifyModemstate:
        // The answer is one zero byte, whatever value the client sent.
        case rfc2217::kNotifyLinestate: put_answer(reply, request, std::string(1, '\0')); return;
        case rfc2217::kSetDatasize:
        case rfc2217::kSetParity:
        case rfc2217::kSetStopsize:
        case rfc2217::kSetLinestateMask:
        // Confirmed by echoing the value; nothing is stored and no event is raised.
        case rfc2217::kSetModemstateMask: put_answer(reply, request, value); return;
        default: return;
    }
}

}  // namespace tavro
