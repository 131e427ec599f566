#pragma once
// The virtual chip's SPI flash: a byte array where erased means 0xFF, optionally kept in a file
// that every finished write reaches at once (a killed process loses nothing already answered).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/digests.hpp"
#include "core/common/result.hpp"

namespace tavro {

class VirtualFlash {
public:
    // An erased flash of `size` bytes. With a file: what the file holds is the flash's content. An
    // empty or new file is filled to the full size with 0xFF; a file of another size is refused
    // (it is likely not a flash image, and growing it would change it), unless `grow`: then a
    // shorter file is the start of the flash, the rest erased, and it is grown to the full size.
    // A file larger than the flash is always refused, so that nothing in it is cut off.
    static Result<std::unique_ptr<VirtualFlash>> open(std::uint32_t size, const std::filesystem::path& file = {},
                                                      bool grow = false);

    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }

    // True when [offset, offset + length) lies inside the flash.
    bool contains(std::uint64_t offset, std::uint64_t length) const;

    // Both refuse a range outside the flash and change nothing then. The file failing to take
    // the change is reported; the flash in memory holds it anyway.
    Result<void> write(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    Result<void> erase(std::uint32_t offset, std::uint32_t length);

    // Copies of the content; the range must lie inside.
    std::vector<std::uint8_t> read(std::uint32_t offset, std::uint32_t length) const;
    std::vector<std::uint8_t> snapshot() const;
    Md5Bytes md5(std::uint32_t offset, std::uint32_t length) const;

    // Pushes the file's buffered bytes to the system.
    Result<void> flush();

private:
    Result<void> persist(std::uint32_t offset, std::uint32_t length);

    mutable std::mutex lock_;
    std::vector<std::uint8_t> bytes_;
    std::filesystem::path path_;
    std::fstream file_;
};

}  // namespace tavro
