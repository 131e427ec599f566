// An RFC 2217 client: Telnet with the COM-PORT-OPTION, as pyserial's rfc2217:// speaks it. Data
// travels as Telnet data (0xFF doubled); baud rate and modem lines as sub-negotiations. The
// server's answers (the same command plus 100) and notifications are read and let go: the link
// is in order, so a DTR change reaches the port before the bytes sent after it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/monitor/serial_link.hpp"
#include "core/platform/socket.hpp"

namespace tavro {
namespace {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kNop = 241,
                        kSe = 240;
// A monitor only listens; a Telnet NOP this often tells a server that drops silent clients that
// this one is still there (and reaches no device).
constexpr std::chrono::seconds kKeepAlive{10};
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3, kComPort = 44;
// COM-PORT-OPTION commands (client to server).
constexpr unsigned char kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4, kSetControl = 5;
// SET-CONTROL values.
// The server's answer to SET-CONTROL, and how long a line change waits for it.
constexpr unsigned char kServerSetControl = 105;
constexpr std::chrono::milliseconds kControlAnswerWait{200};
constexpr unsigned char kNoFlowControl = 1, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
constexpr unsigned char kParityNone = 1, kOneStopBit = 1;

std::string sub_negotiation(unsigned char command, std::string_view value) {
    std::string out{char(kIac), char(kSb), char(kComPort), char(command)};
    for (char c : value) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
    }
    out += {char(kIac), char(kSe)};
    return out;
}

std::string one_byte(unsigned char value) { return std::string(1, char(value)); }

class Rfc2217Link final : public SerialLink {
public:
    explicit Rfc2217Link(TcpSocket socket) : socket_(std::move(socket)) {}

    Result<void> begin(std::uint32_t baud) {
        std::string hello{char(kIac),    char(kWill), char(kBinary), char(kIac),  char(kDo),
                          char(kBinary), char(kIac),  char(kWill),   char(kSga),  char(kIac),
                          char(kDo),     char(kSga),  char(kIac),    char(kWill), char(kComPort)};
        const char baud_bytes[4] = {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
        hello += sub_negotiation(kSetBaudrate, std::string_view(baud_bytes, 4));
        hello += sub_negotiation(kSetDatasize, one_byte(8));
        hello += sub_negotiation(kSetParity, one_byte(kParityNone));
        hello += sub_negotiation(kSetStopsize, one_byte(kOneStopBit));
        hello += sub_negotiation(kSetControl, one_byte(kNoFlowControl));
        // Both lines released: the auto-reset circuit holds neither EN nor IO0 low.
        hello += sub_negotiation(kSetControl, one_byte(kDtrOff));
        hello += sub_negotiation(kSetControl, one_byte(kRtsOff));
        sent_will_[kBinary] = sent_will_[kSga] = sent_will_[kComPort] = true;
        sent_do_[kBinary] = sent_do_[kSga] = true;
        return send_raw(hello);
    }

    Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds wait) override {
        if (!pending_.empty()) {
            const std::size_t take = std::min(size, pending_.size());
            std::copy_n(pending_.begin(), take, buffer);
            pending_.erase(0, take);
            return take;
        }
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        if (now - std::chrono::steady_clock::duration(last_sent_.load()) >= kKeepAlive)
            TAVRO_TRY_VOID(send_raw(std::string{char(kIac), char(kNop)}));
        TAVRO_TRY(const bool readable, socket_.wait_readable(wait));
        if (!readable) return std::size_t{0};
        TAVRO_TRY(const std::size_t got, socket_.read(raw_, sizeof raw_));
        if (got == 0) return fail("connection closed");
        std::size_t out = 0;
        std::string replies;
        for (std::size_t i = 0; i < got; ++i) {
            const auto byte = static_cast<unsigned char>(raw_[i]);
            switch (state_) {
                case State::Data:
                    if (byte == kIac) {
                        state_ = State::Iac;
                    } else if (out < size) {
                        buffer[out++] = static_cast<char>(byte);
                    } else {
                        pending_.push_back(static_cast<char>(byte));
                    }
                    break;
                case State::Iac:
                    if (byte == kIac) {
                        if (out < size) buffer[out++] = static_cast<char>(byte);
                        else pending_.push_back(static_cast<char>(byte));
                        state_ = State::Data;
                    } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                        verb_ = byte;
                        state_ = State::Option;
                    } else if (byte == kSb) {
                        state_ = State::Sub;
                        sub_.clear();
                    } else {
                        state_ = State::Data;  // NOP, GA and the like
                    }
                    break;
                case State::Option:
                    replies += answer(verb_, byte);
                    state_ = State::Data;
                    break;
                case State::Sub:
                    state_ = byte == kIac ? State::SubIac : State::Sub;
                    if (byte != kIac && sub_.size() < 2) sub_.push_back(static_cast<char>(byte));
                    break;
                case State::SubIac:
                    state_ = byte == kSe ? State::Data : State::Sub;
                    if (byte == kSe && sub_.size() == 2 && static_cast<unsigned char>(sub_[0]) == kComPort &&
                        static_cast<unsigned char>(sub_[1]) == kServerSetControl) {
                        std::lock_guard guard(ack_mutex_);
                        ++control_acks_;
                        acked_.notify_all();
                    }
                    break;
            }
        }
        if (!replies.empty()) TAVRO_TRY_VOID(send_raw(replies));
        // Bytes past the caller's buffer (only when the buffer is smaller than a socket read).
        if (!pending_.empty() && out < size) {
            const std::size_t take = std::min(size - out, pending_.size());
            std::copy_n(pending_.begin(), take, buffer + out);
            pending_.erase(0, take);
            out += take;
        }
        return out;
    }

