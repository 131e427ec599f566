#include "core/firmware/fw_view.hpp"

#include "core/common/path_text.hpp"
#include "core/firmware/details_view.hpp"

namespace tavro {
namespace {

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

Json image_view(const ImageInfo& image) {
    Json view = Json::object();
    view["base"] = image.base;
    view["entry"] = image.entry;
    view["chip_id"] = image.chip_id;
    view["segments"] = image.segments.size();
    return view;
}

Json fw_view(const FirmwareInfo& info) {
    Json images = Json::array();
    for (const auto& image : info.images) images.push_back(image_view(image));
    Json view = Json::object();
    view["name"] = path_name(info.path);
    view["path"] = path_text(info.path);
    view["size"] = info.size;
    view["kind"] = kind_name(info.kind);
    view["kind_label"] = kind_label(info.kind);
    view["images"] = std::move(images);
    view["has_partition_table"] = info.has_partition_table;
    view["server"] = optional_text(info.server);
    view["user"] = optional_text(info.user);
    view["wifi"] = optional_text(info.wifi);
    return view;
}

Json fw_view_with_details(const FirmwareInfo& info) {
    Json view = fw_view(info);
    view["details"] = details_view(info.details, info.images);
    return view;
}

}  // namespace tavro
