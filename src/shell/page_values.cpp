#include "shell/page_values.hpp"

#include <cstdlib>
#include <string>

#include "core/app/identity.hpp"

namespace tavro {

Json page_values(const App& app) {
    Json values = Json::object();
    values["platform"] = "linux";
    values["version"] = kVersion;
    values["snapshotPath"] = (app.folders.fixed_folder / "simulator-vanta" / "snapshot.bmp").string();
    values["snapshotLabel"] = "simulator-vanta/snapshot.bmp";
    // The manifest URL in effect: TAVRO_MANIFEST_URL overrides the build-time server.
    const char* override_url = std::getenv("TAVRO_MANIFEST_URL");
    values["manifestUrl"] = override_url && *override_url
                                ? std::string(override_url)
                                : std::string("http://") + TAVRO_UPGRADE_SERVER + "/tavro/firmware.json";
    return values;
}

}  // namespace tavro
