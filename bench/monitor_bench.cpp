// The serial monitor's throughput on a virtual link: a loopback TCP peer (socket://) prints ESP-IDF
// log lines as fast as it can, or paced at 2 Mbaud (200 000 bytes/s, 10 bits a byte); a reader asks
// for the lines every 200 ms as the page does (the JSON answer included). Counters: lines per
// second, lines dropped (must be 0), CPU time of the whole process per 1000 lines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "core/monitor/monitor_session.hpp"
#include "core/platform/socket.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One line of a running app: about 80 bytes, as ESP-IDF's are.
std::string log_line(int n) {
    return "\x1b[0;32mI (" + std::to_string(100000 + n) +
           ") wifi: sta connected, rssi -52, channel 6, n=" + std::to_string(n) + "\x1b[0m\r\n";
}

void run(benchmark::State& state, double bytes_per_second) {
    const int lines = static_cast<int>(state.range(0));
    std::string stream;
    for (int i = 0; i < lines; ++i) stream += log_line(i);
    double total_lines = 0, total_cpu = 0, total_seconds = 0;
    std::uint64_t dropped = 0;
    for (auto _ : state) {
        auto listener = TcpListener::listen("127.0.0.1", 0);
        MonitorOptions options;
        options.port = "socket://127.0.0.1:" + std::to_string(listener->port());
        auto session = MonitorSession::start(options);
        auto peer = listener->accept(5s);
        const double cpu_before = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            const std::size_t piece = 4096;
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                (void)(*peer)->write_all(std::string_view(stream).substr(at, piece));
                if (bytes_per_second > 0)
                    std::this_thread::sleep_until(start +
                                                  std::chrono::duration<double>((at + piece) / bytes_per_second));
            }
        });
        // The page: every 200 ms the lines after the last one it has.
        std::uint64_t seen = 0;
        std::uint64_t got = 0;
        while (got < static_cast<std::uint64_t>(lines)) {
            (*session)->wait_after(seen, 200ms);
            Json answer = (*session)->status(seen, 5000);
            dropped += answer["dropped"].get<std::uint64_t>();
            for (const Json& line : answer["lines"]) {
                if (line["kind"] == "device") ++got;
                seen = line["seq"].get<std::uint64_t>();
            }
            benchmark::DoNotOptimize(answer);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.join();
        total_cpu += process_cpu_seconds() - cpu_before;
        total_seconds += seconds;
        total_lines += lines;
        state.SetIterationTime(seconds);
        (*session)->stop();
    }
    state.counters["lines_per_s"] = total_lines / total_seconds;
    state.counters["cpu_ms_per_1000_lines"] = total_cpu * 1000.0 / (total_lines / 1000.0);
    state.counters["dropped"] = static_cast<double>(dropped);
}

void BM_MonitorFlatOut(benchmark::State& state) { run(state, 0); }
// 2 Mbaud: 10 bits on the wire for every byte.
void BM_MonitorAt2Mbaud(benchmark::State& state) { run(state, 2'000'000 / 10.0); }

BENCHMARK(BM_MonitorFlatOut)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MonitorAt2Mbaud)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tavro
