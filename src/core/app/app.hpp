#pragma once
// What every command receives: the folders it works with and the locked state.
#include <memory>

#include "core/app/app_state.hpp"
#include "core/common/poisonable.hpp"
#include "core/device/virtual_device.hpp"
#include "core/flash/esptool_version.hpp"
#include "core/platform/folders.hpp"

namespace tavro {

struct App {
    explicit App(Folders found) : folders(std::move(found)), state(make_default_state(folders)) {}

    const Folders folders;
    Poisonable<AppState> state;
    // Which esptool each interpreter runs, learned at its first real flash or preview; beside the
    // state, as learning it takes a Python start that must not hold the application lock.
    EsptoolVersions esptool_versions;
    // The virtual device, when asked for (app_device.hpp). Last: it goes first, so its thread
    // never outlives the state it boots into.
    std::unique_ptr<VirtualDevice> virtual_device;
};

// Runs `work` on the locked state; a poisoned lock fails without running it.
template <class Work>
auto with_state(App& app, Work&& work) -> decltype(work(std::declval<AppState&>())) {
    TAVRO_TRY(auto state, app.state.lock());
    return work(*state);
}

}  // namespace tavro
