#pragma once
// --browser: the page served to the user's own browser instead of the window.
#include <string>

#include "core/app/command_table.hpp"

namespace tavro {

struct BrowserOptions {
    std::string listen;  // "ADDRESS:PORT"; empty: 127.0.0.1 and any free port
    bool open = true;    // show the page in a browser
    // Started with nothing else to do (Windows' Start menu): the console window is hidden once the
    // page has come, and closing the page's window ends the program.
    bool hide_console = false;
};

// Prints the page's address as the first line of standard output, opens it unless told not to,
// and serves until interrupted or the last page has gone. Errors go to standard error as
// "error while running TAVRO simulator: <reason>" with a non-zero status.
int run_browser(App& app, const CommandTable& table, const BrowserOptions& options);

}  // namespace tavro
