#pragma once
#include <string>
#include <vector>

namespace tavro {

// `tavro-sim inspect FILE...`: describes each firmware file; exit status 1 when any is rejected.
// The text always ends with the details (integrity, self-descriptions, segments, partition
// table); the JSON views carry them as "details" only when `details` is set, so that scripts
// reading the plain view get exactly that.
int run_inspect(const std::vector<std::string>& files, bool json, bool details);

}  // namespace tavro
