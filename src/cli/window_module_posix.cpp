#include "cli/window_module.hpp"

#include <dlfcn.h>

#include <iostream>
#include <string>
#include <vector>

namespace tavro {
namespace {

// Only these places: never the library search path, the environment or the working folder, so
// no stray file of that name can end up running inside the program.
std::vector<fs::path> module_candidates(const App& app) {
    std::vector<fs::path> places;
    if (app.folders.executable_folder) {
        places.push_back(*app.folders.executable_folder / kWindowModuleName);
        // Installed: bin/tavro-sim loads lib/tavro-sim/libtavro-window.so.
        places.push_back(
            (*app.folders.executable_folder / TAVRO_INSTALLED_MODULE_DIR / kWindowModuleName).lexically_normal());
    }
    places.push_back(fs::path(TAVRO_WINDOW_MODULE_DIR) / kWindowModuleName);
    return places;
}

}  // namespace

int open_window(App& app, const CommandTable& table, const WindowOptions& options) {
    std::string failure = std::string(kWindowModuleName) + " not found next to the program";
    for (const fs::path& place : module_candidates(app)) {
        std::error_code error;
        if (!fs::is_regular_file(place, error)) continue;
        // The first module found is the one: a broken one is reported, not passed over.
        // RTLD_NOW: a module that does not fit this executable fails here, not halfway through.
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = module ? reinterpret_cast<WindowEntry>(::dlsym(module, kWindowEntryName)) : nullptr;
        // The module stays loaded until the process ends: GLib registers types that cannot go away.
        if (entry) return entry(app, table, options);
        failure = module ? place.string() + ": no window entry point" : std::string(::dlerror());
        break;
    }
    std::cerr << "error while running TAVRO simulator: " << failure << '\n';
    return 1;
}

}  // namespace tavro
