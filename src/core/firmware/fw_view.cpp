#include "core/firmware/fw_view.hpp"

#include "core/common/path_text.hpp"
#include "core/firmware/details_view.hpp"

namespace tavro {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json to_json(const ImageView& view) {
    Json out = Json::object();
    out["base"] = view.base;
    out["entry"] = view.entry;
    out["chip_id"] = view.chip_id;
    out["segments"] = view.segments;
    return out;
}

ImageView image_view(const ImageInfo& image) {
    return {image.base, image.entry, image.chip_id, image.segments.size()};
}

Json to_json(const FwView& view) {
    Json images = Json::array();
    for (const ImageView& image : view.images) images.push_back(to_json(image));
    Json out = Json::object();
    out["name"] = view.name;
    out["path"] = view.path;
    out["size"] = view.size;
    out["kind"] = view.kind;
    out["kind_label"] = view.kind_label;
    out["images"] = std::move(images);
    out["has_partition_table"] = view.has_partition_table;
    out["server"] = optional_text(view.server);
    out["user"] = optional_text(view.user);
    out["wifi"] = optional_text(view.wifi);
    return out;
}

FwView fw_view(const FirmwareInfo& info) {
    FwView view;
    view.name = path_name(info.path);
    view.path = path_text(info.path);
    view.size = info.size;
    view.kind = kind_name(info.kind);
    view.kind_label = kind_label(info.kind);
    for (const auto& image : info.images) view.images.push_back(image_view(image));
    view.has_partition_table = info.has_partition_table;
    view.server = info.server;
    view.user = info.user;
    view.wifi = info.wifi;
    return view;
}

Json fw_view_with_details(const FirmwareInfo& info) {
    Json view = to_json(fw_view(info));
    view["details"] = details_view(info.details, info.images);
    return view;
}

}  // namespace tavro
