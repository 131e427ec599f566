#pragma once
// Which esptool an interpreter runs. esptool 5 refuses write_flash's --verify (it checks every
// write by its hash anyway) and spells its commands with hyphens; 4 and older need the old form.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// The oldest esptool this program supports (and tests, with the newest 5).
inline constexpr int kOldestEsptoolMajor = 4;

struct EsptoolVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool operator==(const EsptoolVersion&) const = default;
};

// "v4.8.1" as esptool prints it.
std::string to_text(const EsptoolVersion& version);

// The version in esptool's banner or in the output of `esptool version`: "esptool.py v4.8.1"
// (4 and older), "esptool v5.1.0" (5), the first such line; nothing when there is none.
std::optional<EsptoolVersion> parse_esptool_version(std::string_view output);

// Runs `python -m esptool version` and reads its answer; nothing when python or esptool is
// missing, fails, or answers with something else.
std::optional<EsptoolVersion> probe_esptool_version(const std::string& python);

// How click (esptool 5) refuses an option it does not know, in lower case; the refusal of
// --verify and the hint for a refused command line both look for it.
inline constexpr const char* kClickNoSuchOption = "no such option";

// esptool 5's refusal of --verify: click's "No such option" naming it, boxed or plain.
bool refuses_verify(std::string_view line);

// Whether write_flash takes --verify: esptool 4 and older, and an esptool of unknown version
// (should it refuse, the run is repeated without).
bool takes_verify(const std::optional<EsptoolVersion>& version);

// The versions learned so far, per interpreter (its program name and the PATH it is looked up
// on). Only a version read is kept: a missing esptool may be installed while the program runs.
class EsptoolVersions {
public:
    // The cached version, else probes (without holding the lock: it takes a Python start).
    std::optional<EsptoolVersion> learn(const std::string& python);

private:
    std::mutex mutex_;
    std::map<std::string, EsptoolVersion> known_;
};

}  // namespace tavro
