#include "cli/browser.hpp"

#include <atomic>
#include <csignal>
#include <iostream>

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
    if (options.open) {
        if (auto opened = open_in_browser(url); !opened)
            std::cerr << "could not open a browser (" << opened.error() << "); open the address above in one\n";
    }
    interrupted_server = server->get();
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    auto served = (*server)->run();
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
