#include "core/serve/uploads.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/common/path_text.hpp"
#include "core/platform/file_write.hpp"
#include "core/platform/private_folder.hpp"
#include "core/serve/serve_texts.hpp"

namespace tavro {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

constexpr std::size_t kMaxNameBytes = 160;

}  // namespace

std::string upload_file_name(std::string_view encoded) {
    std::string name = percent_decoded(encoded);
    if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    std::string clean;
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        clean += std::string_view("<>:\"|?*").find(c) != std::string_view::npos ? '_' : c;
    }
    // Windows drops trailing dots and spaces; a leading dot would hide the file.
    while (!clean.empty() && (clean.back() == '.' || clean.back() == ' ')) clean.pop_back();
    while (!clean.empty() && (clean.front() == '.' || clean.front() == ' ')) clean.erase(0, 1);
    clean = lossy_utf8(clean);
    if (clean.empty() || clean.size() > kMaxNameBytes) return "firmware.bin";
    return clean;
}

UploadFolder::~UploadFolder() {
    std::error_code ignored;
    if (folder_) fs::remove_all(*folder_, ignored);
}

Result<UploadFile> UploadFolder::create(std::string_view name) {
    fs::path target;
    {
        std::lock_guard lock(mutex_);
        if (!folder_) {
            auto made = make_private_folder("tavro-sim-uploads");
            if (!made) return fail(fmt::format(kUploadFolderFailed, made.error()));
            folder_ = *made;
        }
        target = *folder_ / std::to_string(++count_);
    }
    std::error_code error;
    if (!fs::create_directory(target, error)) return fail(fmt::format(kUploadFolderFailed, error.message()));
    target /= path_from_utf8(name);
    auto writer = FileWriter::create_new(target);
    if (!writer) return fail(fmt::format(kUploadWriteFailed, writer.error()));
    return UploadFile(std::move(target), std::move(*writer));
}

UploadFile::~UploadFile() {
    if (finished_) return;
    (void)writer_.close();
    std::error_code ignored;
    fs::remove(path_, ignored);
}

Result<void> UploadFile::write(std::string_view bytes) {
    auto written = writer_.write(bytes);
    if (!written) return fail(fmt::format(kUploadWriteFailed, written.error()));
    return {};
}

Result<fs::path> UploadFile::finish() {
    auto closed = writer_.close();
    if (!closed) return fail(fmt::format(kUploadWriteFailed, closed.error()));
    finished_ = true;
    return path_;
}

}  // namespace tavro
