#pragma once
// What does not hold in a firmware file, one short text each, as the page and the flash guard
// show them: "镜像校验和无效（app @0x10000）", "分区表 MD5 无效（@0x8000）".
#include <string>
#include <vector>

#include "core/firmware/loader.hpp"

namespace tavro {

// "app @0x10000": an image by its role (from the description it carries; kNumberedImage for the Nth
// image without one) and its offset in the file.
std::string image_name(const ImageInfo& image, const ImageDetails& details, std::size_t index);

// Empty when nothing the file stores is contradicted by its bytes (missing values do not count).
std::vector<std::string> integrity_problems(const FirmwareInfo& info);

}  // namespace tavro
