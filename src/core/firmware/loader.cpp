#include "core/firmware/loader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/image_integrity.hpp"
#include "core/firmware/markers.hpp"
#include "core/firmware/partition_table.hpp"
#include "core/firmware/text_runs.hpp"

namespace tavro {

using namespace esp_image;

namespace {

std::string read_error() { return std::string("读取失败: ") + std::strerror(errno); }

// One buffer per thread, reused from file to file: a fresh buffer costs a page fault for every
// 4 KiB, more than scanning them. It grows in powers of two, 2 MiB-aligned and marked for huge
// pages, so even a first load takes a handful of faults. Buffers above kKeptBufferBytes are given
// back after each load.
constexpr std::size_t kKeptBufferBytes = 16u << 20;
constexpr std::size_t kHugePage = 2u << 20;

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

struct ReadBuffer {
    std::unique_ptr<std::uint8_t[], FreeDeleter> data;
    std::size_t capacity = 0;

    // False when the memory cannot be had (errno says so).
    bool reserve(std::size_t wanted, std::size_t keep) {
        if (wanted <= capacity) return true;
        const std::size_t rounded = std::bit_ceil(std::max<std::size_t>(wanted, 1u << 16));
        const std::size_t alignment = rounded >= kHugePage ? kHugePage : alignof(std::max_align_t);
        auto* raw = static_cast<std::uint8_t*>(std::aligned_alloc(alignment, rounded));
        if (!raw) {
            errno = ENOMEM;
            return false;
        }
        if (rounded >= kHugePage) ::madvise(raw, rounded, MADV_HUGEPAGE);
        std::unique_ptr<std::uint8_t[], FreeDeleter> bigger(raw);
        if (keep) std::memcpy(bigger.get(), data.get(), keep);
        data = std::move(bigger);
        capacity = rounded;
        return true;
    }
};

// Reads until the end rather than trusting the size: the file may change under us. The buffer
// is one byte larger than the file, to see the end without growing.
Result<std::size_t> read_whole_file(const fs::path& path, ReadBuffer& buffer) {
    // Not blocking in open: a named pipe would otherwise hold the caller, and the application
    // lock with it, until some writer turned up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(read_error());
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) { ::close(*f); delete f; });
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(read_error());
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return fail(read_error());
    }
    // Pipes and devices never end (/dev/zero) or wait for input; a firmware is a file.
    if (!S_ISREG(info.st_mode)) return fail("读取失败: 不是普通文件");
    const bool sized = info.st_size > 0;
    if (!buffer.reserve(sized ? std::size_t(info.st_size) + 1 : 1 << 16, 0)) return fail(read_error());
    std::size_t size = 0;
    for (;;) {
        if (size == buffer.capacity && !buffer.reserve(buffer.capacity * 2, size)) return fail(read_error());
        const ssize_t got = ::read(fd, buffer.data.get() + size, buffer.capacity - size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(read_error());
        if (got == 0) return size;
        size += std::size_t(got);
    }
}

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
    thread_local ReadBuffer buffer;
    auto size = read_whole_file(path, buffer);
    Result<FirmwareInfo> info = size ? load_bytes(path, std::span<const std::uint8_t>(buffer.data.get(), *size))
                                     : Result<FirmwareInfo>(fail(size.error()));
    if (buffer.capacity > kKeptBufferBytes) buffer = ReadBuffer{};
    return info;
}

Result<FirmwareInfo> load_bytes(const fs::path& path, std::span<const std::uint8_t> data) {
    // Anything this small cannot hold an image header and a segment header.
    if (data.size() <= 31) return fail("文件太短，不是固件镜像");

    const bool has_partition_table = starts_partition_table(data, kPartitionTableOffset);
    std::vector<ImageInfo> images;
    if (data[kBootloaderOffset] == kMagic) {
        auto image = parse_image(data, kBootloaderOffset);
        if (!image) return fail("bootloader/app: " + image.error());
        images.push_back(std::move(*image));
    }
    if (starts_image(data, kAppOffset) &&
        (images.empty() || merged_layout_after(data, images.front(), has_partition_table))) {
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
    info.has_partition_table = has_partition_table;
    info.kind = classify_kind(text);
    info.server = find_server(runs);
    info.user = find_user(text);
    info.wifi = find_wifi(text, info.kind);
    info.details = read_firmware_details(data, info.images, info.has_partition_table, kPartitionTableOffset);
    return info;
}

}  // namespace tavro
