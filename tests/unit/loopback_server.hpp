#pragma once
// Test peers on 127.0.0.1: a scripted TCP server that plays one behaviour per
// connection, and a real nginx serving a folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that nginx gets the
// environment of the test.
extern char** environ;

namespace tavro::test_support {

namespace fs = std::filesystem;

// Loops because send may take only part of the bytes. It gives up silently when the peer is gone,
// so a script that must know about that has to call send itself.
inline void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
        // SIGPIPE would end the whole test process.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Reads the request header (up to its blank line).
inline std::string read_request(int fd) {
    // Takes one byte at a time so that nothing behind the blank line is consumed. If the client
    // closes early, what came so far is returned.
    std::string request;
    char byte;
    // The size test comes first because size() - 4 would wrap on a shorter string.
    while (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) {
        if (::recv(fd, &byte, 1, 0) <= 0) break;
        request.push_back(byte);
    }
    return request;
}

// Blocks until the client closes its side (or gives up waiting after `limit`).
inline void wait_for_client_close(int fd, std::chrono::seconds limit = std::chrono::seconds(20)) {
    timeval span{static_cast<time_t>(limit.count()), 0};
    // The timeout applies to each recv, so every byte that arrives starts the wait afresh. When it
    // runs out, recv returns -1 and the loop below ends.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &span, sizeof span);
    char byte;
    while (::recv(fd, &byte, 1, 0) > 0) {
    }
}

// Asks the kernel which port a socket got. That is needed after binding to port 0, where the
// kernel chooses.
inline std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port on 127.0.0.1 that nobody listens on (for a moment at least).
inline std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::uint16_t port = bound_port(fd);
    ::close(fd);
    return port;
}

// One thread serves the connections in turn. A second client waits in the listen queue until the
// script for the first has returned.
class LoopbackServer {
public:
    using Script = std::function<void(int fd)>;

    explicit LoopbackServer(Script script) : script_(std::move(script)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 8) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = bound_port(listen_fd_);
        // Started last, when the socket is listening and the port is known, so clients can connect
        // as soon as the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackServer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        // The shutdown above makes the blocked accept fail, which ends serve(). The join also
        // waits for a running script, so a script that never returns would hang here. The socket
        // is closed only afterwards, when the thread no longer uses its number.
        thread_.join();
        ::close(listen_fd_);
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int connections() const { return connections_.load(); }

private:
    void serve() {
        for (;;) {
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) return;
            ++connections_;
            // The script only borrows the socket. It is closed right after, so returning is how a
            // script ends the connection, and it must not close the socket itself.
            script_(fd);
            ::close(fd);
        }
    }

    Script script_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the server thread counts while the test reads. A connection is counted before
    // its script starts.
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Debian's nginx serving `root` on a free loopback port, as a single foreground
// process whose configuration, pid file and logs live in `work`.
class Nginx {
public:
    Nginx(const fs::path& work, const fs::path& root) {
        // The port must be chosen before nginx starts, because its number goes into the
        // configuration.
        port_ = free_port();
        fs::create_directories(work / "logs");
        fs::path conf = work / "nginx.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before nginx reads it. With "daemon off" and "master_process off" the spawned
        // process is the server itself, which is what makes `pid_` the right one to signal and
        // wait for.
        std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                            << "pid " << (work / "nginx.pid").string() << ";\n"
                            << "error_log " << (work / "logs" / "error.log").string() << ";\n"
                            << "events { worker_connections 64; }\n"
                            << "http {\n  access_log off;\n"
                            << "  client_body_temp_path " << (work / "body").string() << ";\n"
                            << "  proxy_temp_path " << (work / "proxy").string() << ";\n"
                            << "  fastcgi_temp_path " << (work / "fastcgi").string() << ";\n"
                            << "  uwsgi_temp_path " << (work / "uwsgi").string() << ";\n"
                            << "  scgi_temp_path " << (work / "scgi").string() << ";\n"
                            << "  types { application/json json; application/octet-stream bin; }\n"
                            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                            << "    root " << root.string() << ";\n  }\n}\n";
        std::string prefix = work.string() + "/";
        std::string error_log = (work / "logs" / "startup.log").string();
        std::vector<std::string> args = {"/usr/sbin/nginx", "-p", prefix, "-e", error_log, "-c", conf.string()};
        std::vector<char*> argv;
        // These pointers lead into the strings of `args`, so that vector must be complete before
        // this loop and stay alive until the spawn. The list has to end in a null pointer.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start nginx");
        wait_until_listening();
    }

    ~Nginx() {
        ::kill(pid_, SIGTERM);
        // waitpid reaps the child and returns only after it has exited, so nginx no longer uses
        // its folder or port when the destructor is done.
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void wait_until_listening() {
        // Up to 200 tries with 25 ms between them, about 5 seconds. Each try uses a new socket,
        // since one whose connect failed cannot be relied on for another.
        for (int i = 0; i < 200; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        throw std::runtime_error("nginx did not start listening");
    }

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace tavro::test_support
