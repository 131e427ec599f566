#pragma once
// The JSON forms in which the page receives a loaded firmware (FwView) and its images (ImageView).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json_record.hpp"
#include "core/firmware/loader.hpp"

namespace tavro {

// {base, entry, chip_id, segments}; segments is the count, the list itself stays behind.
struct ImageView {
    std::uint32_t base = 0;
    std::uint32_t entry = 0;
    std::uint16_t chip_id = 0;
    std::size_t segments = 0;

    bool operator==(const ImageView&) const = default;
};

TAVRO_JSON_RECORD(ImageView, base, entry, chip_id, segments)
ImageView image_view(const ImageInfo& image);

// {name, path, size, kind, kind_label, images, has_partition_table, server, user, wifi};
// absent optional values are null.
struct FwView {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::string kind;
    std::string kind_label;
    std::vector<ImageView> images;
    bool has_partition_table = false;
    std::optional<std::string> server;
    std::optional<std::string> user;
    std::optional<std::string> wifi;

    bool operator==(const FwView&) const = default;
};

TAVRO_JSON_RECORD(FwView, name, path, size, kind, kind_label, images, has_partition_table, server, user, wifi)
FwView fw_view(const FirmwareInfo& info);

// The FwView's JSON followed by "details" (see details_view.hpp): what the page and
// `inspect --details` show about integrity, self-descriptions, segments and the partition table.
Json fw_view_with_details(const FirmwareInfo& info);

}  // namespace tavro
