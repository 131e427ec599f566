// The PNG encoder of the Linux build: libpng.
#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include "core/screen/png_writer.hpp"

namespace tavro {

namespace {

void append_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

// libpng reports errors by longjmp; nothing with a destructor may live between setjmp and the
// calls that can jump, so the encoder keeps its state in plain locals owned by the caller.
bool write_png(std::vector<std::uint8_t>& out, const std::uint8_t* gray, png_uint_32 width, png_uint_32 height,
               int filter, int strategy) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append_to_vector, no_flush);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) {
        // libpng does not write through the row pointer; its API just predates const.
        png_write_row(png, const_cast<png_bytep>(gray + static_cast<std::size_t>(y) * width));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png_gray8(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> gray, std::uint32_t width,
                     std::uint32_t height, PngFilter filter, PngCompression compression) {
    return write_png(out, gray.data(), width, height, filter == PngFilter::Up ? PNG_FILTER_UP : PNG_FILTER_NONE,
                     compression == PngCompression::Runs ? Z_RLE : Z_HUFFMAN_ONLY);
}

}  // namespace tavro
