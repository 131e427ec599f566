#include "core/flash/esptool.hpp"

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/firmware/esp_image_format.hpp"
#include "core/flash/esptool_line.hpp"
#include "core/common/lossy_utf8.hpp"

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

void queue_line(LineQueue& queue, std::string_view raw) {
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    LineEntry entry;
    entry.line = lossy_utf8(raw);
    EsptoolLineInfo info = parse_esptool_line(entry.line);
    entry.progress = info.progress;
    entry.stage = std::move(info.stage);
    auto entries = queue.entries.lock();
    if (!entries) return;  // a poisoned queue drops the line, the reading goes on
    (*entries)->push_back(std::move(entry));
}

}  // namespace

EsptoolCommand esptool_command(const std::string& python, const std::string& port,
                               const std::string& mode, const std::string& path) {
    const std::uint64_t address = mode == "full" ? esp_image::kBootloaderOffset : esp_image::kAppOffset;
    EsptoolCommand command;
    command.program = python;
    command.args = {"-m", "esptool", "--chip", "esp32s3", "--port", port, "-b", "460800",
                    // in front of write_flash esptool refuses --verify
                    "write_flash", "--verify", fmt::format("0x{:x}", address), path};
    command.text = python;
    for (const std::string& arg : command.args) command.text += " " + arg;
    return command;
}

void read_esptool_stream(ReadPipe& stream, LineQueue& queue) {
    std::string pending;
    std::size_t scanned = 0;
    char buffer[8192];
    for (;;) {
        long got = stream.read(buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', scanned)) != std::string::npos;) {
            queue_line(queue, std::string_view(pending).substr(start, end - start));
            start = end + 1;
            scanned = start;
        }
        pending.erase(0, start);
        scanned = pending.size();
    }
    if (!pending.empty()) queue_line(queue, pending);
}

Result<void> spawn_esptool_reader(ReadPipe stream, std::shared_ptr<LineQueue> queue) {
    queue->stream_opened();
    auto started = start_detached([stream = std::move(stream), queue]() mutable {
        struct Closing {
            ReadPipe& stream;
            LineQueue& queue;
            ~Closing() {
                stream.close();
                queue.stream_closed();
            }
        } closing{stream, *queue};
        read_esptool_stream(stream, *queue);
    });
    if (!started) queue->stream_closed();
    return started;
}

Result<void> spawn_esptool_waiter(std::shared_ptr<ChildRecord> child, std::shared_ptr<LineQueue> queue,
                                  std::shared_ptr<std::atomic<std::int32_t>> exit_code,
                                  std::shared_ptr<std::atomic<bool>> finished) {
    return start_detached([child, queue, exit_code, finished] {
        struct Publishing {
            std::int32_t code = -1;
            std::atomic<std::int32_t>& exit_code;
            std::atomic<bool>& finished;
            ~Publishing() {
                exit_code.store(code);
                finished.store(true);
            }
        } publish{-1, *exit_code, *finished};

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
    });
}

}  // namespace tavro
