#include "core/webview/page_values.hpp"

#include "core/app/identity.hpp"
#include "core/common/path_text.hpp"
#include "core/upgrade/manifest.hpp"

namespace tavro {

Json page_values(const App& app) {
    Json values = Json::object();
#ifdef _WIN32
    values["platform"] = "windows";
#else
    values["platform"] = "linux";
#endif
    values["version"] = kVersion;
    values["snapshotPath"] = path_text(app.folders.snapshot_folder / "snapshot.bmp");
    values["snapshotLabel"] = "simulator-vanta/snapshot.bmp";
    // The URL the backend fetches from, so the page names the server actually in use.
    values["manifestUrl"] = manifest_url();
    return values;
}

}  // namespace tavro
