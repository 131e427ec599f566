#pragma once
// Files dragged onto the window reach the page as a "tavro-dragdrop" event whose detail is
// {"type": "enter" | "over" | "leave" | "drop", "paths": [...]}.
#include <string>
#include <vector>

#include "core/common/json.hpp"

namespace tavro {

Json drop_event(const char* type, const std::vector<std::string>& paths = {});

// The script that hands one event's detail to the page.
std::string drop_event_script(const Json& detail);

}  // namespace tavro
