// The PNG encoder of the Windows build, where Debian has zlib but no libpng: the few chunks an
// 8-bit grayscale image needs, written by hand, with zlib for the image data. Same zlib settings
// as the libpng encoder, so the same pixels in about the same bytes.
#include <zlib.h>

#include "core/screen/png_writer.hpp"

namespace tavro {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterUp = 2;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(4 + data.size()));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

// The filtered rows, each led by its filter type.
std::vector<std::uint8_t> filtered_rows(const std::uint8_t* gray, std::size_t width, std::size_t height,
                                        PngFilter filter) {
    std::vector<std::uint8_t> rows((width + 1) * height);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = rows.data() + y * (width + 1);
        const std::uint8_t* source = gray + y * width;
        const bool up = filter == PngFilter::Up && y > 0;
        row[0] = filter == PngFilter::Up ? kFilterUp : kFilterNone;
        for (std::size_t x = 0; x < width; ++x)
            row[1 + x] = up ? static_cast<std::uint8_t>(source[x] - source[x - width]) : source[x];
    }
    return rows;
}

bool deflate_all(std::span<const std::uint8_t> input, PngCompression compression, std::vector<std::uint8_t>& out) {
    z_stream stream{};
    const int strategy = compression == PngCompression::Runs ? Z_RLE : Z_HUFFMAN_ONLY;
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, strategy) != Z_OK) return false;
    out.resize(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());  // zlib's API predates const
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END;
}

}  // namespace

bool write_png_gray8(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> gray, std::uint32_t width,
                     std::uint32_t height, PngFilter filter, PngCompression compression) {
    const std::vector<std::uint8_t> rows = filtered_rows(gray.data(), width, height, filter);
    std::vector<std::uint8_t> image_data;
    if (!deflate_all(rows, compression, image_data)) return false;

    out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
    std::vector<std::uint8_t> header;
    put_u32(header, width);
    put_u32(header, height);
    // 8-bit grayscale; deflate; adaptive filtering; no interlace.
    header.insert(header.end(), {8, 0, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", image_data);
    put_chunk(out, "IEND", {});
    return true;
}

}  // namespace tavro
