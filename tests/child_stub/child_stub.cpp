// A child for the process tests, built for every system the tests run on:
//   args ARG...   prints each argument (as UTF-8) on a line of its own
//   exit N        writes "out" and "err" on the two streams and exits with N
//   sleep         waits a minute
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/platform/console.hpp"

int main(int argc, char** argv) {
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
    if (what == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    std::fputs("usage: tavro-child-stub args ARG... | exit N | sleep\n", stderr);
    return 2;
}
