#include "core/platform/console.hpp"

namespace tavro {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_standard_streams() {}

}  // namespace tavro
