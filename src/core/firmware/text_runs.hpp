#pragma once
// The printable text of firmware: the runs of tab, newline and printable ASCII inside segment data.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// Runs shorter than this are noise in machine code and are dropped.
inline constexpr std::size_t kMinTextRun = 4;

// Appends every run of `bytes` (tab, newline, 32..126; at least kMinTextRun long) to `runs`, in byte
// order. The views point into `bytes`. A run never continues past the end of `bytes`, so calling this
// once per segment keeps a marker split across two segments from being found.
// Looks at 64 bytes at a time and only stops where a long enough run ends.
void extract_text_runs(std::span<const std::uint8_t> bytes, std::vector<std::string_view>& runs);

// The same, one byte at a time: the reference the fast scan is tested against.
void extract_text_runs_simple(std::span<const std::uint8_t> bytes, std::vector<std::string_view>& runs);

// The runs joined with one newline between them.
std::string join_text_runs(const std::vector<std::string_view>& runs);

}  // namespace tavro
