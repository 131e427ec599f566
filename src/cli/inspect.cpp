#include "cli/inspect.hpp"

#include <iostream>

namespace tavro {

int run_inspect(const std::vector<std::string>& files, bool) {
    for (const auto& file : files) std::cerr << file << ": not yet supported\n";
    return 1;
}

}  // namespace tavro
