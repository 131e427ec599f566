#pragma once
#include <string>
#include <vector>

namespace tavro {

// `tavro-sim inspect FILE...`: describes each firmware file; exit status 1 when any is rejected.
int run_inspect(const std::vector<std::string>& files, bool json);

}  // namespace tavro
