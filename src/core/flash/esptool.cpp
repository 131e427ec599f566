/*
 * Builds the command line of an esptool write and the text shown for it, without starting
 * anything. esptool_command turns a flash mode into one file at one address and passes it to
 * esptool_write_command, which chooses the subcommand by version and appends each file.
 */
#include "core/flash/esptool.hpp"

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/platform/process.hpp"

namespace tavro {

std::string python_program() {
    for (const char* program : kPythonPrograms)
        if (program_on_path(program)) return program;
    return kPythonPrograms.front();
}

EsptoolCommand esptool_command(const std::string& python, const std::string& port, FlashMode mode,
                               const std::string& path, const std::optional<EsptoolVersion>& version) {
    const std::uint64_t address = mode == FlashMode::Full ? esp_image::kBootloaderOffset : esp_image::kAppOffset;
    // The text shows the path as given; esptool, which runs in a folder of its own
    // (ChildFolder::Private), is told where the file is from ours.
    return esptool_write_command(python, port, {{address, absolute_path_text(path), path}}, version);
}

EsptoolCommand esptool_write_command(const std::string& python, const std::string& port,
                                     const std::vector<EsptoolWrite>& files,
                                     const std::optional<EsptoolVersion>& version) {
    EsptoolCommand command;
    command.program = python;
    command.args = {"-m", "esptool", "--chip", "esp32s3", "--port", port, "-b", "460800"};
    // One answer decides both the subcommand's spelling and the flag the caller sees, so the two
    // cannot disagree.
    command.verify = takes_verify(version);
    if (command.verify) {
        // in front of write_flash esptool refuses --verify
        command.args.insert(command.args.end(), {"write_flash", "--verify"});
    } else {
        command.args.emplace_back("write-flash");
    }
    command.text = python;
    // Has to run before the files are added: from there on args gets file.path while the text gets
    // file.shown, and joining later would show the absolute paths.
    for (const std::string& arg : command.args) command.text += " " + arg;
    for (const EsptoolWrite& file : files) {
        const std::string address = fmt::format("0x{:x}", file.address);
        command.args.insert(command.args.end(), {address, file.path});
        command.text += " " + address + " " + file.shown;
    }
    return command;
}

}  // namespace tavro
