// The 100 ms poll: carousel step, redraw, PNG + Base64 of the frame, the view as JSON text.
// "Tick" runs the real command through the dispatcher; "Baseline" does the same work the
// straightforward way (libpng at its default settings, every frame encoded afresh).
#include <benchmark/benchmark.h>
#include <png.h>

#include <random>

#include "core/app/command_table.hpp"
#include "core/app/json_lines.hpp"
#include "core/app/view.hpp"
#include "core/common/base64.hpp"
#include "core/screen/png.hpp"

namespace {

using namespace tavro;

Folders bench_folders() {
    Folders folders;
    folders.fixed_folder = "/nonexistent";
    return folders;
}

std::vector<std::uint8_t> default_png(const std::vector<std::uint8_t>& gray) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, gray.data() + y * kWidth);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The view the straightforward way: every frame encoded afresh at libpng's defaults. The other
// keys are taken from a view built once (they cost the same either way).
std::string baseline_view_text(const AppState& s, Json& view) {
    view["png"] = base64_encode(default_png(frame_to_gray8(s.frame)));
    return dump_json(view);
}

// Fills the frame with noise after each draw: the worst case for the encoder.
void noise(Frame& frame, std::mt19937& rng) {
    for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
}

void BM_TickClock(benchmark::State& state) {
    App app(bench_folders());
    const CommandTable table = make_command_table();
    for (auto _ : state) {
        auto view = table.dispatch(app, "tick", nullptr);
        benchmark::DoNotOptimize(dump_json(*view));
    }
}

void BM_BaselineTickClock(benchmark::State& state) {
    App app(bench_folders());
    Json view = make_view(**app.state.lock());
    for (auto _ : state) {
        auto guard = app.state.lock();
        AppState& s = **guard;
        s.sim.render(s.frame);
        benchmark::DoNotOptimize(baseline_view_text(s, view));
    }
}

void BM_TickNoise(benchmark::State& state) {
    App app(bench_folders());
    std::mt19937 rng(7);
    for (auto _ : state) {
        auto guard = app.state.lock();
        AppState& s = **guard;
        s.sim.render(s.frame);
        noise(s.frame, rng);
        benchmark::DoNotOptimize(dump_json(make_view(s)));
    }
}

void BM_BaselineTickNoise(benchmark::State& state) {
    App app(bench_folders());
    Json view = make_view(**app.state.lock());
    std::mt19937 rng(7);
    for (auto _ : state) {
        auto guard = app.state.lock();
        AppState& s = **guard;
        s.sim.render(s.frame);
        noise(s.frame, rng);
        benchmark::DoNotOptimize(baseline_view_text(s, view));
    }
}

BENCHMARK(BM_TickClock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineTickClock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickNoise)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineTickNoise)->Unit(benchmark::kMicrosecond);

}  // namespace
