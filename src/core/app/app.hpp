#pragma once
// What every command receives: the folders it works with and the locked state.
#include "core/app/app_state.hpp"
#include "core/common/poisonable.hpp"
#include "core/platform/folders.hpp"

namespace tavro {

struct App {
    explicit App(Folders found) : folders(std::move(found)), state(make_default_state(folders)) {}

    const Folders folders;
    Poisonable<AppState> state;
};

// Runs `work` on the locked state; a poisoned lock fails without running it.
template <class Work>
auto with_state(App& app, Work&& work) -> decltype(work(std::declval<AppState&>())) {
    TAVRO_TRY(auto state, app.state.lock());
    return work(*state);
}

}  // namespace tavro
