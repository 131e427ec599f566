// The frame's trip to the page, run on every tick: gray conversion, PNG, Base64.
// The PNG row filter is chosen here: "none" against "up", on a typical screen (the clock face)
// and on the worst case (random noise, which no filter helps). Measured here (Debian 12, libpng
// 1.6.39, zlib level 1, Z_RLE), counted in instructions with callgrind because wall time on a shared
// machine is noisy: clock 2.60 M (3362 bytes) with "none" against 3.25 M (3105 bytes) with "up";
// word card 2.56 M (2884) against 3.16 M (2541); noise 9.33 M (22065) against 10.63 M (27710).
// "none" is cheaper everywhere and the few hundred bytes "up" saves do not pay for it.
#include <benchmark/benchmark.h>

#include <random>

#include "core/screen/datetime.hpp"
#include "core/screen/png.hpp"
#include "core/screen/screens.hpp"

namespace {

using namespace tavro;

Frame clock_frame() {
    Frame f = blank_frame();
    draw_clock(f, DateTime::at(1765677337, 0));
    return f;
}

Frame word_card_frame() {
    Frame f = blank_frame();
    draw_word_card(f, "run", "跑，赛跑，奔跑，奔跑的路程，趋向，流出，运转时间，连续", 6, 60, "WiFi OK  SYNC OK",
                   DateTime::at(1765677337, 0));
    return f;
}

Frame noise_frame() {
    Frame f{};
    std::mt19937 rng(12345);
    for (auto& b : f) b = static_cast<std::uint8_t>(rng());
    return f;
}

void encode(benchmark::State& state, const Frame& frame, PngFilter filter) {
    const std::vector<std::uint8_t> gray = frame_to_gray8(frame);
    std::size_t size = 0;
    for (auto _ : state) {
        const std::vector<std::uint8_t> png = encode_png_gray8(gray, kWidth, kHeight, filter);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(size);
}

void BM_PngClockNone(benchmark::State& s) { encode(s, clock_frame(), PngFilter::None); }
void BM_PngClockUp(benchmark::State& s) { encode(s, clock_frame(), PngFilter::Up); }
void BM_PngWordCardNone(benchmark::State& s) { encode(s, word_card_frame(), PngFilter::None); }
void BM_PngWordCardUp(benchmark::State& s) { encode(s, word_card_frame(), PngFilter::Up); }
void BM_PngNoiseNone(benchmark::State& s) { encode(s, noise_frame(), PngFilter::None); }
void BM_PngNoiseUp(benchmark::State& s) { encode(s, noise_frame(), PngFilter::Up); }

BENCHMARK(BM_PngClockNone);
BENCHMARK(BM_PngClockUp);
BENCHMARK(BM_PngWordCardNone);
BENCHMARK(BM_PngWordCardUp);
BENCHMARK(BM_PngNoiseNone);
BENCHMARK(BM_PngNoiseUp);

// What a tick pays for its screen: draw, gray, PNG, Base64.
void BM_ScreenTickClock(benchmark::State& state) {
    Frame f = blank_frame();
    for (auto _ : state) {
        draw_clock(f, DateTime::at(1765677337, 0));
        std::string b64 = frame_png_base64(f);
        benchmark::DoNotOptimize(b64.data());
    }
}
BENCHMARK(BM_ScreenTickClock);

void BM_ScreenTickNoise(benchmark::State& state) {
    const Frame f = noise_frame();
    for (auto _ : state) {
        std::string b64 = frame_png_base64(f);
        benchmark::DoNotOptimize(b64.data());
    }
}
BENCHMARK(BM_ScreenTickNoise);

void BM_FrameToGray8(benchmark::State& state) {
    const Frame f = clock_frame();
    for (auto _ : state) {
        auto gray = frame_to_gray8(f);
        benchmark::DoNotOptimize(gray.data());
    }
}
BENCHMARK(BM_FrameToGray8);

void BM_DrawClock(benchmark::State& state) {
    Frame f = blank_frame();
    for (auto _ : state) {
        draw_clock(f, DateTime::at(1765677337, 0));
        benchmark::DoNotOptimize(f.data());
    }
}
BENCHMARK(BM_DrawClock);

}  // namespace
