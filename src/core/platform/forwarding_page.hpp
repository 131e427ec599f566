#pragma once
// A small page that sends the browser on to an address. The browser is given this file's path, so
// the address, and the secret it carries, never stands on a command line, where every local user
// can read it (/proc/*/cmdline, the Windows process list); the file sits in a folder only this user
// may enter and is readable by this user alone.
#include <filesystem>
#include <string>

#include "core/common/result.hpp"

namespace tavro {

namespace fs = std::filesystem;

class ForwardingPage {
public:
    // Makes a private folder (make_private_folder) and writes the page into it, owner-only.
    static Result<ForwardingPage> write(const std::string& url);

    ForwardingPage() = default;
    ~ForwardingPage() { remove(); }
    ForwardingPage(ForwardingPage&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
    ForwardingPage& operator=(ForwardingPage&& other) noexcept;
    ForwardingPage(const ForwardingPage&) = delete;
    ForwardingPage& operator=(const ForwardingPage&) = delete;

    // The page's path; empty once removed.
    fs::path file() const;

    // Removes the page and its folder (once the browser has read it, it is no longer needed).
    void remove();

private:
    explicit ForwardingPage(fs::path folder) : folder_(std::move(folder)) {}
    fs::path folder_;
};

// The page's text: a refresh to `url` at once, and a link to it for a browser that refreshes nothing.
std::string forwarding_page_html(const std::string& url);

}  // namespace tavro
