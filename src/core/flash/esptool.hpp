#pragma once
// esptool's command lines: which interpreter runs it, and what a write asks of it. The process
// itself (its output, its end) is esptool_run's.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/flash/esptool_version.hpp"
#include "core/flash/flash_mode.hpp"

namespace tavro {

// The interpreters that may run esptool and the port listing, in the order they are looked for on
// PATH: a Windows Python is "python" (python.org's installer) or only "python3"; Linux has "python3".
#ifdef _WIN32
inline constexpr std::array<const char*, 2> kPythonPrograms = {"python", "python3"};
#else
inline constexpr std::array<const char*, 1> kPythonPrograms = {"python3"};
#endif

// The first of kPythonPrograms on PATH, else the first (whose start then fails with the reason).
std::string python_program();

struct EsptoolCommand {
    std::string program;
    std::vector<std::string> args;
    // Shown to the user: the program and arguments joined by blanks, unquoted.
    std::string text;
    // write_flash is given --verify.
    bool verify = false;
};

// The write for the esptool of that version: esptool 5 as `write-flash ADDR PATH` (it checks
// every write by its hash), 4 and older, or an unknown one, as `write_flash --verify ADDR PATH`
// (--verify only after write_flash, or esptool refuses it). Full writes the whole image at 0x0,
// App the application at 0x10000.
EsptoolCommand esptool_command(const std::string& python, const std::string& port, FlashMode mode,
                               const std::string& path, const std::optional<EsptoolVersion>& version);

// One file of a write: where it goes, the path esptool is given and the path the command text
// shows.
struct EsptoolWrite {
    std::uint64_t address = 0;
    std::string path;
    std::string shown;
};

// esptool_command for several files in one run (an image and the erased OTA data, a backup's
// regions).
EsptoolCommand esptool_write_command(const std::string& python, const std::string& port,
                                     const std::vector<EsptoolWrite>& files,
                                     const std::optional<EsptoolVersion>& version);

}  // namespace tavro
