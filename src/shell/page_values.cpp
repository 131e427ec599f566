#include "shell/page_values.hpp"

#include "core/app/identity.hpp"
#include "core/upgrade/manifest.hpp"

namespace tavro {

Json page_values(const App& app) {
    Json values = Json::object();
    values["platform"] = "linux";
    values["version"] = kVersion;
    values["snapshotPath"] = (app.folders.snapshot_folder / "snapshot.bmp").string();
    values["snapshotLabel"] = "simulator-vanta/snapshot.bmp";
    // The URL the backend fetches from, so the page names the server actually in use.
    values["manifestUrl"] = manifest_url();
    return values;
}

}  // namespace tavro
