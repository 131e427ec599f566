#include "core/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/platform/private_folder.hpp"

extern char** environ;

namespace tavro {
namespace {

std::string system_error_text(int code) { return std::strerror(code); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The file actions and attributes of one spawn, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actions_ready = false;
    bool attributes_ready = false;

    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

long ReadPipe::read(char* buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    for (;;) {
        ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

long ReadPipe::read_within(char* buffer, std::size_t size, std::chrono::milliseconds limit) {
    if (fd_ < 0) return -1;
    for (;;) {
        pollfd pfd{fd_, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(limit.count()));
        if (ready == 0) return kReadQuiet;
        if (ready > 0) return read(buffer, size);
        if (errno != EINTR) return -1;
    }
}

void ReadPipe::close() { close_fd(fd_); }

namespace {

// Our environment with the extra variables put in place of any of the same name.
std::vector<std::string> child_environment(const ExtraEnvironment& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra) replaced = replaced || name == key;
        if (!replaced) out.emplace_back(text);
    }
    for (const auto& [key, value] : extra) out.push_back(key + "=" + value);
    return out;
}

// The program as spawn_piped runs it: a name with a '/' as it is, any other looked up in the
// folders of PATH as execvp does; made absolute against our working folder, so that it names the
// same file from the child's.
std::optional<std::string> find_program(const std::string& program) {
    const auto runnable = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    const auto absolute = [](const std::string& path) -> std::string {
        if (!path.empty() && path.front() == '/') return path;
        std::error_code error;
        std::filesystem::path full = std::filesystem::absolute(path, error);
        return error ? path : full.string();
    };
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (runnable(program)) return absolute(program);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    const std::string_view folders = path ? path : "";
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string_view::npos) end = folders.size();
        // An empty entry means the working folder, as for execvp.
        const std::string folder(start == end ? std::string_view(".") : folders.substr(start, end - start));
        if (runnable(folder + "/" + program)) return absolute(folder + "/" + program);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

bool program_on_path(const std::string& program) { return find_program(program).has_value(); }

Result<PipedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args, ChildInput input,
                               const ExtraEnvironment& extra, ChildFolder folder) {
    const std::optional<std::string> executable = find_program(program);
    if (!executable) return fail(system_error_text(ENOENT));
    std::string private_folder;
    if (folder == ChildFolder::Private) {
        TAVRO_TRY(auto made, make_private_folder("tavro-sim"));
        private_folder = made.string();
    }
    // Removed again on every path that starts no child.
    struct FolderGuard {
        std::string& path;
        ~FolderGuard() {
            if (!path.empty()) ::rmdir(path.c_str());
        }
    } folder_guard{private_folder};

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    if (pipe2(err, O_CLOEXEC) != 0) {
        int code = errno;
        close_fd(out[0]);
        close_fd(out[1]);
        return fail(system_error_text(code));
    }
    auto close_all = [&] {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    };

    SpawnSetup setup;
    int code = posix_spawn_file_actions_init(&setup.actions);
    setup.actions_ready = code == 0;
    if (code == 0 && input == ChildInput::Nothing)
        code = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copies, so only 1 and 2 reach the child.
    if (code == 0) code = posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
    if (code == 0) code = posix_spawn_file_actions_adddup2(&setup.actions, err[1], 2);
    if (code == 0 && !private_folder.empty())
        code = posix_spawn_file_actions_addchdir_np(&setup.actions, private_folder.c_str());
    if (code == 0) {
        code = posix_spawnattr_init(&setup.attributes);
        setup.attributes_ready = code == 0;
    }
    if (code == 0) code = posix_spawnattr_setpgroup(&setup.attributes, 0);
    // We ignore SIGPIPE (prepare_standard_streams); the child gets the default back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (code == 0) code = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    if (code == 0)
        code = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    if (code != 0) {
        close_all();
        return fail(system_error_text(code));
    }

    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    // The path it was found at: Python finds its own installation (a venv) from it, and a name
    // alone would be looked up again from the child's folder.
    argv_text.push_back(*executable);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text = child_environment(extra);
    std::vector<char*> envp;
    for (std::string& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    code = posix_spawn(&pid, executable->c_str(), &setup.actions, &setup.attributes, argv.data(),
                       extra.empty() ? environ : envp.data());
    close_fd(out[1]);
    close_fd(err[1]);
    if (code != 0) {
        close_all();
        return fail(system_error_text(code));
    }

    PipedChild child;
    child.process.pid = pid;
    child.process.folder = std::exchange(private_folder, std::string());
    child.out = ReadPipe(std::exchange(out[0], -1));
    child.err = ReadPipe(std::exchange(err[0], -1));
    return child;
}

bool kill_process(const ChildProcess& child) {
    if (child.pid <= 0) return false;
    if (::kill(-child.pid, SIGKILL) == 0) return true;
    // Not a group leader after all (cannot happen with spawn_piped): the process alone.
    return ::kill(child.pid, SIGKILL) == 0;
}

void wait_until_ended(const ChildProcess& child) {
    if (child.pid <= 0) return;
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return;
    }
}

int reap(const ChildProcess& child) {
    if (child.pid <= 0) return -1;
    int status = 0;
    pid_t got = -1;
    do got = waitpid(child.pid, &status, 0);
    while (got < 0 && errno == EINTR);
    // Left in place when the child put something there; empty, it goes.
    if (!child.folder.empty()) ::rmdir(child.folder.c_str());
    if (got != child.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 ChildFolder folder) {
    TAVRO_TRY(auto child, spawn_piped(program, args, ChildInput::Nothing, {}, folder));

    CapturedRun run;
    // Both streams at once: a child that fills one pipe while we wait on the
    // other would never end.
    ReadPipe* pipes[2] = {&child.out, &child.err};
    std::string* sinks[2] = {&run.out, &run.err};
    char buffer[8192];
    while (pipes[0]->is_open() || pipes[1]->is_open()) {
        pollfd fds[2];
        nfds_t count = 0;
        int which[2];
        for (int i = 0; i < 2; ++i) {
            if (!pipes[i]->is_open()) continue;
            fds[count] = {pipes[i]->fd(), POLLIN, 0};
            which[count++] = i;
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            int i = which[k];
            long got = pipes[i]->read(buffer, sizeof buffer);
            if (got <= 0) pipes[i]->close();
            else sinks[i]->append(buffer, static_cast<std::size_t>(got));
        }
    }
    child.out.close();
    child.err.close();
    wait_until_ended(child.process);
    run.exit_code = reap(child.process);
    return run;
}

}  // namespace tavro
