// The details every load gathers: one XOR pass and one SHA-256 over the whole application, on top
// of the text scan, for every file the firmware list loads.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/firmware/firmware_details.hpp"

namespace {

// A 4 MiB application image: header, one segment of random bytes, checksum and digest space.
std::vector<std::uint8_t> application_bytes() {
    constexpr std::uint32_t kData = (4u << 20) - 64;
    std::vector<std::uint8_t> bytes(24 + 8 + kData + 64, 0);
    std::mt19937 rng(7);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng());
    bytes[0] = 0xE9;
    bytes[1] = 1;
    bytes[23] = 1;
    for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<std::uint8_t>(kData >> (8 * i));
    return bytes;
}

void BM_ReadFirmwareDetails(benchmark::State& state) {
    const auto bytes = application_bytes();
    const auto image = tavro::parse_image(bytes, 0);
    if (!image) {
        state.SkipWithError(image.error().c_str());
        return;
    }
    const std::vector<tavro::ImageInfo> images{*image};
    for (auto _ : state) {
        auto details = tavro::read_firmware_details(bytes, images, false, 0x8000);
        benchmark::DoNotOptimize(details);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadFirmwareDetails);

}  // namespace
