#include "cli/headless.hpp"

#include <atomic>
#include <mutex>
#include <string>

#include "core/app/app_flash.hpp"
#include "core/app/json_lines.hpp"
#include "core/app/request_lines.hpp"
#include "core/common/detached_jobs.hpp"

namespace tavro {

int run_headless(App& app, const CommandTable& table, std::istream& in, std::ostream& out) {
    std::mutex output;
    std::atomic<bool> output_lost{false};
    auto write = [&](const std::string& answer) {
        std::lock_guard lock(output);
        if (output_lost) return;
        out << answer << '\n' << std::flush;
        if (!out) output_lost = true;
    };
    DetachedJobs jobs;

    while (!output_lost) {
        std::optional<RequestLine> line = read_request_line(in);
        if (!line) break;
        if (line->too_long) {
            write(overlong_request_line(kMaxRequestLine));
            continue;
        }
        if (line->text.find_first_not_of(" \t\r") == std::string::npos) continue;
        jobs.wait_fewer_than(kMaxRunningRequests);
        auto started = jobs.start([&, text = line->text] { write(answer_request_line(app, table, text)); });
        // Without a thread this one request fails; the others go on.
        if (!started) write(refuse_request_line(line->text, started.error()));
    }
    jobs.wait_idle();
    // esptool writes the device until it ends by itself; leaving earlier would close its pipes.
    wait_for_real_flash(app);
    return output_lost ? 1 : 0;
}

}  // namespace tavro
