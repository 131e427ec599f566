#pragma once
// A serial port through the system's own API: termios on Linux (serial_port_posix.cpp), a Win32 COM
// handle on Windows (serial_port_win32.cpp). 8 data bits, no parity, one stop bit, no flow control.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.hpp"

namespace tavro {

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port ("/dev/ttyUSB0", "COM3") at `baud`, DTR and RTS left released so that opening
    // resets no board.
    static Result<SerialPort> open(const std::string& name, std::uint32_t baud);

    // What arrived, waiting at most `wait` for the first byte; 0 bytes when nothing came. Fails
    // when the port went away (unplugged, re-enumerated).
    Result<std::size_t> read(char* buffer, std::size_t size, std::chrono::milliseconds wait);
    Result<void> write_all(std::string_view bytes);
    Result<void> set_baud(std::uint32_t baud);
    // true asserts the line (on the usual auto-reset circuit: RTS pulls EN low, DTR pulls IO0 low).
    Result<void> set_dtr(bool asserted);
    Result<void> set_rts(bool asserted);

    void close();
    bool is_open() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;  // HANDLE; INVALID_HANDLE_VALUE never kept
    bool dtr_ = false;
#else
    int fd_ = -1;
#endif
};

// A serial port the system lists now, with the USB serial number of the adapter behind it (empty
// when it has none or is no USB device).
struct SerialPortInfo {
    std::string name;
    std::string usb_serial;
};

std::vector<SerialPortInfo> list_serial_ports_natively();

}  // namespace tavro
