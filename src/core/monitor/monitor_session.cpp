/*
 * Runs a serial port on a reader thread that turns bytes into numbered lines and reopens the port
 * after a read error. Bytes go from run() through take_bytes() and end_line() to add_locked(),
 * which numbers each line, writes it to the save file and trims the queue. Callers read from that
 * queue with lines_after() and sleep in wait_after(). mutex_ guards the queue, state, link and
 * save file, while partial_ and the backtrace decoder belong to the reader thread and need no
 * lock. The mutex is not recursive, so code holding it must call add_locked(), not add().
 */
#include "core/monitor/monitor_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/common/lossy_utf8.hpp"
#include "core/common/path_text.hpp"
#include "core/monitor/backtrace.hpp"
#include "core/monitor/monitor_texts.hpp"
#include "core/platform/serial_port.hpp"

namespace tavro {
namespace {

using std::chrono::milliseconds;

// A device that never sends a newline still gets its text shown, in pieces of this size.
constexpr std::size_t kLongestLine = 8192;
constexpr milliseconds kReadSlice{50};
constexpr milliseconds kReopenEvery{300};

std::int64_t now_ms() {
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Follows symbolic links, so a port given as a link compares equal to the device name the system
// lists. A name that cannot be resolved as a path is used as it stands.
std::string canonical_name(const std::string& name) {
    std::error_code error;
    auto path = std::filesystem::canonical(name, error);
    return error ? name : path_text(path);
}

// The USB serial number of the adapter behind `name`, when the system lists one.
std::string usb_serial_of(const std::string& name) {
    const std::string wanted = canonical_name(name);
    for (const SerialPortInfo& port : list_serial_ports_natively()) {
        if (port.name == wanted || port.name == name) return port.usb_serial;
    }
    return {};
}

}  // namespace

const char* state_name(MonitorState state) {
    switch (state) {
        case MonitorState::Connected: return "connected";
        case MonitorState::Waiting: return "waiting";
        case MonitorState::Stopped: return "stopped";
    }
    return "stopped";
}

MonitorSession::MonitorSession(MonitorOptions options) : options_(std::move(options)) {}

Result<std::shared_ptr<MonitorSession>> MonitorSession::start(MonitorOptions options) {
    if (options.baud == 0 || options.baud > 20000000) return fail(fmt::format(kMonitorBadBaud, options.baud));
    TAVRO_TRY(LinkAddress address, parse_link_address(options.port));
    std::shared_ptr<MonitorSession> session(new MonitorSession(std::move(options)));
    session->address_ = address;
    // Comes before the port is opened, so a save file that cannot be written fails the start early
    // and the file receives the session's lines from the first on.
    if (!session->options_.save.empty()) TAVRO_TRY_VOID(session->save_to(session->options_.save));
    TAVRO_TRY(std::unique_ptr<SerialLink> link, open_serial_link(address, session->options_.baud));
    if (address.kind == LinkKind::SerialPort) session->usb_serial_ = usb_serial_of(address.port);
    session->link_ = std::move(link);
    session->add(LineKind::Event, fmt::format(kMonitorOpened, session->options_.port, session->options_.baud));
    // Set before the thread exists, since from then on the reader uses last_byte_ without the
    // lock.
    session->last_byte_ = std::chrono::steady_clock::now();
    session->reader_ = std::thread([raw = session.get()] { raw->run(); });
    return session;
}

MonitorSession::~MonitorSession() { stop(); }

void MonitorSession::stop() {
    std::shared_ptr<SerialLink> link;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        // Only the pointer is taken under the lock. The reader locks mutex_ on each pass, so
        // joining it with the lock held would deadlock.
        link = link_;
    }
    if (link) link->shut();
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    std::lock_guard guard(mutex_);
    // Makes repeated calls harmless, the destructor's included: the closing line is added once,
    // and while the save file is still open, so it lands there too.
    if (state_ != MonitorState::Stopped) {
        add_locked(LineKind::Event, kMonitorStopped, now_ms());
        state_ = MonitorState::Stopped;
    }
    link_.reset();
    if (save_.is_open()) save_.close();
    arrived_.notify_all();
}

MonitorState MonitorSession::state() const {
    std::lock_guard guard(mutex_);
    return state_;
}

std::shared_ptr<SerialLink> MonitorSession::current_link() const {
    std::lock_guard guard(mutex_);
    return link_;
}

Result<std::unique_ptr<SerialLink>> MonitorSession::reopen() {
    std::string name = address_.port;
    if (address_.kind == LinkKind::SerialPort && !usb_serial_.empty()) {
        // A native USB port may come back under another name (ttyACM0 -> ttyACM1).
        for (const SerialPortInfo& port : list_serial_ports_natively()) {
            // If the adapter is not listed, name keeps the port first given, and that one is
            // tried.
            if (port.usb_serial == usb_serial_) name = port.name;
        }
    }
    LinkAddress address = address_;
    address.port = name;
    return open_serial_link(address, options_.baud);
}

void MonitorSession::run() {
    std::vector<char> buffer(16384);
    auto next_try = std::chrono::steady_clock::now();
    for (;;) {
        std::shared_ptr<SerialLink> link;
        {
            std::lock_guard guard(mutex_);
            if (stopping_) break;
            link = link_;
        }
        if (!link) {
            const auto now = std::chrono::steady_clock::now();
            if (now < next_try) {
                // Sleeps in slices of at most 50 ms, so stop() does not have to wait out the full
                // 300 ms between attempts.
                std::this_thread::sleep_for(
                    std::min<std::chrono::steady_clock::duration>(next_try - now, kReadSlice));
                continue;
            }
            next_try = now + kReopenEvery;
            auto opened = reopen();
            if (!opened) continue;
            std::lock_guard guard(mutex_);
            // stop() may have been called while the port was being opened without the lock; the
            // new link is then discarded instead of being installed.
            if (stopping_) break;
            link_ = std::move(*opened);
            state_ = MonitorState::Connected;
            error_.clear();
            add_locked(LineKind::Event, fmt::format(kMonitorReconnected, options_.port), now_ms());
            arrived_.notify_all();
            continue;
        }
        auto got = link->read(buffer.data(), buffer.size(), kReadSlice);
        if (!got) {
            // Whatever was received before the failure becomes a line of its own, ahead of the
            // event saying the port is gone. It has to happen before the lock is taken, because
            // end_line() locks mutex_ itself.
            if (!partial_.empty()) end_line();
            std::lock_guard guard(mutex_);
            // A read that fails once stopping has begun is part of the shutdown and must not be
            // logged as a lost port.
            if (stopping_) break;
            link_.reset();
            state_ = MonitorState::Waiting;
            error_ = got.error();
            add_locked(LineKind::Event, fmt::format(kMonitorPortGone, got.error()), now_ms());
            arrived_.notify_all();
            next_try = std::chrono::steady_clock::now() + kReopenEvery;
            continue;
        }
        // A read that brings nothing is a quiet slice, not an error. With the default 200 ms, an
        // open prompt is shown at the first empty read at least that long after its last byte.
        if (*got > 0) {
            take_bytes(buffer.data(), *got);
            last_byte_ = std::chrono::steady_clock::now();
        } else if (!partial_.empty() &&
                   std::chrono::steady_clock::now() - last_byte_ >= options_.partial_line_after) {
            end_line();
        }
        std::lock_guard guard(mutex_);
        if (save_.is_open()) save_.flush();
        // Once for all the lines of a read: a waiter woken for each would cost more than the line.
        arrived_.notify_all();
    }
}

void MonitorSession::take_bytes(const char* bytes, std::size_t size) {
    std::string_view rest(bytes, size);
    while (!rest.empty()) {
        // partial_ is always shorter than kLongestLine here, so room is at least 1 and each pass
        // makes progress. With 8190 bytes held, room is 2: for "abc\n" no newline is found in
        // "ab", those two bytes complete the line, and "c" becomes the next one.
        const std::size_t room = kLongestLine - partial_.size();
        const std::size_t newline = rest.substr(0, room).find('\n');
        if (newline != std::string_view::npos) {
            partial_.append(rest.substr(0, newline));
            rest.remove_prefix(newline + 1);
            end_line();
        } else if (rest.size() >= room) {
            partial_.append(rest.substr(0, room));
            rest.remove_prefix(room);
            end_line();
        } else {
            partial_.append(rest);
            break;
        }
    }
}

// The line received so far becomes one line: colour codes and the CR of "\r\n" taken off.
void MonitorSession::end_line() {
    std::string raw = std::move(partial_);
    // A moved-from string has unspecified content, so it is emptied explicitly before the next
    // line starts.
    partial_.clear();
    while (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string text = lossy_utf8(strip_ansi(raw));
    std::vector<std::uint32_t> addresses = backtrace_addresses(text);
    // Tried once per session, whatever the outcome. Afterwards either elf_lines_ or elf_error_ is
    // set, which decode_backtrace() relies on.
    if (!addresses.empty() && !elf_tried_) {
        // Opened at the first backtrace, outside the lock: reading the DWARF index takes a while.
        elf_tried_ = true;
        if (options_.elf.empty()) {
            elf_error_ = kBacktraceNoElf;
        } else if (auto opened = open_elf_lines(options_.elf); opened) {
            elf_lines_ = std::move(*opened);
        } else if (opened.error() == kBacktraceUnsupported) {
            elf_error_ = kBacktraceUnsupported;
        } else {
            elf_error_ = fmt::format(kBacktraceElfUnreadable, path_text(options_.elf), opened.error());
        }
    }
    const std::int64_t now = now_ms();
    // The line and its decoded addresses go in under one lock with the same time, so no other line
    // can come between them.
    std::lock_guard guard(mutex_);
    add_locked(LineKind::Device, std::move(text), now);
    if (!addresses.empty()) decode_backtrace(addresses, now);
}

// Needs mutex_ held. Adds one line per address, or a single event with the reason when there is no
// decoder.
void MonitorSession::decode_backtrace(const std::vector<std::uint32_t>& addresses, std::int64_t now) {
    if (!elf_lines_) {
        add_locked(LineKind::Event, elf_error_, now);
        return;
    }
    for (std::uint32_t address : addresses) {
        add_locked(LineKind::Decoded, describe_address(address, elf_lines_->find(address)), now);
    }
}

void MonitorSession::add(LineKind kind, std::string text) {
    std::lock_guard guard(mutex_);
    add_locked(kind, std::move(text), now_ms());
    arrived_.notify_all();
}

// Needs mutex_ held and wakes nobody; callers notify once they have added their lines. Numbers
// rise by one without gaps, and lines leave only at the front, so the queue is always a
// consecutive run, which lines_after() uses to compute positions.
void MonitorSession::add_locked(LineKind kind, std::string text, std::int64_t now) {
    MonitorLine line;
    line.seq = next_seq_++;
    line.time_ms = now;
    line.kind = kind;
    if (kind == LineKind::Device) {
        LogFields fields = parse_log_fields(text);
        line.level = fields.level;
        line.tag = std::move(fields.tag);
        // A panic report is an error whatever it looks like.
        if (!line.level && (is_panic_line(text) || text.find("Backtrace:") != std::string::npos)) line.level = 'E';
    }
    line.text = std::move(text);
    if (save_.is_open()) {
        save_ << line.text << '\n';
        if (!save_) save_error_ = fmt::format(kMonitorSaveFailed, path_text(save_path_), std::strerror(errno));
    }
    // The line has already gone to the save file, so trimming the queue to capacity loses nothing
    // there.
    lines_.push_back(std::move(line));
    while (lines_.size() > options_.capacity) lines_.pop_front();
}

MonitorBatch MonitorSession::lines_after(std::uint64_t since, std::size_t max) const {
    std::lock_guard guard(mutex_);
    MonitorBatch batch;
    batch.last = next_seq_ - 1;
    if (lines_.empty() || since >= batch.last) return batch;
    const std::uint64_t first = lines_.front().seq;
    std::size_t index = 0;
    if (since + 1 < first) {
        batch.dropped = first - since - 1;
    } else {
        index = static_cast<std::size_t>(since + 1 - first);
    }
    // Limiting the count before adding the index keeps a very large max from overflowing.
    const std::size_t end = index + std::min(lines_.size() - index, max);
    batch.lines.assign(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                       lines_.begin() + static_cast<std::ptrdiff_t>(end));
    return batch;
}

void MonitorSession::wait_after(std::uint64_t since, std::chrono::milliseconds wait) const {
    std::unique_lock lock(mutex_);
    // The mutex is released during the wait, so the reader can add lines. The condition is tested
    // first, so a line already there or a stopped session returns at once.
    arrived_.wait_for(lock, wait, [&] { return next_seq_ - 1 > since || state_ == MonitorState::Stopped; });
}

Json MonitorSession::status(std::uint64_t since, std::size_t max) const {
    // Fetched before the lock below, because lines_after() takes the same mutex. A line arriving
    // in between is not lost: last comes from the batch, so a caller continuing from it gets that
    // line next time.
    MonitorBatch batch = lines_after(since, max);
    Json out = Json::object();
    std::lock_guard guard(mutex_);
    out["running"] = state_ != MonitorState::Stopped;
    out["state"] = state_name(state_);
    out["port"] = options_.port;
    out["baud"] = options_.baud;
    out["elf"] = path_text(options_.elf);
    out["save_path"] = path_text(save_path_);
    // A failed save takes precedence over the port's error.
    out["error"] = !save_error_.empty() ? save_error_ : error_;
    out["last"] = batch.last;
    out["dropped"] = batch.dropped;
    Json lines = Json::array();
    for (const MonitorLine& line : batch.lines) lines.push_back(to_json(line));
    out["lines"] = std::move(lines);
    return out;
}

Result<void> MonitorSession::send(std::string_view bytes) {
    std::shared_ptr<SerialLink> link;
    {
        std::lock_guard guard(mutex_);
        link = link_;
        if (!link) return fail(error_.empty() ? kMonitorNotRunning : error_);
    }
    // Written outside the lock so a slow write does not hold up the reader; the shared pointer
    // keeps the link alive even if the reader drops it meanwhile.
    return link->write(bytes);
}

Result<void> MonitorSession::reset(ResetMode mode) {
    std::shared_ptr<SerialLink> link = current_link();
    if (!link) return fail(kMonitorNotRunning);
    // Logged before the reset, so the event stands ahead of the output of the boot it causes.
    add(LineKind::Event, mode == ResetMode::Run ? kMonitorResetRun : kMonitorResetBootloader);
    return reset_device(*link, mode);
}

Result<void> MonitorSession::save_to(const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return fail(fmt::format(kMonitorSaveFailed, path_text(path), std::strerror(errno)));
    // Held from copying the kept lines until save_ is replaced, so no line is missed or written
    // twice in between. A failure before the replacement leaves the previous save file in use.
    std::lock_guard guard(mutex_);
    for (const MonitorLine& line : lines_) file << line.text << '\n';
    file.flush();
    if (!file) return fail(fmt::format(kMonitorSaveFailed, path_text(path), std::strerror(errno)));
    save_ = std::move(file);
    save_path_ = path;
    save_error_.clear();
    add_locked(LineKind::Event, fmt::format(kMonitorSaving, path_text(path)), now_ms());
    arrived_.notify_all();
    return {};
}

}  // namespace tavro
