/*
 * Keeps the flash content in a byte array and, when a path is given, mirrors it into a file.
 * Opening fills the array with 0xFF, lays the file's content over its start and writes the missing
 * tail back. After that a change goes to the array first and then through persist, which copies
 * the same range from the array to the same offset in the file. One lock covers the array and the
 * file stream, so a reader sees a change whole or not at all.
 */
#include "core/device/virtual_flash.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/device/device_texts.hpp"

namespace tavro {
namespace {

constexpr std::uint8_t kErased = 0xFF;

}  // namespace

Result<std::unique_ptr<VirtualFlash>> VirtualFlash::open(std::uint32_t size, const std::filesystem::path& file,
                                                         bool grow) {
    if (size == 0) return fail(kEmptyFlash);
    auto flash = std::unique_ptr<VirtualFlash>(new VirtualFlash());
    flash->bytes_.assign(size, kErased);
    if (file.empty()) return flash;

    flash->path_ = file;
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    std::uintmax_t existing = 0;
    if (exists) {
        existing = std::filesystem::file_size(file, error);
        if (error) return fail(fmt::format(kFlashFileSizeUnknown, file.string(), error.message()));
        if (existing > size) {
            return fail(fmt::format(kFlashFileTooLarge, file.string(), existing, size));
        }
        // An empty file passes even without grow, since it holds nothing that could be mistaken
        // for another kind of file. A 4 MiB file for a 16 MiB flash passes only with grow.
        if (existing != 0 && existing != size && !grow) {
            return fail(fmt::format(kFlashFileWrongSize, file.string(), existing, size));
        }
        std::ifstream in(file, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(flash->bytes_.data()), static_cast<std::streamsize>(existing))) {
            return fail(fmt::format(kFlashFileUnreadable, file.string()));
        }
    } else {
        // The stream opened below for both reading and writing does not create a missing file, so
        // it is created here and closed at the end of this block.
        std::ofstream create(file, std::ios::binary);
        if (!create) return fail(fmt::format(kFlashFileNotCreated, file.string()));
    }
    flash->file_.open(file, std::ios::binary | std::ios::in | std::ios::out);
    if (!flash->file_) return fail(fmt::format(kFlashFileNotOpened, file.string()));
    // Writes out the erased tail so that the file gets the flash's full size. With 0x400000 bytes
    // present and a size of 0x1000000, this persists 0xC00000 bytes from 0x400000.
    if (existing < size) {
        TAVRO_TRY_VOID(
            flash->persist(static_cast<std::uint32_t>(existing), size - static_cast<std::uint32_t>(existing)));
    }
    return flash;
}

bool VirtualFlash::contains(std::uint64_t offset, std::uint64_t length) const {
    // Comparing with the space left avoids a sum that could wrap. In a flash of 0x1000 bytes,
    // offset 0xF00 with length 0x200 fails because only 0x100 remain; offset 0x1000 passes only
    // with length 0.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
}

Result<void> VirtualFlash::write(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    // The check can precede the lock because the array's size never changes after open.
    if (!contains(offset, bytes.size())) return fail(kWriteOutsideFlash);
    std::lock_guard guard(lock_);
    // The bytes replace the old ones outright; unlike real NOR flash, no erase is needed first to
    // turn 0 bits back into 1.
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
    return persist(offset, static_cast<std::uint32_t>(bytes.size()));
}

Result<void> VirtualFlash::erase(std::uint32_t offset, std::uint32_t length) {
    if (!contains(offset, length)) return fail(kEraseOutsideFlash);
    std::lock_guard guard(lock_);
    std::fill_n(bytes_.begin() + offset, length, kErased);
    return persist(offset, length);
}

std::vector<std::uint8_t> VirtualFlash::read(std::uint32_t offset, std::uint32_t length) const {
    if (!contains(offset, length)) return {};
    std::lock_guard guard(lock_);
    return {bytes_.begin() + offset, bytes_.begin() + offset + length};
}

std::vector<std::uint8_t> VirtualFlash::snapshot() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

Md5Bytes VirtualFlash::md5(std::uint32_t offset, std::uint32_t length) const {
    if (!contains(offset, length)) return {};
    std::lock_guard guard(lock_);
    return md5_of(std::span(bytes_).subspan(offset, length));
}

Result<void> VirtualFlash::flush() {
    std::lock_guard guard(lock_);
    if (!file_.is_open()) return {};
    if (!file_.flush()) return fail(fmt::format(kFlashFileNotWritten, path_.string()));
    return {};
}

// Called with the lock held. Each change goes to the system at once, so it outlives the process.
Result<void> VirtualFlash::persist(std::uint32_t offset, std::uint32_t length) {
    if (!file_.is_open() || length == 0) return {};
    // A failed write leaves its error flags on the stream, and every later write would then do
    // nothing. Clearing them gives each change its own attempt.
    file_.clear();
    file_.seekp(offset);
    file_.write(reinterpret_cast<const char*>(bytes_.data() + offset), length);
    file_.flush();
    if (!file_) return fail(fmt::format(kFlashFileNotWritten, path_.string()));
    return {};
}

}  // namespace tavro
