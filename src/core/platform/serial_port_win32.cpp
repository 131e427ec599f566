/*
 * Drives a Windows COM port through a synchronous Win32 handle and lists the ports named in the
 * registry. Opening a port, like each later change of baud rate, goes through configure, which
 * rewrites the whole line setup including DTR and RTS. For that reason the object remembers the
 * DTR level beside the handle: set_dtr records it, while set_baud and set_rts send it again. A
 * null handle means closed, and moving a port hands the handle over so that one object closes it.
 */
#include "core/platform/serial_port.hpp"

#include <algorithm>
#include <utility>

#include "core/platform/windows_text.hpp"

namespace tavro {
namespace {

Result<void> last_failure() { return fail(windows_error_text(GetLastError())); }

// Reads the driver's current settings first, so that fields not named here keep their values. RTS
// comes out released whatever set_rts last did; DTR takes the level passed in.
Result<void> configure(HANDLE handle, std::uint32_t baud, bool dtr) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) return last_failure();
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    // If this were TRUE, a line error such as a framing error would stop all reads and writes
    // until ClearCommError was called.
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(handle, &dcb)) return last_failure();
    return {};
}

}  // namespace

SerialPort::~SerialPort() { close(); }

SerialPort::SerialPort(SerialPort&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), dtr_(other.dtr_) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    // Without this check a self-move would close the port's own handle.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        dtr_ = other.dtr_;
    }
    return *this;
}

Result<SerialPort> SerialPort::open(const std::string& name, std::uint32_t baud) {
    // COM10 and above only open through the device namespace; the short names work there too.
    const std::string device = name.starts_with("\\\\.\\") ? name : "\\\\.\\" + name;
    // Share mode 0 makes the open exclusive: it fails while another handle to the port exists.
    HANDLE handle = CreateFileW(to_wide(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(name + ": " + windows_error_text(GetLastError()));
    SerialPort port;
    // Owned from here on, so the failure return below closes the handle through the destructor.
    port.handle_ = handle;
    if (auto configured = configure(handle, baud, false); !configured)
        return fail(name + ": " + configured.error());
    EscapeCommFunction(handle, CLRRTS);
    return port;
}

Result<std::size_t> SerialPort::read(char* buffer, std::size_t size, std::chrono::milliseconds wait) {
    // Returns as soon as a byte is there, or after `wait` with none.
    COMMTIMEOUTS timeouts{};
    // MAXDWORD in both fields with a constant above zero is the special Win32 mode that returns
    // waiting bytes at once and otherwise waits for the first one. The constant is therefore at
    // least 1: a `wait` of 0 becomes 1 ms.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(std::max<long long>(1, wait.count()));
    // SetCommTimeouts replaces all five values, and a zero here would let a write wait without
    // limit.
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!SetCommTimeouts(static_cast<HANDLE>(handle_), &timeouts)) return fail(windows_error_text(GetLastError()));
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(size), &got, nullptr))
        return fail(windows_error_text(GetLastError()));
    return static_cast<std::size_t>(got);
}

Result<void> SerialPort::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr))
            return last_failure();
        // A write that times out still succeeds, with a short count; no progress at all counts as
        // the time-out, while a partial write goes round again with the rest.
        if (written == 0) return fail(windows_error_text(ERROR_TIMEOUT));
        bytes.remove_prefix(written);
    }
    return {};
}

Result<void> SerialPort::set_baud(std::uint32_t baud) {
    return configure(static_cast<HANDLE>(handle_), baud, dtr_);
}

Result<void> SerialPort::set_dtr(bool asserted) {
    if (!EscapeCommFunction(static_cast<HANDLE>(handle_), asserted ? SETDTR : CLRDTR)) return last_failure();
    // Recorded only once the driver has accepted the change, so a failed call leaves the old level
    // to be repeated.
    dtr_ = asserted;
    return {};
}

Result<void> SerialPort::set_rts(bool asserted) {
    if (!EscapeCommFunction(static_cast<HANDLE>(handle_), asserted ? SETRTS : CLRRTS)) return last_failure();
    // usbser.sys passes a change of RTS on to the device only with the next change of DTR.
    if (!EscapeCommFunction(static_cast<HANDLE>(handle_), dtr_ ? SETDTR : CLRDTR)) return last_failure();
    return {};
}

void SerialPort::close() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

bool SerialPort::is_open() const { return handle_ != nullptr; }

// The COM ports the system's device map lists; the USB serial number is not looked up here, so a
// re-enumerated port is found again by its name.
std::vector<SerialPortInfo> list_serial_ports_natively() {
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t value_name[256];
        // Both sizes are set anew in each round because RegEnumValueW overwrites them with the
        // lengths it found.
        DWORD name_length = 256;
        wchar_t data[256];
        DWORD data_size = sizeof data;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, value_name, &name_length, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &data_size);
        if (status != ERROR_SUCCESS) break;
        if (type != REG_SZ || data_size < sizeof(wchar_t)) continue;
        // The size is in bytes and may include the terminator: "COM3" stored with one is 10 bytes,
        // so 5 characters, and the loop below trims it to 4.
        std::wstring port(data, data_size / sizeof(wchar_t));
        while (!port.empty() && port.back() == L'\0') port.pop_back();
        ports.push_back({from_wide(port), ""});
    }
    RegCloseKey(key);
    return ports;
}

}  // namespace tavro
