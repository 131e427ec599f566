#pragma once
// Values the page needs from the platform, handed over at document start as window.__TAVRO__.
#include "core/app/app.hpp"
#include "core/common/json.hpp"

namespace tavro {

// {"platform", "version", "snapshotPath", "snapshotLabel", "manifestUrl"}.
Json page_values(const App& app);

}  // namespace tavro
