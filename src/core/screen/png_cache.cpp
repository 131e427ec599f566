/*
 * Encodes again only when the frame's bytes change; the returned reference shows whatever later
 * calls store.
 */
#include "core/screen/png_cache.hpp"

#include "core/screen/png.hpp"

namespace tavro {

const std::string& PngCache::base64_png(const Frame& frame) {
    // frame_ starts as all zeros, which is also a real all-ink picture, so valid_ forces the first
    // encoding.
    if (!valid_ || frame_ != frame) {
        base64_ = frame_png_base64(frame);
        frame_ = frame;
        valid_ = true;
    }
    return base64_;
}

}  // namespace tavro
