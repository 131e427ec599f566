#include "core/firmware/loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/firmware/markers.hpp"
#include "core/firmware/text_runs.hpp"

namespace tavro {
namespace {

struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

std::string read_error() { return std::string("读取失败: ") + std::strerror(errno); }

// Reads straight into one uninitialised buffer sized from the file's length (one byte more, to
// see the end without a second call). It reads until the end rather than trusting the size:
// the file may change under us.
Result<FileBytes> read_whole_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(read_error());
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) { ::close(*f); delete f; });
    struct stat info {};
    std::size_t capacity = (::fstat(fd, &info) == 0 && info.st_size > 0) ? std::size_t(info.st_size) + 1 : 1 << 16;
    FileBytes file{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity]), 0};
    for (;;) {
        if (file.size == capacity) {
            capacity *= 2;
            std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]);
            std::memcpy(bigger.get(), file.data.get(), file.size);
            file.data = std::move(bigger);
        }
        const ssize_t got = ::read(fd, file.data.get() + file.size, capacity - file.size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(read_error());
        if (got == 0) return file;
        file.size += std::size_t(got);
    }
}

}  // namespace

Result<FirmwareInfo> load(const fs::path& path) {
    auto file = read_whole_file(path);
    if (!file) return fail(file.error());
    return load_bytes(path, std::span<const std::uint8_t>(file->data.get(), file->size));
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
    return info;
}

}  // namespace tavro
