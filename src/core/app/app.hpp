#pragma once
// What every command receives: the folders it works with and the locked state.
#include "core/app/app_state.hpp"
#include "core/app/poisonable.hpp"
#include "core/platform/folders.hpp"

namespace tavro {

struct App {
    explicit App(Folders found) : folders(std::move(found)), state(make_default_state(folders)) {}

    const Folders folders;
    Poisonable<AppState> state;
};

}  // namespace tavro
