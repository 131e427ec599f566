// A child for the process tests, built for every system the tests run on:
//   args ARG...   prints each argument (as UTF-8) on a line of its own
//   exit N        writes "out" and "err" on the two streams and exits with N
//   sleep         waits a minute
//   env NAME      prints the variable's value, or "(unset)"
//   stdin         prints how many bytes standard input held until its end
//   late          prints "early", waits half a second, then prints "late"
//   folder        prints its working folder, how many entries it holds and (POSIX) its mode in octal
//   sigpipe       prints whether SIGPIPE came to it with its default action ("default"/"ignored")
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "core/common/path_text.hpp"
#include "core/platform/console.hpp"
#ifdef _WIN32
#include "core/platform/windows_text.hpp"
#else
#include <signal.h>
#include <sys/stat.h>
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
    // Looked at before prepare_standard_streams ignores it for this process too.
    struct sigaction inherited {};
    sigaction(SIGPIPE, nullptr, &inherited);
    if (argc > 1 && std::string(argv[1]) == "sigpipe") {
        std::printf("%s", inherited.sa_handler == SIG_IGN ? "ignored" : "default");
        return 0;
    }
#endif
    tavro::prepare_standard_streams();
    const std::vector<std::string> args = tavro::utf8_arguments(argc, argv);
    const std::string what = args.size() > 1 ? args[1] : "";
    if (what == "args") {
        for (std::size_t i = 2; i < args.size(); ++i) std::printf("%s\n", args[i].c_str());
        return 0;
    }
    if (what == "exit" && args.size() > 2) {
        std::fputs("out", stdout);
        std::fputs("err", stderr);
        return std::atoi(args[2].c_str());
    }
    if (what == "env" && args.size() > 2) {
#ifdef _WIN32
        // The narrow environment is in the ANSI code page.
        const wchar_t* value = _wgetenv(tavro::to_wide(args[2]).c_str());
        std::printf("%s", value ? tavro::from_wide(value).c_str() : "(unset)");
#else
        const char* value = std::getenv(args[2].c_str());
        std::printf("%s", value ? value : "(unset)");
#endif
        return 0;
    }
    if (what == "stdin") {
        std::size_t count = 0;
        while (std::fgetc(stdin) != EOF) ++count;
        std::printf("%zu", count);
        return 0;
    }
    if (what == "late") {
        std::fputs("early", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::fputs("late", stdout);
        return 0;
    }
    if (what == "folder") {
        namespace fs = std::filesystem;
        const fs::path here = fs::current_path();
        const auto entries = std::distance(fs::directory_iterator(here), fs::directory_iterator());
        std::printf("%s\n%ld\n", tavro::path_text(here).c_str(), static_cast<long>(entries));
#ifndef _WIN32
        struct stat info {};
        if (::stat(".", &info) == 0) std::printf("%o\n", static_cast<unsigned>(info.st_mode & 07777));
#endif
        return 0;
    }
    if (what == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    std::fputs(
        "usage: tavro-child-stub args ARG... | exit N | env NAME | stdin | late | folder | sigpipe | sleep\n",
        stderr);
    return 2;
}
