// The firmware text scan: one pass over every segment byte of every file the list loads.
#include <benchmark/benchmark.h>

#include <random>
#include <string_view>
#include <vector>

#include "core/firmware/text_runs.hpp"

namespace {

// 4 MiB shaped like an application: code-like bytes with a string every few hundred bytes.
std::vector<std::uint8_t> firmware_like_bytes() {
    std::mt19937 rng(7);
    std::vector<std::uint8_t> bytes(4u << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(rng());
        if (i % 3 == 2) bytes[i] |= 0x80;
    }
    constexpr std::string_view text = "GET http://127.0.0.1:8080/api/dict/favs?user=vondrel HTTP/1.1";
    for (std::size_t at = 0; at + text.size() < bytes.size(); at += 400 + rng() % 400)
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

void BM_ExtractTextRuns(benchmark::State& state) {
    const auto bytes = firmware_like_bytes();
    std::vector<std::string_view> runs;
    for (auto _ : state) {
        runs.clear();
        tavro::extract_text_runs(bytes, runs);
        benchmark::DoNotOptimize(runs.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ExtractTextRuns);

// The plain byte loop, for the ratio.
void BM_ExtractTextRunsSimple(benchmark::State& state) {
    const auto bytes = firmware_like_bytes();
    std::vector<std::string_view> runs;
    for (auto _ : state) {
        runs.clear();
        tavro::extract_text_runs_simple(bytes, runs);
        benchmark::DoNotOptimize(runs.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ExtractTextRunsSimple);

}  // namespace
