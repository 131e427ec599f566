#include "cli/headless.hpp"

#include <mutex>
#include <string>

#include "core/app/json_lines.hpp"
#include "core/common/detached_jobs.hpp"

namespace tavro {

int run_headless(App& app, const CommandTable& table, std::istream& in, std::ostream& out) {
    std::mutex output;
    auto write = [&](const std::string& answer) {
        std::lock_guard lock(output);
        out << answer << '\n' << std::flush;
    };
    DetachedJobs jobs;

    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto started = jobs.start([&, line] { write(answer_request_line(app, table, line)); });
        // Without a thread this one request fails; the others go on.
        if (!started) write(refuse_request_line(line, started.error()));
    }
    jobs.wait_idle();
    return 0;
}

}  // namespace tavro