    Result<void> write(std::string_view bytes) override {
        std::string escaped;
        escaped.reserve(bytes.size());
        for (char c : bytes) {
            escaped.push_back(c);
            if (static_cast<unsigned char>(c) == kIac) escaped.push_back(c);
        }
        return send_raw(escaped);
    }
    Result<void> set_dtr(bool asserted) override { return set_control(asserted ? kDtrOn : kDtrOff); }
    Result<void> set_rts(bool asserted) override { return set_control(asserted ? kRtsOn : kRtsOff); }
    bool has_control_lines() const override { return true; }
    void shut() override { socket_.shutdown(); }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };

    // Agrees to binary, suppress-go-ahead and the com port option either way and to the server's
    // echo, refuses the rest; each answer at most once (and none to what it asked for itself), so
    // that two agreeing sides never loop.
    std::string answer(unsigned char verb, unsigned char option) {
        const bool both_ways = option == kBinary || option == kSga || option == kComPort;
        if (verb == kDo) {
            if (sent_will_[option]) return {};
            sent_will_[option] = true;
            return {char(kIac), char(both_ways ? kWill : kWont), char(option)};
        }
        if (verb == kWill) {
            if (sent_do_[option]) return {};
            sent_do_[option] = true;
            return {char(kIac), char(both_ways || option == kEcho ? kDo : kDont), char(option)};
        }
        return {};  // WONT and DONT need no answer
    }

    // One line change, then (as pyserial's client does) the server's answer awaited, so that each
    // change reaches the port on its own, in order, before the next is sent: a reset sequence
    // relies on the order and spacing of its steps. The answer is read by the reader's thread; a
    // server that does not answer costs kControlAnswerWait.
    Result<void> set_control(unsigned char value) {
        std::uint64_t before = 0;
        {
            std::lock_guard guard(ack_mutex_);
            before = control_acks_;
        }
        TAVRO_TRY_VOID(send_raw(sub_negotiation(kSetControl, one_byte(value))));
        std::unique_lock lock(ack_mutex_);
        acked_.wait_for(lock, kControlAnswerWait, [&] { return control_acks_ > before; });
        return {};
    }

    Result<void> send_raw(std::string_view bytes) {
        std::lock_guard guard(write_mutex_);
        last_sent_ = std::chrono::steady_clock::now().time_since_epoch().count();
        return socket_.write_all(bytes);
    }

    TcpSocket socket_;
    std::atomic<std::chrono::steady_clock::rep> last_sent_{
        std::chrono::steady_clock::now().time_since_epoch().count()};
    std::mutex write_mutex_;
    std::mutex ack_mutex_;
    std::condition_variable acked_;
    std::uint64_t control_acks_ = 0;  // SET-CONTROL answers from the server so far
    std::string sub_;                 // the first bytes of the sub-negotiation being read
    char raw_[16384];
    std::string pending_;
    State state_ = State::Data;
    unsigned char verb_ = 0;
    bool sent_will_[256] = {};
    bool sent_do_[256] = {};
};

}  // namespace

Result<std::unique_ptr<SerialLink>> open_rfc2217_link(const std::string& host, std::uint16_t port,
                                                      std::uint32_t baud) {
    TAVRO_TRY(TcpSocket socket, TcpSocket::connect(host, port, std::chrono::seconds(5)));
    socket.set_no_delay();
    auto link = std::make_unique<Rfc2217Link>(std::move(socket));
    TAVRO_TRY_VOID(link->begin(baud));
    return std::unique_ptr<SerialLink>(std::move(link));
}

}  // namespace tavro
