#pragma once
// The page is served with the device screen already in it: the first frame then shows with the
// page's first paint instead of after its scripts have started and asked for a tick.
#include <string>
#include <string_view>

#include "core/app/app.hpp"
#include "core/common/result.hpp"

namespace tavro {

// The screen as it stands, redrawn but not moved on (no carousel step, no flash or download
// progress), as the Base64 PNG text a View carries.
Result<std::string> current_screen_png(App& app);

// `html` with the screen image's source set to `png_base64`; unchanged when the page has no
// `<img id="screen"` or that image already names a source.
std::string page_with_screen(std::string_view html, std::string_view png_base64);

}  // namespace tavro
