#pragma once
// A panic's backtrace as ESP-IDF prints it: "Backtrace: 0x42008a2e:0x3fc9a1e0 0x4037a3f1:0x3fc9a200 |<-CORRUPTED".
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavro {

// The program counters of a backtrace line (each pair's first address), in the order printed;
// none when the line is no backtrace.
std::vector<std::uint32_t> backtrace_addresses(std::string_view line);

// Whether the line opens a panic report ("Guru Meditation Error: Core  0 panic'ed (...)").
bool is_panic_line(std::string_view line);

}  // namespace tavro
