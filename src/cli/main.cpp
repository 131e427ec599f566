// tavro-sim: the window by default (Windows, which has no window yet: the page in the user's
// browser), --browser for the page in the user's browser, --headless for scripts, inspect for
// firmware files, render for screen images, device for a virtual ESP32-S3 that esptool can flash,
// flash for writing one image to many devices at once, monitor for what a device prints.
#include <iostream>

#include <CLI/CLI.hpp>

#include "cli/browser.hpp"
#include "cli/device_command.hpp"
#include "cli/flash.hpp"
#include "cli/headless.hpp"
#include "cli/inspect.hpp"
#include "cli/monitor_command.hpp"
#include "cli/render.hpp"
#include "cli/window_module.hpp"
#include "core/app/app_device.hpp"
#include "core/app/identity.hpp"
#include "core/platform/console.hpp"

int main(int argc, char** argv) {
    tavro::prepare_standard_streams();
    CLI::App cli{"TAVRO Simulator: firmware simulator and flasher for the TAVRO vocabulary device", "tavro-sim"};
    // Options are "--name" on every system; CLI11 would take a Windows argument such as "/tmp/x.bin"
    // for an option "/tmp". Subcommands inherit this.
    cli.allow_windows_style_options(false);
    bool headless = false;
    bool version = false;
    cli.add_flag("--headless", headless,
                 "Serve commands as JSON lines on standard input/output instead of opening the window");
    cli.add_flag("--version", version, "Print the version and exit");
    bool virtual_device = false;
    cli.add_flag("--virtual-device", virtual_device,
                 "Run a virtual TAVRO that real flashing tools can flash (also TAVRO_VIRTUAL_DEVICE=1); the "
                 "simulator boots what is flashed to it");
    tavro::BrowserOptions browser_options;
    bool browser = false;
    auto* browser_flag = cli.add_flag(
        "--browser", browser, "Serve the page on this machine to your own browser instead of opening the window");
    cli.add_option("--listen", browser_options.listen,
                   "With --browser: the address to listen on, ADDRESS:PORT (default 127.0.0.1 and any free port)")
        ->needs(browser_flag);
    bool no_open = false;
    cli.add_flag("--no-open", no_open, "With --browser: print the page's address but do not open a browser")
        ->needs(browser_flag);
    tavro::WindowOptions window;
    cli.add_flag("--automation", window.automation,
                 "Let WebKitWebDriver drive the window (for the end-to-end tests)");

    auto* inspect = cli.add_subcommand("inspect", "Describe firmware files");
    std::vector<std::string> files;
    bool json = false;
    inspect->add_option("files", files, "Firmware files (.bin)")->required();
    inspect->add_flag("--json", json, "Print one JSON view per file, as a JSON array");
    bool details = false;
    inspect->add_flag("--details", details,
                      "With --json, add each file's details (integrity, descriptions, segments, partition table); "
                      "the text always shows them");

    tavro::RenderOptions render_options;
    auto* render = tavro::add_render_command(cli, render_options);

    tavro::DeviceOptions device_options;
    auto* device = tavro::add_device_command(cli, device_options);

    tavro::FlashOptions flash_options;
    auto* flash = tavro::add_flash_command(cli, flash_options);

    tavro::ProbeOptions probe_options;
    auto* probe = tavro::add_probe_command(cli, probe_options);
    tavro::MonitorCommandOptions monitor_options;
    auto* monitor = tavro::add_monitor_command(cli, monitor_options);

    std::vector<std::string> arguments = tavro::utf8_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    for (std::string& argument : arguments) utf8_argv.push_back(argument.data());
    utf8_argv.push_back(nullptr);
    try {
        cli.parse(static_cast<int>(arguments.size()), utf8_argv.data());
    } catch (const CLI::ParseError& error) {
        const int code = cli.exit(error);
        // flash promises scripts one status for every mistake in its arguments.
        const bool flashing = flash->parsed() || (arguments.size() > 1 && arguments[1] == "flash");
        return code != 0 && flashing ? tavro::kFlashBadArguments : code;
    }

    if (version) {
        std::cout << tavro::kProductName << ' ' << tavro::kVersion << '\n';
        return 0;
    }
    if (*inspect) return tavro::run_inspect(files, json, details);
    if (*render) return tavro::run_render(render_options);
    if (*device) return tavro::run_device(device_options);
    if (*monitor) return tavro::run_monitor(monitor_options);

    tavro::App app(tavro::detect_folders());
    if (tavro::virtual_device_wanted(virtual_device)) {
        // Without it the program still runs; the port list just lacks it.
        if (auto started = tavro::start_virtual_device(app); !started) std::cerr << started.error() << '\n';
    }
    tavro::CommandTable table = tavro::make_command_table();
    if (*flash) return tavro::run_flash(app, table, flash_options);
    if (*probe) return tavro::run_probe(app, table, probe_options);
    if (headless) return tavro::run_headless(app, table, std::cin, std::cout);
#ifdef _WIN32
    // Until Windows has a window, the program started with nothing else to do shows the page in an
    // app window of the browser.
    if (arguments.size() == 1) browser = browser_options.hide_console = true;
#endif
    if (browser) {
        browser_options.open = !no_open;
        return tavro::run_browser(app, table, browser_options);
    }

    return tavro::open_window(app, table, window);
}
