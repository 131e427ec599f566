#pragma once
// Helpers for reading frames in the screen tests.
#include <string>

#include "core/screen/frame.hpp"
#include "core/screen/text.hpp"

namespace tavro::test_support {

struct Box {
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    bool empty() const { return x1 < x0; }
    bool operator==(const Box&) const = default;
};

inline Box ink_box(const Frame& f) {
    Box b;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!is_black(f, x, y)) continue;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    }
    return b;
}

inline int count_ink(const Frame& f, int x0 = 0, int y0 = 0, int x1 = kWidth - 1, int y1 = kHeight - 1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) n += is_black(f, x, y) ? 1 : 0;
    }
    return n;
}

// The first pixel where two frames differ inside the box, as "(x, y)", or "" when they agree.
inline std::string first_difference(const Frame& a, const Frame& b, int x0 = 0, int y0 = 0, int x1 = kWidth - 1,
                                    int y1 = kHeight - 1) {
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            if (is_black(a, x, y) != is_black(b, x, y)) {
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return "";
}

inline std::string row_text(const Frame& f, int y, int x0, int x1) {
    std::string s;
    for (int x = x0; x <= x1; ++x) s += is_black(f, x, y) ? '#' : '.';
    return s;
}

// A blank frame with `text` drawn at (x, y).
inline Frame text_at(int x, int y, std::string_view text, int scale) {
    Frame f = blank_frame();
    draw_text16(f, x, y, text, scale);
    return f;
}

}  // namespace tavro::test_support
