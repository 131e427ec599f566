/*
 * Copies a loaded firmware into the flat record the page receives, turning its path and kind into
 * text and reducing the segment list of each image to a count. fw_view_with_details serializes
 * that record first and then adds the details as one more key.
 */
#include "core/firmware/fw_view.hpp"

#include "core/common/path_text.hpp"
#include "core/firmware/details_view.hpp"

namespace tavro {
ImageView image_view(const ImageInfo& image) {
    return {image.base, image.entry, image.chip_id, image.segments.size()};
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
