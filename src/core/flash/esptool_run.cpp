#include "core/flash/esptool_run.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "core/common/detached_jobs.hpp"
#include "core/flash/esptool_hint.hpp"
#include "core/flash/esptool_line.hpp"
#include "core/flash/esptool_output.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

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

const ExtraEnvironment& esptool_environment() {
    static const ExtraEnvironment kExtra = {{"NO_COLOR", "1"}, {"PYTHONUNBUFFERED", "1"}};
    return kExtra;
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
    // Shared, as the thread's work must be copyable; the reader is its only user.
    auto pipe = std::make_shared<ReadPipe>(std::move(stream));
    auto started = start_detached_thread([pipe, queue, which] {
        struct Closing {
            ReadPipe& stream;
            LineQueue& queue;
            ~Closing() {
                stream.close();
                queue.stream_closed();
            }
        } closing{*pipe, *queue};
        PipeSource source(*pipe);
        read_esptool_stream(source, *queue, which);
    });
    if (!started) queue->stream_closed();
    return started;
}

Result<void> spawn_esptool_waiter(std::shared_ptr<ChildRecord> child, std::shared_ptr<LineQueue> queue,
                                  std::shared_ptr<std::atomic<std::int32_t>> exit_code,
                                  std::shared_ptr<std::atomic<bool>> finished, std::function<void()> ended) {
    return start_detached_thread([child, queue, exit_code, finished, ended = std::move(ended)] {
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

std::string esptool_start_failure(const std::string& error) { return fmt::format(kEsptoolStartFailed, error); }

Result<RealRun> start_esptool(const EsptoolCommand& command, std::function<void()> ended) {
    // Standard input is nothing: in --headless mode ours is the request stream.
    // A folder of its own: Python would run an esptool.py planted in ours.
    auto spawned = spawn_piped(command.program, command.args, ChildInput::Nothing, esptool_environment(),
                               ChildFolder::Private);
    if (!spawned) return fail(esptool_start_failure(spawned.error()));

    RealRun run;
    run.command = command.text;
    if (auto record = run.child->lock()) **record = spawned->process;

    auto give_up = [&](const std::string& error) {
        kill_process(spawned->process);
        wait_until_ended(spawned->process);
        reap(spawned->process);
        return fail(esptool_start_failure(error));
    };
    if (auto started = spawn_esptool_reader(std::move(spawned->out), run.line_queue, OutputStream::Out); !started)
        return give_up(started.error());
    if (auto started = spawn_esptool_reader(std::move(spawned->err), run.line_queue, OutputStream::Err); !started)
        return give_up(started.error());
    if (auto started =
            spawn_esptool_waiter(run.child, run.line_queue, run.exit_code, run.finished, std::move(ended));
        !started)
        return give_up(started.error());
    return run;
}

bool drain_esptool(RealRun& run, const std::function<void(LineEntry&)>& line,
                   const std::function<void(const LineEntry&)>& shown) {
    // The flag first: every line queued before esptool's end was published is
    // then drained below, none is left behind.
    const bool done = run.finished->load();
    if (auto entries = run.line_queue->entries.lock()) {
        for (LineEntry& entry : **entries) line(entry);
        (*entries)->clear();
    }
    if (auto unended = run.line_queue->unended.lock()) {
        for (const std::optional<LineEntry>& update : **unended)
            if (update) shown(*update);
    }
    return done;
}

void kill_esptool(const RealRun& run) {
    if (auto record = run.child->lock()) {
        if (**record) kill_process(***record);
    }
}

}  // namespace tavro
