#pragma once
// Key order of every record sent out is part of the interface, so all JSON is ordered.
#include <nlohmann/json.hpp>

namespace tavro {
using Json = nlohmann::ordered_json;
}
