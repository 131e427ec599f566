// The serial monitor: log lines read apart, backtraces and addresses recognised, and a session
// on a real pty pair (the termios path) and on a TCP link that goes away and comes back.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "core/monitor/backtrace.hpp"
#include "core/monitor/log_line.hpp"
#include "core/monitor/monitor_session.hpp"
#include "core/monitor/serial_link.hpp"
#include "core/platform/socket.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

MonitorOptions monitor_options(std::string port) {
    MonitorOptions options;
    options.port = std::move(port);
    return options;
}

TEST(MonitorLogLine, LevelAndTagOfEspIdfLinesOnly) {
    struct Case {
        const char* text;
        char level;
        const char* tag;
    };
    // Level 0 with an empty tag means that the line is not a log line. The time is either a plain
    // number or a clock with milliseconds, so (12:01:02) is refused. The tag ends at the first
    // colon: "main_task: x: y" gives main_task.
    const Case cases[] = {
        {"I (31) boot: ESP-IDF v5.1.2 2nd stage bootloader", 'I', "boot"},
        {"W (12:01:02.345) wifi: retrying", 'W', "wifi"},
        {"E (100) esp_image: image at 0x10000 has invalid magic byte", 'E', "esp_image"},
        {"D (5) main_task: x: y", 'D', "main_task"},
        {"V (0) t:", 'V', "t"},
        {"ESP-ROM:esp32s3-20210327", 0, ""},
        {"rst:0x1 (POWERON),boot:0x8 (SPI_FAST_FLASH_BOOT)", 0, ""},
        {"I (abc) boot: no", 0, ""},
        {"I (12:01:02) boot: short clock", 0, ""},
        {"X (31) boot: not a level", 0, ""},
        {"I (31) : empty tag", 0, ""},
        {"I (31)boot: no space", 0, ""},
        {"I (31) no colon at all", 0, ""},
    };
    for (const Case& one : cases) {
        const LogFields fields = parse_log_fields(one.text);
        EXPECT_EQ(fields.level, one.level) << one.text;
        EXPECT_EQ(fields.tag, one.tag) << one.text;
    }
    EXPECT_EQ(strip_ansi("\x1b[0;32mI (31) boot: x\x1b[0m"), "I (31) boot: x");
    // Several parameters in one colour code are removed together, and a lone escape character at
    // the end of the line is dropped too.
    EXPECT_EQ(strip_ansi("a\x1b[1;31;40mb\x1b"), "ab");
}

TEST(MonitorBacktrace, AddressesOfABacktraceLine) {
    // Each pair is a code address and a stack pointer; only the first of the two is kept, and the
    // corruption mark after the pairs adds nothing.
    EXPECT_EQ(backtrace_addresses("Backtrace: 0x42008a2e:0x3fc9a1e0 0x4037a3f1:0x3fc9a200 |<-CORRUPTED"),
              (std::vector<std::uint32_t>{0x42008a2e, 0x4037a3f1}));
    EXPECT_EQ(backtrace_addresses("Backtrace:0x40081234:0x3ffb0000"), (std::vector<std::uint32_t>{0x40081234}));
    EXPECT_TRUE(backtrace_addresses("Backtrace: nothing").empty());
    // Pairs of the same shape in an ordinary log line do not count without the "Backtrace:" start.
    EXPECT_TRUE(backtrace_addresses("I (31) boot: 0x42008a2e:0x3fc9a1e0").empty());
    EXPECT_TRUE(
        is_panic_line("Guru Meditation Error: Core  0 panic'ed (LoadProhibited). Exception was unhandled."));
}

