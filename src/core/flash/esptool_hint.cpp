#include "core/flash/esptool_hint.hpp"

#include <fmt/format.h>

#include <array>

#include "core/common/text.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

struct HintRow {
    std::array<const char*, 6> needles;
    const char* hint;
};

// First match wins. esptool words a busy port and a refused one alike ("Could
// not open …, the port is busy or doesn't exist." with the system's reason on
// the next line), so both get one hint.
const HintRow kHints[] = {
    {{"port is busy", "resource busy", "could not exclusively lock", "could not open port", "permission denied"},
     kPortBusyHint},
    // pyserial's socket:// link ("read failed: socket disconnected") as a USB port that went away
    {{"device disconnected", "input/output error", "write timeout", "packet content transfer stopped",
      "chip stopped responding", "socket disconnected"},
     kPortGoneHint},
    {{"failed to connect to", "no serial data received", "wrong boot mode", "invalid head of packet", nullptr},
     kNoAnswerHint},
    {{"wrong chip argument", "wrong --chip argument", "is not an esp32-s3 image", "different chip model", nullptr},
     kWrongChipHint},
    {{"md5 of file does not match", "written flash region is empty", "digest mismatch", nullptr, nullptr},
     kVerifyMismatchHint},
    // Python's words when the module is not installed for that interpreter.
    {{"no module named esptool", nullptr, nullptr, nullptr, nullptr}, kEsptoolMissingHint},
    // The command line refused: click (esptool 5) "No such option", argparse (4 and older)
    // "invalid choice" or "unrecognized arguments".
    {{kClickNoSuchOption, "invalid choice", "unrecognized arguments", nullptr, nullptr}, kEsptoolRefusedHint},
};

}  // namespace

std::string esptool_too_old_hint(const EsptoolVersion& version) {
    return fmt::format(kEsptoolTooOldHint, to_text(version));
}

std::optional<std::string> esptool_hint(std::string_view line) {
    const std::string lowered = ascii_lower(line);
    for (const HintRow& row : kHints)
        for (const char* needle : row.needles)
            if (needle && lowered.find(needle) != std::string::npos) return std::string(row.hint);
    return std::nullopt;
}

}  // namespace tavro
