#pragma once
// Proof that a unit boots: after a flash, the port is opened again, the board reset into its
// application (where DTR and RTS exist), and its log read until the application's start line
// ("Calling app_main()" unless another is set) or the time limit. The app description it prints
// on the way ("Project name:", "App version:") is kept.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavro {

inline constexpr const char* kDefaultAppStartLine = "Calling app_main()";

struct BootCheck {
    std::chrono::milliseconds limit{10000};
    std::string start_line = kDefaultAppStartLine;
};

struct BootResult {
    bool booted = false;
    std::string project;  // as printed; empty when it was not
    std::string version;
    std::string error;  // why the port could not be read, when it could not
};

// What an ESP-IDF log line says of the app, when it is one of its description lines
// ("I (45) app_init: Project name:     tavro_word"); used while the lines come in.
void take_app_description(const std::string& line, BootResult& result);

class BootWatch {
public:
    // Starts watching `port` on a thread of its own; `done` runs on that thread once the result is in.
    static std::shared_ptr<BootWatch> start(std::string port, std::uint32_t baud, BootCheck check,
                                            std::function<void()> done);
    ~BootWatch();
    BootWatch(const BootWatch&) = delete;
    BootWatch& operator=(const BootWatch&) = delete;

    std::optional<BootResult> result() const;
    // Ends the watch at once (no boot seen).
    void cancel();

private:
    BootWatch() = default;
    void run(std::string port, std::uint32_t baud, BootCheck check, std::function<void()> done);

    mutable std::mutex mutex_;
    std::optional<BootResult> result_;
    bool cancelled_ = false;
    std::thread thread_;
};

}  // namespace tavro