TEST(MonitorLink, AddressesOfTheThreeKinds) {
    auto port = parse_link_address("/dev/ttyUSB0");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->kind, LinkKind::SerialPort);
    auto socket = parse_link_address("socket://127.0.0.1:4000");
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->kind, LinkKind::Socket);
    // For the network kinds `port` holds the host and tcp_port the number.
    EXPECT_EQ(socket->port, "127.0.0.1");
    EXPECT_EQ(socket->tcp_port, 4000);
    auto rfc = parse_link_address("rfc2217://[::1]:5000?logging=debug");
    ASSERT_TRUE(rfc);
    EXPECT_EQ(rfc->kind, LinkKind::Rfc2217);
    // The square brackets that keep an IPv6 address apart from its port are removed, and the
    // options after '?' do not disturb the port.
    EXPECT_EQ(rfc->port, "::1");
    EXPECT_EQ(rfc->tcp_port, 5000);
    // A network address needs both a host and a port from 1 to 65535, so 0 and 70000 are refused
    // like a missing part.
    for (const char* bad :
         {"", "socket://", "socket://host", "rfc2217://h:0", "rfc2217://h:70000", "socket://:80"})
        EXPECT_FALSE(parse_link_address(bad)) << bad;
}

// Waits until the session has a line whose text contains `part`; all lines so far.
std::vector<MonitorLine> wait_for_text(MonitorSession& session, const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        // Starts from 0 in each round, so the result holds all lines the session still keeps and
        // not just the new ones.
        MonitorBatch batch = session.lines_after(0, 100000);
        for (const MonitorLine& line : batch.lines) {
            if (line.text.find(part) != std::string::npos) return batch.lines;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // ASSERT macros cannot be used in a function that returns a value. This marks the test
            // as failed but lets the caller go on with the lines so far.
            ADD_FAILURE() << "no line with \"" << part << "\"";
            return batch.lines;
        }
        // The short limit brings the loop back to the deadline check even when the device stays
        // silent.
        session.wait_after(batch.last, 100ms);
    }
}

#ifndef _WIN32
// A pty pair stands in for a USB serial adapter: the session opens the slave through termios.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take only part of the bytes, so the rest is offered again until nothing is
        // left.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        ASSERT_GT(written, 0);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

TEST(MonitorSessionPty, LinesInOrderWithLevelsPartialLineSendAndSave) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    test_support::TempFolder temp;
    MonitorOptions options;
    options.port = name;
    options.save = temp / "saved.log";
    // Small on purpose: the 200 lines sent later must overflow it.
    options.capacity = 50;
    auto session = MonitorSession::start(options);
    ASSERT_TRUE(session) << session.error();
    ::close(slave);  // the session has its own

    write_all(master, "ESP-ROM:esp32s3-20210327\r\n\x1b[0;32mI (31) boot: hello\x1b[0m\r\n");
    // Has a byte that is not valid UTF-8 and ends in a prompt without a line end, the two things a
    // plain line reader would stumble over.
    write_all(master, "\x1b[0;31mE (40) app: bad \xff byte\x1b[0m\r\nprompt> ");
    auto lines = wait_for_text(**session, "prompt> ");
    // The monitor's own lines first: the save file, the port opened.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].kind, LineKind::Event);
    EXPECT_NE(lines[0].text.find("saved.log"), std::string::npos);
    EXPECT_EQ(lines[1].kind, LineKind::Event);
    // Drops the save file's event, so index 0 is now the opened port and the device's lines start
    // at 1.
    lines.erase(lines.begin());
    EXPECT_EQ(lines[1].text, "ESP-ROM:esp32s3-20210327");
    EXPECT_EQ(lines[1].level, 0);
    EXPECT_EQ(lines[2].text, "I (31) boot: hello");
    EXPECT_EQ(lines[2].level, 'I');
    EXPECT_EQ(lines[2].tag, "boot");
    // The bytes ef bf bd are U+FFFD, the replacement character put in place of the invalid byte.
    EXPECT_EQ(lines[3].text, "E (40) app: bad \xef\xbf\xbd byte");
    EXPECT_EQ(lines[3].level, 'E');
    EXPECT_EQ(lines[4].text, "prompt> ");  // no newline came: shown after a moment's quiet
    // Sequence numbers start at 1 and have no gaps; with the first line erased, index 0 carries 2.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].seq, i + 2);

    ASSERT_TRUE((*session)->send("help\r\n"));
    std::string echoed;
    char buffer[64];
    // read may return the 6 bytes of "help\r\n" in pieces.
    while (echoed.size() < 6) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        echoed.append(buffer, static_cast<std::size_t>(got));
    }
    // Shows the raw mode of the port: with line end translation left on, "\n" would arrive as
    // "\r\n", and with echo left on, the device's own output would come back first.
    EXPECT_EQ(echoed, "help\r\n");

    // More lines than the session keeps: a reader that starts late learns how many it missed;
    // the save file has every one.
    std::string many;
    for (int i = 0; i < 200; ++i) many += "line " + std::to_string(i) + "\n";
    write_all(master, many);
    wait_for_text(**session, "line 199");
    MonitorBatch late = (*session)->lines_after(0, 1000);
    EXPECT_EQ(late.lines.size(), 50u);
    // Since numbering starts at 1 without gaps, the last number is also the count of all lines,
    // and what is not kept must be reported as dropped.
    EXPECT_EQ(late.dropped + late.lines.size(), late.last);
    EXPECT_EQ(late.lines.back().text, "line 199");

    (*session)->stop();
    const std::string saved = test_support::read_file(temp / "saved.log");
    // The save file has the cleaned text, without colour codes and with plain "\n" ends.
    EXPECT_NE(saved.find("I (31) boot: hello\nE (40) app: bad"), std::string::npos);
    // These lines are long gone from the 50 kept in memory.
    EXPECT_NE(saved.find("line 0\nline 1\n"), std::string::npos);
    EXPECT_NE(saved.find("line 199\n"), std::string::npos);
    ::close(master);
}

