/*
 * Draws the simulator's screen as PNG text under the state lock, and splices such text into a page
 * by plain string search, without parsing the HTML.
 */
#include "core/app/first_frame.hpp"

namespace tavro {

Result<std::string> current_screen_png(App& app) {
    return with_state(app, [](AppState& state) -> Result<std::string> {
        state.sim.render(state.frame);
        return state.png.base64_png(state.frame);
    });
}

std::string page_with_screen(std::string_view html, std::string_view png_base64) {
    constexpr std::string_view kTag = "<img id=\"screen\"";
    const std::size_t at = html.find(kTag);
    if (at == std::string_view::npos) return std::string(html);
    const std::size_t end = html.find('>', at);
    // The search ends at the tag's first '>', and the leading space keeps an attribute like
    // data-src from counting as a source.
    if (end == std::string_view::npos || html.substr(at, end - at).find(" src=") != std::string_view::npos)
        return std::string(html);
    // Base64 holds only letters, digits, '+', '/' and '=': nothing that could end the attribute.
    std::string out;
    // The 40 covers the 29 characters added around the image text.
    out.reserve(html.size() + png_base64.size() + 40);
    out.append(html.substr(0, at + kTag.size()));
    out.append(" src=\"data:image/png;base64,");
    out.append(png_base64);
    out.append("\"");
    out.append(html.substr(at + kTag.size()));
    return out;
}

}  // namespace tavro
