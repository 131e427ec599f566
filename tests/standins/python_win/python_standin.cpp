// A stand-in "python.exe" for flashing under Wine, where neither Python nor esptool runs: started as
// `python -m esptool ARGS...`, it prints the output of a real esptool run (recorded beforehand from
// the esptool stand-in in tests/standins, form 4) line by line as an unbuffered Python would, and
// ends as esptool does. `python -m esptool version` answers as that esptool 4 does. Chosen by
// environment variables:
//   TAVRO_STANDIN_REPLAY   the recorded standard output to print (required)
//   TAVRO_STANDIN_REPORT   file that receives its arguments, NO_COLOR, PYTHONUNBUFFERED and how
//                          many bytes standard input held, one per line
//   TAVRO_STANDIN_HANG     "1": stop half way, wait 5 s, create REPORT.finished, exit (a kill
//                          during the wait leaves no such file)
//   TAVRO_STANDIN_PROBE    the answer a program started with -c prints (the program's look at a
//                          device and its read-back): one line, printed as it stands
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/console.hpp"
#include "core/platform/windows_text.hpp"

namespace {

std::string variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? tavro::from_wide(value) : std::string("(unset)");
}

}  // namespace

int main(int argc, char** argv) {
    tavro::prepare_standard_streams();
    const std::vector<std::string> args = tavro::utf8_arguments(argc, argv);
    if (args.size() >= 2 && args[1] == "-c") {
        std::ifstream probe(std::filesystem::path(tavro::to_wide(variable(L"TAVRO_STANDIN_PROBE"))),
                            std::ios::binary);
        std::string line;
        if (!std::getline(probe, line)) {
            std::fputs("A fatal error occurred: no answer to give (TAVRO_STANDIN_PROBE)\n", stderr);
            return 2;
        }
        std::fputs((line + "\n").c_str(), stdout);
        return 0;
    }
    if (args.size() < 3 || args[1] != "-m" || args[2] != "esptool") {
        std::fprintf(stderr, "%s: No module named %s\n", args[0].c_str(), args.size() > 2 ? args[2].c_str() : "?");
        return 1;
    }
    if (args.size() == 4 && args[3] == "version") {
        std::fputs("esptool.py v4.7.0\n4.7.0\n", stdout);
        return 0;
    }
    const std::string report = variable(L"TAVRO_STANDIN_REPORT");
    if (report != "(unset)") {
        std::size_t input = 0;
        while (std::fgetc(stdin) != EOF) ++input;
        std::ofstream out(std::filesystem::path(tavro::to_wide(report)), std::ios::binary);
        for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << '\n';
        out << "NO_COLOR=" << variable(L"NO_COLOR") << '\n'
            << "PYTHONUNBUFFERED=" << variable(L"PYTHONUNBUFFERED") << '\n'
            << "stdin=" << input << '\n';
    }
    std::ifstream replay(std::filesystem::path(tavro::to_wide(variable(L"TAVRO_STANDIN_REPLAY"))),
                         std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(replay, line);) lines.push_back(line);
    if (lines.empty()) {
        std::fputs("A fatal error occurred: nothing to replay (TAVRO_STANDIN_REPLAY)\n", stderr);
        return 2;
    }
    const bool hang = variable(L"TAVRO_STANDIN_HANG") == "1";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (hang && i == lines.size() / 2) {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::ofstream(std::filesystem::path(tavro::to_wide(report + ".finished"))) << "not killed\n";
            return 0;
        }
        std::fputs((lines[i] + "\n").c_str(), stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
