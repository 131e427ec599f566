#pragma once
// Child processes with piped output: start, read, kill, wait. Everything that
// depends on the operating system's process model lives behind this header.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/common/result.hpp"

namespace tavro {

// A started child as the system knows it. The child leads a process group of
// its own (on Windows: a job object), so a kill reaches whatever it started as well.
struct ChildProcess {
    int pid = -1;
    // The private folder it was started in (ChildFolder::Private), removed by reap; empty otherwise.
    std::string folder;
#ifdef _WIN32
    // The process and its job (HANDLEs), held until reap, so the id is never reused meanwhile.
    void* handle = nullptr;
    void* job = nullptr;
#endif
};

// What ReadPipe::read_within answers when the pipe stayed silent.
inline constexpr long kReadQuiet = -2;

// The reading end of a pipe; closed when destroyed.
class ReadPipe {
public:
    ReadPipe() = default;
    explicit ReadPipe(int fd) : fd_(fd) {}
    ReadPipe(ReadPipe&& other) noexcept;
    ReadPipe& operator=(ReadPipe&& other) noexcept;
    ReadPipe(const ReadPipe&) = delete;
    ReadPipe& operator=(const ReadPipe&) = delete;
    ~ReadPipe() { close(); }

    // Bytes read into buffer; 0 at the end of the stream, -1 when reading failed.
    long read(char* buffer, std::size_t size);
    // As read, but gives up with kReadQuiet when nothing arrived within `limit`.
    long read_within(char* buffer, std::size_t size, std::chrono::milliseconds limit);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct PipedChild {
    ChildProcess process;
    ReadPipe out;
    ReadPipe err;
};

enum class ChildInput {
    Inherit,  // the child shares our standard input
    Nothing,  // reads end at once
};

// The working folder a child starts in.
enum class ChildFolder {
    Inherit,  // ours
    // A new, empty folder that only this user may enter or write, removed again when the child is
    // reaped. Python puts its working folder first on its module path: a package or module planted
    // in ours (serial/, esptool.py) would run in place of the real one.
    Private,
};

// Variables set for the child on top of our own environment.
using ExtraEnvironment = std::vector<std::pair<std::string, std::string>>;

// Starts program (looked up on PATH unless it holds a '/'; on Windows also '\\', with ".exe"
// appended to a name without one, and without a console window) with the given
// arguments, standard output and standard error each on a pipe of its own. The program is
// found, and named by its absolute path, before the child changes its working folder. Our
// pipe ends are close-on-exec, so no other child ever holds them open. Fails
// with the system's description of the error (e.g. "No such file or directory").
Result<PipedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args, ChildInput input,
                               const ExtraEnvironment& extra = {}, ChildFolder folder = ChildFolder::Inherit);

// Whether spawn_piped would find program: a file that may be run, named with a folder or found in
// a folder of PATH (on Windows with ".exe" appended to a name without one).
bool program_on_path(const std::string& program);

// Ends the child and everything in its process group at once (SIGKILL). False
// when the system refused. The child still has to be reaped by wait_until_ended
// + reap.
bool kill_process(const ChildProcess& child);

// Blocks until the child has ended, but leaves it unreaped: its id cannot be
// handed to another process yet, so a kill that races with this wait can never
// hit a stranger.
void wait_until_ended(const ChildProcess& child);

// Releases an ended child (and removes its private folder, when it is empty) and returns its
// exit code; -1 when it was ended by a signal (on Windows: by kill_process) or could not be reaped.
int reap(const ChildProcess& child);

struct CapturedRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs program to its end with nothing on standard input and both output
// streams captured whole. No time-out.
Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 ChildFolder folder = ChildFolder::Inherit);

}  // namespace tavro
