#include "cli/browser.hpp"

#include <atomic>
#include <csignal>
#include <iostream>

#include "core/app/identity.hpp"
#include "core/common/path_text.hpp"
#include "core/platform/console.hpp"
#include "core/platform/folders.hpp"
#include "core/platform/forwarding_page.hpp"
#include "core/platform/open_url.hpp"
#include "core/serve/listen_address.hpp"
#include "core/serve/page_server.hpp"

namespace tavro {
namespace {

// Ctrl+C or a polite kill ends the server the ordinary way, so the uploads' folder goes with it.
std::atomic<PageServer*> interrupted_server{nullptr};

extern "C" void on_interrupt(int) {
    if (PageServer* server = interrupted_server.load()) server->stop();
}

// The app window's own browser profile (Windows): %LOCALAPPDATA%\Tavro Simulator\app-window, kept
// between starts like any program's settings. Empty where that folder is unknown.
fs::path app_window_profile() {
    const std::string local = read_user_environment().cache_home;
    if (local.empty()) return {};
    return path_from_utf8(local) / path_from_utf8(kProductName) / "app-window";
}

}  // namespace

int run_browser(App& app, const CommandTable& table, const BrowserOptions& options) {
    ListenAddress address;
    if (!options.listen.empty()) {
        auto parsed = parse_listen_address(options.listen);
        if (!parsed) {
            std::cerr << "error while running TAVRO simulator: " << parsed.error() << '\n';
            return 2;
        }
        address = *parsed;
    }
    if (!is_loopback_address(address.host)) {
        std::cerr << "WARNING: the simulator's page is to be served on " << address.host
                  << ", which other machines may reach: whoever learns the address printed below can run "
                     "every command of the simulator, flashing included. Use 127.0.0.1 unless you mean it.\n";
    }
    auto server = PageServer::listen(app, table, address);
    if (!server) {
        std::cerr << "error while running TAVRO simulator: " << server.error() << '\n';
        return 1;
    }
    const std::string url = (*server)->page_url();
    std::cout << url << std::endl;
    // The browser is handed a file that forwards to the address, never the address itself: a
    // command line is there for every local user to read. The file goes once the page has come,
    // or at the end.
    ForwardingPage forwarding;
    if (options.open) {
        auto opened = ForwardingPage::write(url).and_then([&](ForwardingPage page) -> Result<void> {
            forwarding = std::move(page);
            return open_page_file(forwarding.file(), app_window_profile());
        });
        if (!opened)
            std::cerr << "could not open a browser (" << opened.error() << "); open the address above in one\n";
    }
    interrupted_server = server->get();
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    auto served = (*server)->run([&] {
        forwarding.remove();
        if (options.hide_console) hide_own_console();
    });
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    interrupted_server = nullptr;
    if (!served) {
        std::cerr << "error while running TAVRO simulator: " << served.error() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace tavro
