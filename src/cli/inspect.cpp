#include "cli/inspect.hpp"

#include <fmt/format.h>

#include <iostream>

#include "core/app/json_lines.hpp"
#include "core/firmware/fw_view.hpp"
#include "core/firmware/loader.hpp"
#include "core/firmware/path_text.hpp"

namespace tavro {
namespace {

std::string or_none(const std::optional<std::string>& value) { return value ? *value : "-"; }

void print_text(const FirmwareInfo& info, std::ostream& out) {
    out << path_text(info.path) << '\n';
    out << fmt::format("  size:            {} bytes\n", info.size);
    out << fmt::format("  kind:            {} ({})\n", kind_name(info.kind), kind_label(info.kind));
    out << fmt::format("  partition table: {}\n", info.has_partition_table ? "yes" : "no");
    for (std::size_t i = 0; i < info.images.size(); ++i) {
        const auto& image = info.images[i];
        out << fmt::format("  image {}:         base 0x{:08X}, entry 0x{:08X}, chip id {}, {} segment{}\n", i + 1,
                           image.base, image.entry, image.chip_id, image.segments.size(),
                           image.segments.size() == 1 ? "" : "s");
    }
    out << fmt::format("  server:          {}\n", or_none(info.server));
    out << fmt::format("  user:            {}\n", or_none(info.user));
    out << fmt::format("  wifi:            {}\n", or_none(info.wifi));
}

}  // namespace

int run_inspect(const std::vector<std::string>& files, bool json) {
    int status = 0;
    Json views = Json::array();
    bool printed = false;
    for (const auto& file : files) {
        auto info = load(file);
        if (!info) {
            std::cerr << file << ": " << info.error() << '\n';
            status = 1;
            continue;
        }
        if (json) {
            views.push_back(fw_view(*info));
        } else {
            if (printed) std::cout << '\n';
            print_text(*info, std::cout);
            printed = true;
        }
    }
    if (json) std::cout << dump_json(views) << '\n';
    return status;
}

}  // namespace tavro
