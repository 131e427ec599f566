#include "core/flash/esptool_run.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/flash/flash_texts.hpp"

namespace tavro {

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
