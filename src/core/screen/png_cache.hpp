#pragma once
// Most ticks redraw the same picture (a clock moves once a second, the page
// polls ten times a second): an unchanged frame reuses its last encoding.
#include <string>

#include "core/screen/frame.hpp"

namespace tavro {

class PngCache {
public:
    // The frame as Base64 of its PNG, byte-identical to a fresh encode.
    const std::string& base64_png(const Frame& frame);

private:
    Frame frame_{};
    std::string base64_;
    bool valid_ = false;
};

}  // namespace tavro
