#include "core/flash/esptool.hpp"

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/flash/esptool_hint.hpp"
#include "core/flash/esptool_line.hpp"
#include "core/flash/esptool_output.hpp"

namespace tavro {
namespace {

// Threads are started and left running. Nothing may escape a detached thread:
// it would end the whole program.
template <class Body>
Result<void> start_detached(Body body) {
    try {
        std::thread([body = std::move(body)]() mutable {
            try {
                body();
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
    return {};
}

LineEntry classify(std::string line) {
    LineEntry entry;
    EsptoolLineInfo info = parse_esptool_line(line);
    entry.progress = info.progress;
    entry.stage = std::move(info.stage);
    entry.error = info.error;
    entry.hint = esptool_hint(line);
    entry.line = std::move(line);
    return entry;
}

// Reads a pipe, waiting at most `limit` while a line is unended.
class PipeSource : public OutputSource {
public:
    explicit PipeSource(ReadPipe& pipe) : pipe_(pipe) {}
    long read(char* buffer, std::size_t size, std::optional<std::chrono::milliseconds> limit) override {
        return limit ? pipe_.read_within(buffer, size, *limit) : pipe_.read(buffer, size);
    }

private:
    ReadPipe& pipe_;
};

}  // namespace

std::string python_program() {
    for (const char* program : kPythonPrograms)
        if (program_on_path(program)) return program;
    return kPythonPrograms.front();
}

const ExtraEnvironment& esptool_environment() {
    static const ExtraEnvironment kExtra = {{"NO_COLOR", "1"}, {"PYTHONUNBUFFERED", "1"}};
    return kExtra;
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
    command.verify = takes_verify(version);
    if (command.verify) {
        // in front of write_flash esptool refuses --verify
        command.args.insert(command.args.end(), {"write_flash", "--verify"});
    } else {
        command.args.emplace_back("write-flash");
    }
    command.text = python;
    for (const std::string& arg : command.args) command.text += " " + arg;
    for (const EsptoolWrite& file : files) {
        const std::string address = fmt::format("0x{:x}", file.address);
        command.args.insert(command.args.end(), {address, file.path});
        command.text += " " + address + " " + file.shown;
    }
    return command;
}

void read_esptool_stream(OutputSource& source, LineQueue& queue, OutputStream stream) {
    const auto index = static_cast<std::size_t>(stream);
    OutputSplitter splitter(
        [&](std::string line) {
            LineEntry entry = classify(std::move(line));
            auto entries = queue.entries.lock();
            if (!entries) return;  // a poisoned queue drops the line, the reading goes on
            (*entries)->push_back(std::move(entry));
        },
        [&](std::string text) {
            std::optional<LineEntry> shown;
            if (!text.empty()) shown = classify(std::move(text));
            if (auto unended = queue.unended.lock()) (**unended)[index] = std::move(shown);
        });
    char buffer[8192];
    for (;;) {
        const auto limit = splitter.wants_quiet() ? std::optional(kQuietMoment) : std::nullopt;
        const long got = source.read(buffer, sizeof buffer, limit);
        if (got == kReadQuiet) {
            splitter.quiet();
            continue;
        }
        if (got <= 0) break;
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    splitter.finish();
}

Result<void> spawn_esptool_reader(ReadPipe stream, std::shared_ptr<LineQueue> queue, OutputStream which) {
    queue->stream_opened();
    auto started = start_detached([stream = std::move(stream), queue, which]() mutable {
        struct Closing {
            ReadPipe& stream;
            LineQueue& queue;
            ~Closing() {
                stream.close();
                queue.stream_closed();
            }
        } closing{stream, *queue};
        PipeSource source(stream);
        read_esptool_stream(source, *queue, which);
    });
    if (!started) queue->stream_closed();
    return started;
}

Result<void> spawn_esptool_waiter(std::shared_ptr<ChildRecord> child, std::shared_ptr<LineQueue> queue,
                                  std::shared_ptr<std::atomic<std::int32_t>> exit_code,
                                  std::shared_ptr<std::atomic<bool>> finished, std::function<void()> ended) {
    return start_detached([child, queue, exit_code, finished, ended = std::move(ended)] {
        struct Publishing {
            std::int32_t code = -1;
            std::atomic<std::int32_t>& exit_code;
            std::atomic<bool>& finished;
            ~Publishing() {
                exit_code.store(code);
                finished.store(true);
            }
        };
        {
            Publishing publish{-1, *exit_code, *finished};

            std::optional<ChildProcess> process;
            if (auto record = child->lock()) process = **record;
            if (process) {
                // The lock is not held while waiting, so an abort can kill at once.
                wait_until_ended(*process);
                auto record = child->lock();
                publish.code = reap(*process);
                // Reaped under the lock: an abort after this finds no process and
                // never signals an id the system may have given to someone else.
                if (record) **record = std::nullopt;
            }
            // esptool's last lines ("Hash of data verified.", "Hard resetting…")
            // may still be in the pipes; a grandchild holding them open must not
            // keep the session running, hence the limit.
            queue->wait_streams_closed(kOutputDrainLimit);
        }
        if (ended) ended();
    });
}

}  // namespace tavro
