#pragma once
// The JSON forms in which the page receives a loaded firmware (FwView) and its images (ImageView).
#include "core/common/json.hpp"
#include "core/firmware/loader.hpp"

namespace tavro {

// {base, entry, chip_id, segments}; segments is the count, the list itself stays behind.
Json image_view(const ImageInfo& image);

// {name, path, size, kind, kind_label, images, has_partition_table, server, user, wifi};
// absent optional values are null.
Json fw_view(const FirmwareInfo& info);

// fw_view followed by "details" (see details_view.hpp): what the page and `inspect --details`
// show about integrity, self-descriptions, segments and the partition table.
Json fw_view_with_details(const FirmwareInfo& info);

}  // namespace tavro
