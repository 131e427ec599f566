#pragma once
// Reading one HTTP/1.x response to a GET: the header, its status line and the
// body, which is streamed to a sink piece by piece.
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/common/result.hpp"
#include "core/upgrade/byte_source.hpp"

namespace tavro {

inline constexpr std::size_t kMaxHeaderBytes = 65536;
inline constexpr std::size_t kBodyPieceBytes = 256 * 1024;

// Receives each body piece (1 to kBodyPieceBytes bytes) in order; a failure ends the
// transfer and becomes its result unchanged.
using BodySink = std::function<Result<void>(std::string_view piece)>;

// The header is read one byte per read, so nothing after it is taken before
// the body starts. Only the status line "HTTP/1.x 200", alone or
// followed by a space and a reason, is accepted. The body
// ends where its framing says: "Transfer-Encoding: chunked" is decoded, a
// "Content-Length" ends it after that many bytes (fewer before the end of the
// stream is an interrupted download), and without either it runs to the end of
// the stream. Messages: kReadResponseFailed, kServerClosedEarly, kResponseHeaderTooLarge,
// kHttpStatusNotOk, kInvalidContentLength, the body's "下载中断" texts (kDownloadInterrupted and
// those after it), or the sink's own.
Result<void> read_http_response(ByteSource& source, const BodySink& sink);

}  // namespace tavro
