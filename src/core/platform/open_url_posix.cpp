#include "core/platform/open_url.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "core/common/detached_jobs.hpp"

extern char** environ;

namespace tavro {

// The desktop's browser settings are xdg-open's; an app window is the Windows build's alone.
Result<void> open_page_file(const fs::path& file, const fs::path&) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Our standard output carries the address alone; xdg-open and browsers talk on theirs.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string argument = file.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return fail("xdg-open: " + std::string(std::strerror(error)));
    // Reaped when it ends, whenever that is (xdg-open may wait for the browser).
    auto reaper = start_detached_thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    (void)reaper;
    return {};
}

}  // namespace tavro
