#include "core/firmware/loader.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/firmware/markers.hpp"
#include "core/firmware/text_runs.hpp"
#include "core/platform/file_read.hpp"

namespace tavro {
namespace {

// Buffers above this are given back after each load.
constexpr std::size_t kKeptBufferBytes = 16u << 20;

}  // namespace

Result<FirmwareInfo> load(const fs::path& path) {
    // One buffer per thread, reused from file to file.
    thread_local ReadBuffer buffer;
    auto size = read_whole_file(path, buffer);
    Result<FirmwareInfo> info = size ? load_bytes(path, std::span<const std::uint8_t>(buffer.data.get(), *size))
                                     : Result<FirmwareInfo>(fail("读取失败: " + size.error()));
    if (buffer.capacity > kKeptBufferBytes) buffer = ReadBuffer{};
    return info;
}

Result<FirmwareInfo> load_bytes(const fs::path& path, std::span<const std::uint8_t> data) {
    // Anything this small cannot hold an image header and a segment header.
    if (data.size() <= 31) return fail("文件太短，不是固件镜像");

    std::vector<ImageInfo> images;
    if (data[0] == kImageMagic) {
        auto image = parse_image(data, 0);
        if (!image) return fail("bootloader/app: " + image.error());
        images.push_back(std::move(*image));
    }
    if (data.size() >= kAppOffset + kImageHeaderSize && data[kAppOffset] == kImageMagic) {
        auto image = parse_image(data, kAppOffset);
        if (!image) return fail("app: " + image.error());
        images.push_back(std::move(*image));
    }
    if (images.empty()) return fail("未找到 0xE9 ESP32-S3 镜像头（支持 bin 与 merged-bin）");

    std::vector<std::string_view> runs;
    for (const auto& image : images)
        for (const auto& segment : image.segments)
            extract_text_runs(data.subspan(segment.data_offset, segment.data_len), runs);
    const std::string text = join_text_runs(runs);

    FirmwareInfo info;
    info.path = path;
    info.images = std::move(images);
    info.size = data.size();
    info.has_partition_table = data.size() >= kPartitionTableOffset + 2 && data[kPartitionTableOffset] == 0xAA &&
                               data[kPartitionTableOffset + 1] == 0x50;
    info.kind = classify_kind(text);
    info.server = find_server(runs);
    info.user = find_user(text);
    info.wifi = find_wifi(text, info.kind);
    info.details = read_firmware_details(data, info.images, info.has_partition_table, kPartitionTableOffset);
    return info;
}

}  // namespace tavro
