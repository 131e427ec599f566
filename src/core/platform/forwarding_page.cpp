/*
 * Builds a small HTML page that redirects to an address and ties its folder on disk to one owning
 * object. Writing creates the folder first, then the file inside it. The folder path is the
 * object's only state: when it is empty nothing is owned, so there is no file path to give and
 * removal does nothing.
 */
#include "core/platform/forwarding_page.hpp"

#include <system_error>

#include "core/platform/file_write.hpp"
#include "core/platform/private_folder.hpp"

namespace tavro {
namespace {

constexpr const char* kPageName = "open-tavro-simulator.html";

// Works character by character, so a=1&b=2 becomes a=1&amp;b=2, which the browser decodes back
// inside the quoted attributes.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string forwarding_page_html(const std::string& url) {
    const std::string target = html_escaped(url);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           target + "\">\n<title>TAVRO</title></head>\n<body><a href=\"" + target + "\">TAVRO</a></body></html>\n";
}

Result<ForwardingPage> ForwardingPage::write(const std::string& url) {
    TAVRO_TRY(fs::path folder, make_private_folder("tavro-page"));
    // Owns the folder before the file exists, so an early return below deletes it through the
    // destructor.
    ForwardingPage page(folder);
    TAVRO_TRY(FileWriter writer, FileWriter::create_new(folder / kPageName, true));
    TAVRO_TRY_VOID(writer.write(forwarding_page_html(url)));
    TAVRO_TRY_VOID(writer.close());
    return page;
}

ForwardingPage& ForwardingPage::operator=(ForwardingPage&& other) noexcept {
    if (this != &other) {
        // Overwriting folder_ without this would leave the old folder on disk.
        remove();
        folder_ = std::move(other.folder_);
        other.folder_.clear();
    }
    return *this;
}

fs::path ForwardingPage::file() const { return folder_.empty() ? fs::path() : folder_ / kPageName; }

void ForwardingPage::remove() {
    if (folder_.empty()) return;
    std::error_code ignored;
    // The error is dropped because destruction and the noexcept move also come through here.
    fs::remove_all(folder_, ignored);
    folder_.clear();
}

}  // namespace tavro
