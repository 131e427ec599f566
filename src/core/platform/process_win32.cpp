#include "core/platform/process.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/platform/private_folder.hpp"
#include "core/platform/windows_text.hpp"

namespace tavro {
namespace {

// What kill_process makes the child's exit code; reap reports it as -1, like a signal on Linux.
constexpr UINT kKilledExitCode = 0xFFFFFFFFu;

struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE h = nullptr) {
        if (value) CloseHandle(value);
        value = h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    HANDLE release() { return std::exchange(value, nullptr); }
};

bool has_extension(const std::wstring& name) {
    const std::size_t slash = name.find_last_of(L"\\/");
    const std::size_t dot = name.find_last_of(L'.');
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path made absolute against our working folder, so that it names the same file from a
// child's.
std::wstring full_path(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (written == 0 || written >= size) return path;
    full.resize(written);
    return full;
}

// Like execvp: a name with a folder in it is taken as it is, any other is looked up in the folders
// of PATH only (never the working folder first, as Windows' own search would). ".exe" is appended
// to a name without an extension. The answer is an absolute path.
std::optional<std::wstring> resolve_program(const std::string& program) {
    std::wstring name = to_wide(program);
    if (!has_extension(name)) name += L".exe";
    if (name.find_first_of(L"\\/") != std::wstring::npos) {
        if (is_file(name)) return full_path(name);
        return std::nullopt;
    }
    const wchar_t* path = _wgetenv(L"PATH");
    if (!path) return std::nullopt;
    std::wstring folders(path);
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(L';', start);
        if (end == std::wstring::npos) end = folders.size();
        std::wstring folder = folders.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty()) {
            if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
            if (is_file(folder + name)) return full_path(folder + name);
        }
        start = end + 1;
    }
    return std::nullopt;
}

HANDLE inheritable_null_input() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                       nullptr);
}

HANDLE inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!handle || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// A pipe whose writing end the child inherits; our reading end stays ours alone.
bool make_pipe(Handle& read_end, Handle& write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0)) return false;
    read_end.reset(r);
    write_end.reset(w);
    return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Our environment, as the UTF-16 block CreateProcessW takes, with the extra variables put in place of
// any of the same name (names compare without regard to case, as Windows does). Entries stay in
// the order the system keeps them (sorted), the extra ones sorted in.
std::vector<wchar_t> child_environment(const ExtraEnvironment& extra) {
    const auto upper_name = [](std::wstring_view entry) {
        // "=C:=C:\dir" entries keep their leading '=' as part of the name.
        std::wstring name(entry.substr(0, entry.find(L'=', 1)));
        for (wchar_t& c : name)
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        return name;
    };
    std::vector<std::wstring> extra_entries;
    for (const auto& [key, value] : extra) extra_entries.push_back(to_wide(key) + L"=" + to_wide(value));

    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring name = upper_name(entry);
            const bool replaced = std::any_of(extra_entries.begin(), extra_entries.end(),
                                              [&](const std::wstring& e) { return upper_name(e) == name; });
            if (!replaced) entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    entries.insert(entries.end(), extra_entries.begin(), extra_entries.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::wstring& a, const std::wstring& b) { return upper_name(a) < upper_name(b); });

    std::vector<wchar_t> out;
    for (const std::wstring& entry : entries)
        out.insert(out.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    out.push_back(L'\0');
    return out;
}

int crt_descriptor(Handle& handle) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.value), _O_RDONLY | _O_BINARY);
    if (fd >= 0) handle.release();
    return fd;
}

}  // namespace

long ReadPipe::read(char* buffer, std::size_t size) {
    if (fd_ < 0) return -1;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (ReadFile(handle, buffer, wanted, &got, nullptr)) return static_cast<long>(got);
    // The writer closed its end: the end of the stream, not an error.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

// Anonymous pipes have no overlapped reads: the pipe is looked at every few milliseconds until
// bytes arrive, the writer goes or the time is up.
long ReadPipe::read_within(char* buffer, std::size_t size, std::chrono::milliseconds limit) {
    if (fd_ < 0) return -1;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
        if (available > 0) return read(buffer, std::min<std::size_t>(size, available));
        if (std::chrono::steady_clock::now() >= deadline) return kReadQuiet;
        Sleep(5);
    }
}

void ReadPipe::close() {
    if (fd_ >= 0) _close(std::exchange(fd_, -1));
}

bool program_on_path(const std::string& program) { return resolve_program(program).has_value(); }