TEST(MonitorSessionPty, AGonePortIsSaidAndAMissingOneRefused) {
    // A port that is missing at the start is an error right away; waiting for a port is only for
    // one that was open before.
    EXPECT_FALSE(MonitorSession::start(monitor_options("/dev/tavro-no-such-port")));
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    auto session = MonitorSession::start(monitor_options(name));
    ASSERT_TRUE(session);
    ::close(slave);
    ::close(master);  // the other end hangs up, as an unplugged adapter
    // The awaited text says that the serial port was disconnected. It comes as a line of the
    // session, so a reader sees the break in its place among the device's lines.
    wait_for_text(**session, "串口已断开");
    EXPECT_EQ((*session)->state(), MonitorState::Waiting);
    // While the link is down, send reports failure.
    EXPECT_FALSE((*session)->send("x"));
}

#endif

TEST(MonitorSessionSocket, ReconnectsWhenTheDeviceComesBack) {
    // Port 0 lets the system pick a free one, which the address below then asks for.
    auto listener = TcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const std::string url = "socket://127.0.0.1:" + std::to_string(listener->port());
    auto session = MonitorSession::start(monitor_options(url));
    ASSERT_TRUE(session) << session.error();
    {
        auto client = listener->accept(5s);
        // Two checks: the call itself worked, and a connection came within the time.
        ASSERT_TRUE(client && *client);
        ASSERT_TRUE((*client)->write_all("before\r\n"));
        // Waits inside the scope, so that the line has arrived before the connection is closed.
        wait_for_text(**session, "before");
    }  // the connection closes: the device went away
    wait_for_text(**session, "串口已断开");
    // The listener stayed open, so the session's own new attempt ends here; the test does nothing
    // to start it.
    auto again = listener->accept(10s);
    ASSERT_TRUE(again && *again);
    ASSERT_TRUE((*again)->write_all("after\r\n"));
    auto lines = wait_for_text(**session, "after");
    std::vector<std::string> texts;
    for (const MonitorLine& line : lines) texts.push_back(line.text);
    // Guards the indexes below. The expected order is the opening event, "before", the disconnect,
    // the reconnect and "after".
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[1], "before");
    EXPECT_NE(texts[2].find("串口已断开"), std::string::npos);
    EXPECT_NE(texts[3].find("已重新连接"), std::string::npos);
    EXPECT_EQ(texts.back(), "after");
    EXPECT_EQ((*session)->state(), MonitorState::Connected);
}

}  // namespace
}  // namespace tavro
