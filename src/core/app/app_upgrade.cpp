#include "core/app/app_upgrade.hpp"

#include <fmt/format.h>

namespace tavro {

Json upgrade_view(const AppState& state) { return to_json(state.upgrade.view()); }

void sync_download_message(AppState& state) {
    bool ok, failed, consumed;
    std::string name, error;
    {
        auto record = state.upgrade.progress->lock();
        if (!record) return;
        ok = (*record)->ok;
        failed = (*record)->failed;
        consumed = (*record)->consumed;
        name = (*record)->name;
        error = (*record)->error;
    }
    // The guard words keep the message from being rebuilt on every poll.
    if (failed) {
        if (state.message.find("下载失败") == std::string::npos)
            state.message = fmt::format("固件下载失败 · {}", error);
    } else if (ok && !consumed && state.message.find("下载完成") == std::string::npos) {
        state.message = fmt::format("固件下载完成 · {} · 可刷入设备", name);
    }
}

}  // namespace tavro
