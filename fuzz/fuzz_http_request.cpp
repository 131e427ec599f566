// Arbitrary bytes as what a browser (or anything else on this machine) sends the page server: a
// request head, an uploaded file's name, a --listen address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/serve/http_request.hpp"
#include "core/serve/listen_address.hpp"
#include "core/serve/uploads.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Every head the server reads ends at its blank line: parse exactly that prefix.
    if (auto end = tavro::request_head_end(text)) {
        auto request = tavro::parse_request_head(text.substr(0, *end));
        if (request) {
            if (request->method.empty() || request->target.empty() || request->target.front() != '/') std::abort();
            if (request->fields.size() > tavro::kMaxRequestFields) std::abort();
            for (const auto& [name, value] : request->fields) {
                if (name.empty() || name.find_first_of(":\r\n ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
                    std::abort();
                if (value.find_first_of("\r\n") != std::string::npos) std::abort();
            }
            if (request->path().find_first_of("?#") != std::string_view::npos) std::abort();
        }
    }

    const std::string name = tavro::upload_file_name(text);
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\<>:\"|?*") != std::string::npos)
        std::abort();
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20) std::abort();

    if (auto address = tavro::parse_listen_address(text)) {
        if (address->host.empty()) std::abort();
        // What was parsed is written back exactly as given.
        if (tavro::url_authority(address->host, address->port) != text) std::abort();
    }
    return 0;
}
