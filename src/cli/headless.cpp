#include "cli/headless.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/app/json_lines.hpp"

namespace tavro {

int run_headless(App& app, const CommandTable& table, std::istream& in, std::ostream& out) {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;

    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        std::thread([&, line] {
            std::string answer = answer_request_line(app, table, line);
            std::lock_guard lock(mutex);
            out << answer << '\n' << std::flush;
            if (--running == 0) idle.notify_all();
        }).detach();
    }
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return running == 0; });
    return 0;
}

}  // namespace tavro