Result<PipedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args, ChildInput input,
                               const ExtraEnvironment& extra, ChildFolder folder) {
    const std::optional<std::wstring> executable = resolve_program(program);
    if (!executable) return fail(windows_error_text(ERROR_FILE_NOT_FOUND));
    std::wstring private_folder;
    if (folder == ChildFolder::Private) {
        TAVRO_TRY(auto made, make_private_folder("tavro-sim"));
        private_folder = made.wstring();
    }
    // Removed again on every path that starts no child.
    struct FolderGuard {
        std::wstring& path;
        ~FolderGuard() {
            if (!path.empty()) RemoveDirectoryW(path.c_str());
        }
    } folder_guard{private_folder};

    Handle out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
        return fail(windows_error_text(GetLastError()));
    Handle child_input(input == ChildInput::Nothing ? inheritable_null_input()
                                                    : inheritable_copy(GetStdHandle(STD_INPUT_HANDLE)));
    if (!child_input.value) child_input.reset(inheritable_null_input());

    // Only these handles reach the child, even while another thread starts a child of its own
    // with inheritable handles of its own.
    HANDLE inherited[3] = {child_input.value, out_write.value, err_write.value};
    const DWORD inherited_count = child_input.value ? 3 : 2;
    HANDLE* inherited_list = child_input.value ? inherited : inherited + 1;
    SIZE_T attributes_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
    std::vector<unsigned char> attributes_memory(attributes_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_memory.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size))
        return fail(windows_error_text(GetLastError()));
    struct AttributeList {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeList() { DeleteProcThreadAttributeList(list); }
    } attribute_guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_list,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr))
        return fail(windows_error_text(GetLastError()));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input.value;
    startup.StartupInfo.hStdOutput = out_write.value;
    startup.StartupInfo.hStdError = err_write.value;
    startup.lpAttributeList = attributes;

    std::wstring line;
    append_quoted_argument(line, to_wide(program));
    for (const std::string& arg : args) {
        line += L' ';
        append_quoted_argument(line, to_wide(arg));
    }

    std::vector<wchar_t> environment;
    if (!extra.empty()) environment = child_environment(extra);

    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.value) return fail(windows_error_text(GetLastError()));

    // Suspended until it is in its job, so nothing it starts can escape the job.
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(
            executable->c_str(), line.data(), nullptr, nullptr, TRUE,
            CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
            environment.empty() ? nullptr : environment.data(),
            private_folder.empty() ? nullptr : private_folder.c_str(), &startup.StartupInfo, &started))
        return fail(windows_error_text(GetLastError()));
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    if (!AssignProcessToJobObject(job.value, process.value)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.value, kKilledExitCode);
        return fail(windows_error_text(error));
    }
    ResumeThread(thread.value);

    // Our copies of the child's ends go, so the pipes end when the child's do.
    out_write.reset();
    err_write.reset();
    child_input.reset();

    PipedChild child;
    child.out = ReadPipe(crt_descriptor(out_read));
    child.err = ReadPipe(crt_descriptor(err_read));
    if (!child.out.is_open() || !child.err.is_open()) {
        TerminateJobObject(job.value, kKilledExitCode);
        return fail(std::strerror(errno));
    }
    child.process.pid = static_cast<int>(started.dwProcessId);
    child.process.handle = process.release();
    child.process.job = job.release();
    child.process.folder = from_wide(std::exchange(private_folder, std::wstring()));
    return child;
}

bool kill_process(const ChildProcess& child) {
    if (!child.handle) return false;
    if (child.job && TerminateJobObject(static_cast<HANDLE>(child.job), kKilledExitCode)) return true;
    return TerminateProcess(static_cast<HANDLE>(child.handle), kKilledExitCode) != 0;
}

void wait_until_ended(const ChildProcess& child) {
    if (child.handle) WaitForSingleObject(static_cast<HANDLE>(child.handle), INFINITE);
}

int reap(const ChildProcess& child) {
    if (!child.handle) return -1;
    DWORD code = kKilledExitCode;
    if (!GetExitCodeProcess(static_cast<HANDLE>(child.handle), &code)) code = kKilledExitCode;
    CloseHandle(static_cast<HANDLE>(child.handle));
    if (child.job) CloseHandle(static_cast<HANDLE>(child.job));
    // Left in place when the child put something there; empty, it goes.
    if (!child.folder.empty()) RemoveDirectoryW(to_wide(child.folder).c_str());
    return code == kKilledExitCode ? -1 : static_cast<int>(code);
}

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 ChildFolder folder) {
    TAVRO_TRY(auto child, spawn_piped(program, args, ChildInput::Nothing, {}, folder));

    CapturedRun run;
    // Both streams at once: a child that fills one pipe while we wait on the other would never end.
    const auto drain = [](ReadPipe& pipe, std::string& sink) {
        char buffer[8192];
        for (long got; (got = pipe.read(buffer, sizeof buffer)) > 0;)
            sink.append(buffer, static_cast<std::size_t>(got));
        pipe.close();
    };
    std::thread errors(drain, std::ref(child.err), std::ref(run.err));
    drain(child.out, run.out);
    errors.join();
    wait_until_ended(child.process);
    run.exit_code = reap(child.process);
    return run;
}

}  // namespace tavro
