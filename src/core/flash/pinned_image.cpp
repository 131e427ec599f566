#include "core/flash/pinned_image.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string_view>
#include <system_error>

#include "core/common/digests.hpp"
#include "core/common/path_text.hpp"
#include "core/flash/flash_texts.hpp"
#include "core/platform/file_read.hpp"
#include "core/platform/file_write.hpp"
#include "core/platform/private_folder.hpp"

namespace tavro {

PinnedImage::~PinnedImage() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

Result<std::filesystem::path> PinnedImage::erased_file(std::uint32_t length) const {
    const std::filesystem::path path = folder / fmt::format("erased-{:x}.bin", length);
    auto writer = FileWriter::create_new(path);
    if (!writer) return fail(fmt::format(kImageCopyFailed, writer.error()));
    TAVRO_TRY_VOID(writer->write(std::string(length, '\xFF')));
    TAVRO_TRY_VOID(writer->close());
    return path;
}

Result<std::vector<std::uint8_t>> PinnedImage::bytes_at(std::uint64_t offset, std::uint64_t length) const {
    std::vector<std::uint8_t> bytes;
    if (offset >= size) return bytes;
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(fmt::format(kImageCopyFailed, path_text(file)));
    in.seekg(static_cast<std::streamoff>(offset));
    bytes.resize(static_cast<std::size_t>(std::min(length, size - offset)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

Result<std::shared_ptr<PinnedImage>> pin_image(const std::string& path) {
    auto bytes = read_small_file(path_from_utf8(path), kMaxImageBytes + 1);
    if (!bytes) return fail(fmt::format(kImageCopyFailed, bytes.error()));
    if (bytes->size() > kMaxImageBytes) return fail(fmt::format(kImageTooLarge, kMaxImageBytes >> 20));
    auto folder = make_private_folder("tavro-image");
    if (!folder) return fail(fmt::format(kImageCopyFailed, folder.error()));
    auto pinned = std::make_shared<PinnedImage>();
    pinned->folder = *folder;
    pinned->file = *folder / "image.bin";
    auto writer = FileWriter::create_new(pinned->file);
    if (!writer) return fail(fmt::format(kImageCopyFailed, writer.error()));
    if (auto written = writer->write(*bytes); !written)
        return fail(fmt::format(kImageCopyFailed, written.error()));
    if (auto closed = writer->close(); !closed) return fail(fmt::format(kImageCopyFailed, closed.error()));
    Sha256 digest;
    digest.update(*bytes);
    pinned->sha256 = digest.hex();
    pinned->size = bytes->size();
    return pinned;
}

}  // namespace tavro
