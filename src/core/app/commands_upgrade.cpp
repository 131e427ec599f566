// The upgrade center's commands. The network work (manifest fetch, download
// start) runs without the application lock, so other commands keep working.
#include <fmt/format.h>

#include <algorithm>

#include "core/app/app_texts.hpp"
#include "core/app/app_upgrade.hpp"
#include "core/app/commands.hpp"
#include "core/upgrade/download.hpp"
#include "core/upgrade/manifest_age.hpp"
#include "core/upgrade/trusted_manifest.hpp"
#include "core/upgrade/update_key.hpp"
#include "core/upgrade/update_state.hpp"

namespace tavro {
namespace {

Result<Json> upgrade_list(App& app, const Args&) {
    TAVRO_TRY(const fs::path settings_folder, with_state(app, [](AppState& state) -> Result<fs::path> {
                  return state.upgrade.settings_folder();
              }));
    const std::int64_t now = utc_now_seconds();
    auto fetched = fetch_trusted_manifest(manifest_url(), settings_folder, now);
    if (!fetched && !fetched.error().untrusted) return fail(fetched.error().message);
    return with_state(app, [&](AppState& state) -> Result<Json> {
        UpgradeSession& session = state.upgrade;
        if (fetched && fetched->signature.verified) {
            // Under the lock, so two refreshes cannot both pass the comparison and store out of order.
            const ManifestSignature& signature = fetched->signature;
            auto taken = take_verified_updated(settings_folder / kUpdateStateFileName, signature.installed_key_ids,
                                               {signature.key_id, fetched->manifest.updated, signature.sha256});
            if (!taken) fetched = tl::unexpected<ManifestRefusal>(ManifestRefusal{taken.error(), true});
        }
        if (!fetched) {
            // A refused signature or key is remembered, so the tab keeps telling why nothing changed.
            session.manifest_error = fetched.error().message;
            return fail(fetched.error().message);
        }
        // Only a signed manifest can be replayed for ever unchanged; an unsigned one is trusted no
        // further than the network anyway.
        session.manifest_warning =
            fetched->signature.verified ? stale_manifest_warning(fetched->manifest, now) : std::string();
        session.manifest = std::move(fetched->manifest);
        session.signature = std::move(fetched->signature);
        session.manifest_error.clear();
        return upgrade_view(state);
    });
}

Result<Json> upgrade_set_config(App& app, const Args& args) {
    return with_state(app, [&](AppState& state) -> Result<Json> {
        UpgradeSession& session = state.upgrade;
        session.config = UpgradeConfig{args.boolean("autoUpdate"), args.boolean("autoInstall"),
                                       args.text("targetId"), args.text("port")};
        // A failed write keeps the new settings in memory all the same.
        TAVRO_TRY_VOID(save_config(session.config_path, session.config));
        return upgrade_view(state);
    });
}

Result<Json> upgrade_download(App& app, const Args& args) {
    const std::string id = args.text("id");
    ServerFirmware entry;
    std::string server;
    fs::path cache_dir;
    SharedProgress progress;
    TAVRO_TRY_VOID(with_state(app, [&](AppState& state) -> Result<void> {
        const UpgradeSession& session = state.upgrade;
        if (!session.manifest) return fail(kRefreshListFirst);
        // A key installed after the last refresh: the stored manifest was never checked with it.
        if (!session.signature.verified && update_key_path(session.settings_folder()))
            return fail(kListNotVerified);
        const auto& list = session.manifest->firmware;
        auto found = std::find_if(list.begin(), list.end(), [&](const ServerFirmware& e) { return e.id == id; });
        if (found == list.end()) return fail(fmt::format(kServerFirmwareMissing, id));
        entry = *found;
        server = session.manifest->server;
        cache_dir = session.cache_dir;
        progress = session.progress;
        return {};
    }));
    TAVRO_TRY_VOID(start_download(std::move(entry), std::move(server), std::move(cache_dir), progress));
    return with_state(app, [](AppState& state) -> Result<Json> { return upgrade_view(state); });
}

Result<Json> upgrade_status(App& app, const Args&) {
    return with_state(app, [](AppState& state) -> Result<Json> { return upgrade_view(state); });
}

// Ends a running download and waits for its thread to remove the part file, so that a download
// started right after cannot meet the old one's file; answers the view either way.
Result<Json> upgrade_cancel(App& app, const Args&) {
    TAVRO_TRY(SharedProgress progress,
              with_state(app, [](AppState& state) -> Result<SharedProgress> { return state.upgrade.progress; }));
    const bool cancelled = cancel_download(progress, std::chrono::seconds(10));
    return with_state(app, [&](AppState& state) -> Result<Json> {
        if (cancelled) state.message = kDownloadCancelled;
        return upgrade_view(state);
    });
}

Result<Json> upgrade_consume(App& app, const Args&) {
    return with_state(app, [](AppState& state) -> Result<Json> {
        if (auto record = state.upgrade.progress->lock()) (*record)->consumed = true;
        return Json(nullptr);
    });
}

}  // namespace

void add_upgrade_commands(CommandTable& table) {
    table.add({"upgrade_list", {}, upgrade_list});
    table.add({"upgrade_set_config",
               {{"autoUpdate", ArgType::Bool},
                {"autoInstall", ArgType::Bool},
                {"targetId", ArgType::Text},
                {"port", ArgType::Port}},
               upgrade_set_config});
    table.add({"upgrade_download", {{"id", ArgType::Text}}, upgrade_download});
    table.add({"upgrade_status", {}, upgrade_status});
    table.add({"upgrade_consume", {}, upgrade_consume});
    table.add({"upgrade_cancel", {}, upgrade_cancel});
}

}  // namespace tavro
