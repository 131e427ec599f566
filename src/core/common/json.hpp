#pragma once
// Key order of every record sent out is part of the interface, so all JSON is ordered.
//
// How a record reaches the page: a plain struct named as the page knows it (FlashView,
// DownloadView, UpgradeView, FwView, ImageView, FwListEntry, SerialPortView), built from the
// state by the state's own function (FlashSession::view, fw_view, ...), and one free
// `Json to_json(const X&)` beside it that writes the keys in the page's order. Booleans the page
// reads are derived there from the state's one status value, never stored twice.
#include <nlohmann/json.hpp>

namespace tavro {
using Json = nlohmann::ordered_json;
}
