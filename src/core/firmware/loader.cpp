#include "core/firmware/loader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/firmware_texts.hpp"
#include "core/firmware/image_integrity.hpp"
#include "core/firmware/markers.hpp"
#include "core/firmware/partition_table.hpp"
#include "core/firmware/text_runs.hpp"
#include "core/platform/file_read.hpp"

namespace tavro {

using namespace esp_image;

namespace {

// Buffers above this are given back after each load.
constexpr std::size_t kKeptBufferBytes = 16u << 20;

bool starts_image(ByteSpan data, std::uint64_t at) {
    return has_bytes(data, at, kHeaderSize) && data[at + kMagicAt] == kMagic;
}

bool all_one_fill(ByteSpan bytes) {
    if (bytes.empty()) return true;
    const std::uint8_t fill = bytes.front();
    if (fill != kErasedByte && fill != 0x00) return false;
    return std::all_of(bytes.begin(), bytes.end(), [fill](std::uint8_t b) { return b == fill; });
}

// Whether the bytes at 0x10000 can be the application of a merged flash image whose first image,
// `first`, starts at 0.
bool merged_layout_after(ByteSpan data, const ImageInfo& first, bool has_partition_table) {
    const std::uint64_t end = image_end(data, first);
    if (end > kAppOffset) return false;
    if (has_partition_table || end >= kPartitionTableOffset) return true;
    const std::uint64_t gap_end = std::min<std::uint64_t>(kPartitionTableOffset, data.size());
    return end >= gap_end || all_one_fill(data.subspan(end, gap_end - end));
}

}  // namespace

Result<FirmwareInfo> load(const fs::path& path) {
#ifdef _WIN32
    // A buffer per file: with mingw's threads a thread_local object that frees memory when its
    // thread ends crashes that thread's end.
    ReadBuffer buffer;
#else
    // One buffer per thread, reused from file to file.
    thread_local ReadBuffer buffer;
#endif
    auto size = read_whole_file(path, buffer);
    Result<FirmwareInfo> info = size ? load_bytes(path, std::span<const std::uint8_t>(buffer.data.get(), *size))
                                     : Result<FirmwareInfo>(fail(fmt::format(kFirmwareReadFailed, size.error())));
    if (buffer.capacity > kKeptBufferBytes) buffer = ReadBuffer{};
    return info;
}

Result<FirmwareInfo> load_bytes(const fs::path& path, std::span<const std::uint8_t> data) {
    // Anything this small cannot hold an image header and a segment header.
    if (data.size() <= 31) return fail(kFirmwareTooShort);

    const bool has_partition_table = starts_partition_table(data, kPartitionTableOffset);
    std::vector<ImageInfo> images;
    if (data[kBootloaderOffset] == kMagic) {
        auto image = parse_image(data, kBootloaderOffset);
        if (!image) return fail(fmt::format(kFirstImageInvalid, image.error()));
        images.push_back(std::move(*image));
    }
    if (starts_image(data, kAppOffset) &&
        (images.empty() || merged_layout_after(data, images.front(), has_partition_table))) {
        auto image = parse_image(data, kAppOffset);
        if (!image) return fail(fmt::format(kAppImageInvalid, image.error()));
        images.push_back(std::move(*image));
    }
    if (images.empty()) return fail(kNoImageHeader);

    std::vector<std::string_view> runs;
    for (const auto& image : images)
        for (const auto& segment : image.segments)
            extract_text_runs(data.subspan(segment.data_offset, segment.data_len), runs);
    const std::string text = join_text_runs(runs);

    FirmwareInfo info;
    info.path = path;
    info.images = std::move(images);
    info.size = data.size();
    info.has_partition_table = has_partition_table;
    info.kind = classify_kind(text);
    info.server = find_server(runs);
    info.user = find_user(text);
    info.wifi = find_wifi(text, info.kind);
    info.details = read_firmware_details(data, info.images, info.has_partition_table, kPartitionTableOffset);
    return info;
}

}  // namespace tavro
