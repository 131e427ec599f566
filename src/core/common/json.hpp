#pragma once
// Key order of every record sent out is part of the interface, so all JSON is ordered.
//
// How a record reaches the page: a plain struct named as the page knows it (FlashView,
// DownloadView, UpgradeView, FwView, ImageView, FwListEntry, SerialPortView), built from the
// state by the state's own function (FlashSession::view, fw_view, ...), and one free
// `Json to_json(const X&)` beside it that writes the keys in the page's order: for a plain record
// declared from its list of fields (TAVRO_JSON_RECORD, json_record.hpp). Booleans the page
// reads are derived there from the state's one status value, never stored twice.
#include <optional>

#include <nlohmann/json.hpp>

namespace tavro {
using Json = nlohmann::ordered_json;
}

// An absent value is null, a present one its own JSON. Here, so that every file sees it.
NLOHMANN_JSON_NAMESPACE_BEGIN
template <typename T>
struct adl_serializer<std::optional<T>> {
    template <typename BasicJson>
    static void to_json(BasicJson& out, const std::optional<T>& value) {
        if (value) out = *value;
        else out = nullptr;
    }
};
NLOHMANN_JSON_NAMESPACE_END
