// termios2 (asm/termbits.h) rather than <termios.h>: it sets any baud rate (74880, 2000000) by
// number, where termios knows only the fixed B-constants. The two headers cannot be mixed.
#include "core/platform/serial_port.hpp"

#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace tavro {
namespace {

Result<void> system_failure() { return fail(std::strerror(errno)); }

Result<void> configure(int fd, std::uint32_t baud) {
    termios2 settings{};
    if (::ioctl(fd, TCGETS2, &settings) != 0) return system_failure();
    // Raw bytes: no echo, no line editing, no translation of CR or NL, no flow control.
    settings.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &settings) != 0) return system_failure();
    return {};
}

Result<void> set_line(int fd, int line, bool asserted) {
    if (fd < 0) return fail(std::strerror(EBADF));
    if (::ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &line) != 0) return system_failure();
    return {};
}

std::string read_first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

SerialPort::~SerialPort() { close(); }

SerialPort::SerialPort(SerialPort&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<SerialPort> SerialPort::open(const std::string& name, std::uint32_t baud) {
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(name + ": " + std::strerror(errno));
    SerialPort port;
    port.fd_ = fd;
    if (!::isatty(fd)) return fail(name + ": " + std::strerror(ENOTTY));
    if (auto configured = configure(fd, baud); !configured) return fail(name + ": " + configured.error());
    // Opening a tty asserts both lines; released, the auto-reset circuit holds neither EN nor IO0.
    // A port without modem lines (a pty) refuses this, which is no fault.
    (void)set_line(fd, TIOCM_DTR, false);
    (void)set_line(fd, TIOCM_RTS, false);
    return port;
}

Result<std::size_t> SerialPort::read(char* buffer, std::size_t size, std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready < 0 && errno == EINTR) return std::size_t{0};
    if (ready < 0) return fail(std::strerror(errno));
    if (ready == 0) return std::size_t{0};
    const ssize_t got = ::read(fd_, buffer, size);
    if (got > 0) return static_cast<std::size_t>(got);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return std::size_t{0};
    // Readable yet nothing to read: the device hung up (unplugged, or the other end of a pty closed).
    if (got == 0) return fail(std::strerror(ENODEV));
    return fail(std::strerror(errno));
}

Result<void> SerialPort::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            pollfd entry{fd_, POLLOUT, 0};
            if (::poll(&entry, 1, 1000) <= 0) return fail(std::strerror(ETIMEDOUT));
            continue;
        }
        if (written < 0) return system_failure();
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> SerialPort::set_baud(std::uint32_t baud) { return configure(fd_, baud); }
Result<void> SerialPort::set_dtr(bool asserted) { return set_line(fd_, TIOCM_DTR, asserted); }
Result<void> SerialPort::set_rts(bool asserted) { return set_line(fd_, TIOCM_RTS, asserted); }

void SerialPort::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SerialPort::is_open() const { return fd_ >= 0; }

// The ttys sysfs ties to a device; a USB adapter's serial number sits in the USB device a few
// folders up from the tty's interface.
std::vector<SerialPortInfo> list_serial_ports_natively() {
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
        const std::filesystem::path device = entry.path() / "device";
        if (!std::filesystem::exists(device, error)) continue;
        const std::string name = entry.path().filename().string();
        // The legacy 8250 ports exist on every PC whether wired or not.
        if (name.starts_with("ttyS")) continue;
        SerialPortInfo info{"/dev/" + name, ""};
        std::filesystem::path up = std::filesystem::canonical(device, error);
        for (int depth = 0; !error && depth < 4 && up.has_parent_path(); ++depth, up = up.parent_path()) {
            if (std::filesystem::exists(up / "idVendor", error)) {
                info.usb_serial = read_first_line(up / "serial");
                break;
            }
        }
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return ports;
}

}  // namespace tavro
