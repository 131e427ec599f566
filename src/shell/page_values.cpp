#include "shell/page_values.hpp"

#include "core/app/identity.hpp"
#include "core/upgrade/manifest.hpp"

namespace tavro {

Json page_values(const App& app) {
    Json values = Json::object();
    values["platform"] = "linux";
    values["version"] = kVersion;
    values["snapshotPath"] = (app.folders.fixed_folder / "simulator-vanta" / "snapshot.bmp").string();
    values["snapshotLabel"] = "simulator-vanta/snapshot.bmp";
    // The same URL the upgrade center fetches, so the page never names another one.
    values["manifestUrl"] = manifest_url();
    return values;
}

}  // namespace tavro
