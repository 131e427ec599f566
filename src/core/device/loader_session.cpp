#include "core/device/loader_session.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <span>

#include "core/common/byte_reads.hpp"
#include "core/common/byte_writes.hpp"
#include "core/common/text.hpp"
#include "core/device/esp_serial_protocol.hpp"
#include "core/device/flash_cipher.hpp"

namespace tavro {
namespace {

ByteSpan as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Little-endian; 0 where the bytes run short (never, once a command's size is checked).
std::uint32_t word_at(std::string_view bytes, std::size_t at) { return u32_at(as_bytes(bytes), at).value_or(0); }

std::uint8_t block_checksum(std::string_view bytes) {
    std::uint8_t state = esp::kChecksumSeed;
    for (char byte : bytes) state ^= static_cast<std::uint8_t>(byte);
    return state;
}

std::uint32_t sector_floor(std::uint32_t offset) { return offset - offset % esp::kSectorSize; }

// The sector-rounded end of [offset, offset + size), never past the flash's end.
std::uint32_t sector_ceiling(std::uint64_t end, std::uint32_t flash_size) {
    const std::uint64_t rounded = (end + esp::kSectorSize - 1) / esp::kSectorSize * esp::kSectorSize;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, flash_size));
}

}  // namespace

struct LoaderSession::Request {
    std::uint8_t op = 0;
    std::uint32_t checksum = 0;
    std::string_view data;
    std::uint32_t word(std::size_t index) const { return word_at(data, index * 4); }
};

// A FLASH_BEGIN or FLASH_DEFL_BEGIN in progress: the region the client announced and how far
// its blocks have come. Nothing is ever written outside [offset, offset + size).
struct LoaderSession::WriteState {
    bool compressed = false;
    bool encrypted = false;  // the ROM encrypts the data with the flash key as it writes
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t blocks = 0;
    std::uint32_t block_size = 0;
    std::uint32_t next_seq = 0;
    std::uint32_t written = 0;
    std::uint64_t drop_after = UINT64_MAX;
    bool finished = false;
    bool inflating = false;
    bool stream_end = false;
    z_stream stream{};

    ~WriteState() {
        if (inflating) inflateEnd(&stream);
    }
};

// The stub's READ_FLASH: packets go out while fewer than `in_flight` wait for their
// acknowledgement; the MD5 of the whole range follows the last one.
struct LoaderSession::ReadState {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t packet = 0;
    std::uint32_t in_flight = 0;
    std::uint32_t sent = 0;
    std::uint32_t acked = 0;
};

LoaderSession::LoaderSession(VirtualFlash& flash, DeviceFaults faults, Emit emit, DeviceSecurity security)
    : flash_(flash), faults_(faults), emit_(std::move(emit)), security_(security) {}

LoaderSession::~LoaderSession() = default;

LoaderSession::Link LoaderSession::receive(std::string_view bytes, std::string& out) {
    // A chip that never syncs hears nothing.
    if (faults_.no_sync) return Link::keep;
    Link link = Link::keep;
    decoder_.feed(bytes, [&](std::string_view frame) {
        if (link == Link::close) return;
        link = handle(frame, out);
        if (reset_pending_) {
            reset_pending_ = false;
            reset_chip();
        }
    });
    return link;
}

void LoaderSession::end() {
    if (write_unsignalled_) {
        write_unsignalled_ = false;
        emit_({DeviceEvent::Kind::flash_finished, 0, 0, {}});
    }
}

LoaderSession::Link LoaderSession::handle(std::string_view frame, std::string& out) {
    if (read_) {
        if (frame.size() == 4) {
            read_flash_ack(frame, out);
            return Link::keep;
        }
        read_.reset();  // the client gave up the read and moved on
    }
    if (frame.size() < esp::kHeaderSize || static_cast<std::uint8_t>(frame[0]) != esp::kRequest) return Link::keep;
    Request request;
    request.op = static_cast<std::uint8_t>(frame[1]);
    const std::uint16_t length = u16_at(as_bytes(frame), 2).value_or(0);
    request.checksum = word_at(frame, 4);
    request.data = frame.substr(esp::kHeaderSize);
    if (request.data.size() != length) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    return dispatch(request, out);
}

struct LoaderSession::Command {
    // Which loader knows the command: the ROM, the flasher stub or both.
    enum class Loaders : std::uint8_t { rom, stub, both };

    std::uint8_t op;
    esp::DataSize size;
    Loaders loaders;
    bool secure_download;  // Secure Download Mode takes it
    Handler handler;

    bool known_by(bool stub_running) const {
        return loaders == Loaders::both || (loaders == Loaders::stub) == stub_running;
    }
};

// Every command the chip knows. Secure Download Mode takes the sync, the SPI set-up, the baud rate,
// plain flash writes and the security info: nothing that reads the flash or memory, and no code
// into RAM.
const LoaderSession::Command* LoaderSession::find_command(std::uint8_t op) {
    namespace cmd = esp::command;
    namespace size = esp::data_size;
    using enum Command::Loaders;
    constexpr esp::DataSize kAny{};
    static constexpr Command kCommands[] = {
        // Code, data sizes, loaders, taken in Secure Download Mode, handler.
        // Anything but a sync's own bytes goes unanswered, so the sync looks at its size itself.
        {cmd::kSync, kAny, both, true, &LoaderSession::sync},
        {cmd::kReadReg, size::kReadReg, both, false, &LoaderSession::read_register},
        {cmd::kWriteReg, size::kWriteReg, both, false, &LoaderSession::write_register},
        {cmd::kGetSecurityInfo, kAny, both, true, &LoaderSession::security_info},
        {cmd::kSpiSetParams, size::kSpiSetParams, both, true, &LoaderSession::acknowledge},
        {cmd::kSpiAttach, size::kSpiAttach, both, true, &LoaderSession::acknowledge},
        {cmd::kChangeBaudrate, size::kChangeBaudrate, both, true, &LoaderSession::acknowledge},
        {cmd::kMemBegin, size::kMemBegin, both, false, &LoaderSession::acknowledge},
        {cmd::kMemData, size::kDataBlock, both, false, &LoaderSession::mem_data},
        {cmd::kMemEnd, size::kMemEnd, both, false, &LoaderSession::mem_end},
        {cmd::kFlashBegin, size::kFlashBegin, both, true, &LoaderSession::begin_write},
        {cmd::kFlashDeflBegin, size::kFlashBegin, both, false, &LoaderSession::begin_write},
        // A data block is checked against the write in progress first, then its size.
        {cmd::kFlashData, kAny, both, true, &LoaderSession::write_block},
        {cmd::kFlashDeflData, kAny, both, false, &LoaderSession::write_block},
        {cmd::kFlashEnd, size::kFlashEnd, both, true, &LoaderSession::end_write},
        {cmd::kFlashDeflEnd, size::kFlashEnd, both, false, &LoaderSession::end_write},
        {cmd::kSpiFlashMd5, size::kSpiFlashMd5, both, false, &LoaderSession::spi_flash_md5},
        {cmd::kReadFlashSlow, size::kReadFlashSlow, rom, false, &LoaderSession::read_flash_slow},
        {cmd::kEraseFlash, kAny, stub, false, &LoaderSession::erase_flash},
        {cmd::kEraseRegion, size::kEraseRegion, stub, false, &LoaderSession::erase_region},
        {cmd::kReadFlash, size::kReadFlash, stub, false, &LoaderSession::read_flash},
        {cmd::kRunUserCode, kAny, stub, false, &LoaderSession::run_user_code},
    };
    for (const Command& command : kCommands) {
        if (command.op == op) return &command;
    }
    return nullptr;
}

LoaderSession::Link LoaderSession::dispatch(const Request& request, std::string& out) {
    const Command* command = find_command(request.op);
    // Secure Download Mode refuses alike what it does not take and what no loader knows.
    if (security_.secure_download && !(command && command->secure_download)) {
        answer_refused(out);
        return Link::keep;
    }
    if (!command || !command->known_by(stub_running_)) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kInvalidCommand, out);
        return Link::keep;
    }
    if (!command->size.fits(request.data.size())) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    return (this->*command->handler)(request, out);
}

LoaderSession::Link LoaderSession::sync(const Request& request, std::string& out) {
    static constexpr std::array<std::uint8_t, 4> kLead{0x07, 0x07, 0x12, 0x20};
    if (request.data.size() != esp::kSyncDataSize ||
        !std::equal(kLead.begin(), kLead.end(), as_bytes(request.data).begin())) {
        return Link::keep;  // the ROM stays silent on anything that is not a sync
    }
    const std::uint32_t value = stub_running_ ? 0 : esp::kRomSyncValue;
    for (int i = 0; i < esp::kSyncAnswers; ++i) answer(request.op, value, {}, out);
    return Link::keep;
}

// A command whose settings the virtual chip has no use for: it only answers.
LoaderSession::Link LoaderSession::acknowledge(const Request& request, std::string& out) {
    answer(request.op, 0, {}, out);
    return Link::keep;
}

LoaderSession::Link LoaderSession::mem_data(const Request& request, std::string& out) {
    if (request.word(0) != request.data.size() - esp::kBlockHeaderSize) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    if (block_checksum(request.data.substr(esp::kBlockHeaderSize)) != request.checksum) {
        answer_error(request.op, esp::rom_error::kBadChecksum, esp::stub_error::kBadDataChecksum, out);
        return Link::keep;
    }
    code_uploaded_ = true;
    answer(request.op, 0, {}, out);
    return Link::keep;
}

LoaderSession::Link LoaderSession::erase_flash(const Request& request, std::string& out) {
    (void)flash_.erase(0, flash_.size());
    emit_({DeviceEvent::Kind::erased, 0, flash_.size(), {}});
    answer(request.op, 0, {}, out);
    return Link::keep;
}

LoaderSession::Link LoaderSession::run_user_code(const Request&, std::string&) {
    reset_pending_ = true;  // the stub jumps to the firmware without a word
    return Link::keep;
}

void LoaderSession::answer(std::uint8_t op, std::uint32_t value, std::string_view data, std::string& out) {
    const std::size_t status = stub_running_ ? esp::kStubStatusSize : esp::kRomStatusSize;
    std::string& packet = scratch_;
    packet.clear();
    packet.push_back(static_cast<char>(esp::kAnswer));
    packet.push_back(static_cast<char>(op));
    const auto length = static_cast<std::uint16_t>(data.size() + status);
    packet.push_back(static_cast<char>(length & 0xFF));
    packet.push_back(static_cast<char>(length >> 8));
    append_u32(packet, value);
    packet.append(data);
    packet.append(status, '\0');
    slip_encode(packet, out);
}

void LoaderSession::answer_error(std::uint8_t op, std::uint8_t rom_code, std::uint8_t stub_code,
                                 std::string& out) {
    std::string& packet = scratch_;
    packet.clear();
    packet.push_back(static_cast<char>(esp::kAnswer));
    packet.push_back(static_cast<char>(op));
    if (stub_running_) {
        packet.append({'\x02', '\x00', 0, 0, 0, 0});
        packet.push_back(static_cast<char>(stub_code));
        packet.push_back('\0');
    } else {
        packet.append({'\x04', '\x00', 0, 0, 0, 0});
        packet.push_back('\x01');
        packet.push_back(static_cast<char>(rom_code));
        packet.append(2, '\0');
    }
    slip_encode(packet, out);
}

// The ROM refuses without naming the command: the answer's command byte is 0, which is how
// esptool tells a command the loader does not take from one that failed.
void LoaderSession::answer_refused(std::string& out) {
    std::string& packet = scratch_;
    packet.clear();
    packet.append({static_cast<char>(esp::kAnswer), '\0', '\x04', '\0', 0, 0, 0, 0});
    packet.push_back('\x01');
    packet.push_back(static_cast<char>(esp::rom_error::kInvalidMessage));
    packet.append(2, '\0');
    slip_encode(packet, out);
}

Result<void> LoaderSession::store(std::uint32_t offset, std::span<std::uint8_t> bytes) {
    if (write_ && write_->encrypted) flash_cipher_apply(offset, bytes);
    return flash_.write(offset, bytes);
}

LoaderSession::Link LoaderSession::begin_write(const Request& request, std::string& out) {
    const bool compressed = request.op == esp::command::kFlashDeflBegin;
    write_.reset();
    auto state = std::make_unique<WriteState>();
    state->compressed = compressed;
    state->size = request.word(0);
    state->blocks = request.word(1);
    state->block_size = request.word(2);
    state->offset = request.word(3);
    // All but the oldest ROMs take a fifth word: the encryption flag.
    state->encrypted = request.data.size() > 16 && request.word(4) == 1;
    if (state->encrypted && !security_.flash_encryption) {
        // No flash key burnt: the chip has nothing to encrypt with.
        answer_error(request.op, esp::rom_error::kFailedToAct, esp::stub_error::kFailedSpiOp, out);
        return Link::keep;
    }
    if (!flash_.contains(state->offset, state->size)) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    if (state->block_size == 0 || state->block_size > kMaxBlockSize) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadBlockSize, out);
        return Link::keep;
    }
    if (state->size == 0) {
        // esptool's way to leave the loader: an empty write, then the end command.
        answer(request.op, 0, {}, out);
        return Link::keep;
    }
    if (compressed) {
        if (inflateInit(&state->stream) != Z_OK) {
            answer_error(request.op, esp::rom_error::kFailedToAct, esp::stub_error::kInflate, out);
            return Link::keep;
        }
        state->inflating = true;
    }
    if (faults_.drop_at_percent) {
        state->drop_after = std::uint64_t(state->size) * *faults_.drop_at_percent / 100;
    }
    // The flash is erased a whole sector at a time, as a real chip does.
    const std::uint32_t erase_from = sector_floor(state->offset);
    const std::uint32_t erase_to = sector_ceiling(std::uint64_t(state->offset) + state->size, flash_.size());
    (void)flash_.erase(erase_from, erase_to - erase_from);
    write_ = std::move(state);
    answer(request.op, 0, {}, out);
    return Link::keep;
}

LoaderSession::Link LoaderSession::write_block(const Request& request, std::string& out) {
    const bool compressed = request.op == esp::command::kFlashDeflData;
    if (!write_ || write_->finished || write_->compressed != compressed) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kNotInFlashMode, out);
        return Link::keep;
    }
    WriteState& state = *write_;
    if (!esp::data_size::kDataBlock.fits(request.data.size()) ||
        request.word(0) != request.data.size() - esp::kBlockHeaderSize || request.word(0) > state.block_size) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    const std::string_view payload = request.data.substr(esp::kBlockHeaderSize);
    if (block_checksum(payload) != request.checksum) {
        answer_error(request.op, esp::rom_error::kBadChecksum, esp::stub_error::kBadDataChecksum, out);
        return Link::keep;
    }
    // A block sent again after a lost answer is taken again; one from the future is refused.
    const std::uint32_t seq = request.word(1);
    if (seq != state.next_seq || seq >= state.blocks) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kTooMuchData, out);
        return Link::keep;
    }
    if (state.written >= state.drop_after) return Link::close;

    if (!compressed) {
        // The last block comes padded to the block size: what lies past the region is dropped.
        const std::uint32_t room = state.size - state.written;
        auto take = static_cast<std::uint32_t>(std::min<std::size_t>(payload.size(), room));
        take = static_cast<std::uint32_t>(std::min<std::uint64_t>(take, state.drop_after - state.written));
        std::vector<std::uint8_t>& block = inflate_buffer_;
        block.assign(payload.begin(), payload.begin() + take);
        if (auto written = store(state.offset + state.written, block); !written) {
            answer_error(request.op, esp::rom_error::kFlashWrite, esp::stub_error::kFailedSpiOp, out);
            return Link::keep;
        }
        state.written += take;
    } else {
        std::vector<std::uint8_t>& inflated = inflate_buffer_;
        inflated.resize(kMaxBlockSize);
        state.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
        state.stream.avail_in = static_cast<uInt>(payload.size());
        // Inflated a piece at a time into the flash: the stream runs on across blocks.
        while (!state.stream_end) {
            // With a drop armed, the output stops exactly at the drop point.
            const auto room = std::min<std::uint64_t>(inflated.size(), state.drop_after - state.written);
            state.stream.next_out = inflated.data();
            state.stream.avail_out = static_cast<uInt>(room);
            const int code = inflate(&state.stream, Z_NO_FLUSH);
            if (code == Z_BUF_ERROR) break;  // no input left to go on with
            const auto produced = static_cast<std::uint32_t>(room - state.stream.avail_out);
            if (code != Z_OK && code != Z_STREAM_END) {
                answer_error(request.op, esp::rom_error::kDeflate, esp::stub_error::kInflate, out);
                write_.reset();
                return Link::keep;
            }
            if (produced > state.size - state.written) {
                answer_error(request.op, esp::rom_error::kDeflate, esp::stub_error::kTooMuchData, out);
                write_.reset();
                return Link::keep;
            }
            if (auto written = store(state.offset + state.written, std::span(inflated.data(), produced));
                !written) {
                answer_error(request.op, esp::rom_error::kFlashWrite, esp::stub_error::kFailedSpiOp, out);
                return Link::keep;
            }
            state.written += produced;
            if (code == Z_STREAM_END) state.stream_end = true;
            if (state.written >= state.drop_after) return Link::close;
            // Output room left over means the input ran out.
            if (state.stream.avail_out != 0) break;
        }
    }
    ++state.next_seq;
    if (state.written >= state.drop_after) return Link::close;
    if (state.next_seq == state.blocks || state.stream_end) finish_write();
    answer(request.op, 0, {}, out);
    return Link::keep;
}

void LoaderSession::finish_write() {
    write_->finished = true;
    write_unsignalled_ = true;
    emit_({DeviceEvent::Kind::wrote, write_->offset, write_->written, {}});
}

LoaderSession::Link LoaderSession::end_write(const Request& request, std::string& out) {
    // The argument is "stay in the loader": 0 asks the chip to reboot into its firmware.
    const bool reboot = request.word(0) == 0;
    if (write_ && !write_->finished && stub_running_) {
        write_.reset();
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kNotEnoughData, out);
        return Link::keep;
    }
    write_.reset();
    answer(request.op, 0, {}, out);
    // The ROM leaves the loader on either value; the stub only when asked to reboot.
    if (reboot || !stub_running_) reset_pending_ = true;
    return Link::keep;
}

LoaderSession::Link LoaderSession::spi_flash_md5(const Request& request, std::string& out) {
    const std::uint32_t address = request.word(0);
    const std::uint32_t size = request.word(1);
    if (!flash_.contains(address, size)) {
        answer_error(request.op, esp::rom_error::kFlashReadLength, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    Md5Bytes digest = flash_.md5(address, size);
    if (faults_.bad_md5) digest[0] ^= 0x5A;
    const std::string hex = hex_text(digest);
    emit_({DeviceEvent::Kind::md5, address, size, hex});
    if (stub_running_) {
        answer(request.op, 0, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), out);
    } else {
        answer(request.op, 0, hex, out);  // the ROM sends the digest as 32 hexadecimal digits
    }
    return Link::keep;
}

LoaderSession::Link LoaderSession::read_flash_slow(const Request& request, std::string& out) {
    if (read_hook_set()) {
        start_stub(out);  // the ROM's read jumps into the uploaded stub, which answers nothing
        return Link::keep;
    }
    const std::uint32_t address = request.word(0);
    const std::uint32_t size = request.word(1);
    if (size > esp::kSlowReadBlock || !flash_.contains(address, size)) {
        answer_error(request.op, esp::rom_error::kFlashReadLength, 0, out);
        return Link::keep;
    }
    std::vector<std::uint8_t> bytes = flash_.read(address, size);
    bytes.resize(esp::kSlowReadBlock, 0xFF);
    answer(request.op, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
    return Link::keep;
}

LoaderSession::Link LoaderSession::read_flash(const Request& request, std::string& out) {
    auto state = std::make_unique<ReadState>();
    state->offset = request.word(0);
    state->length = request.word(1);
    state->packet = request.word(2);
    state->in_flight = request.word(3);
    if (!flash_.contains(state->offset, state->length) || state->length == 0) {
        answer_error(request.op, 0, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    if (state->packet == 0 || state->packet > kMaxBlockSize || state->in_flight == 0) {
        answer_error(request.op, 0, esp::stub_error::kBadBlockSize, out);
        return Link::keep;
    }
    answer(request.op, 0, {}, out);
    read_ = std::move(state);
    send_read_packets(out);
    return Link::keep;
}

void LoaderSession::send_read_packets(std::string& out) {
    ReadState& state = *read_;
    while (state.sent < state.length && (state.sent - state.acked) / state.packet < state.in_flight) {
        const std::uint32_t size = std::min(state.packet, state.length - state.sent);
        const std::vector<std::uint8_t> bytes = flash_.read(state.offset + state.sent, size);
        slip_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
        state.sent += size;
    }
}

void LoaderSession::read_flash_ack(std::string_view frame, std::string& out) {
    ReadState& state = *read_;
    const std::uint32_t acked = word_at(frame, 0);
    if (acked > state.sent || acked < state.acked) {
        read_.reset();  // not an acknowledgement of ours: the read is over
        return;
    }
    state.acked = acked;
    if (state.acked < state.length) {
        send_read_packets(out);
        return;
    }
    Md5Bytes digest = flash_.md5(state.offset, state.length);
    if (faults_.bad_md5) digest[0] ^= 0x5A;
    slip_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), out);
    emit_({DeviceEvent::Kind::read, state.offset, state.length, {}});
    read_.reset();
}

LoaderSession::Link LoaderSession::erase_region(const Request& request, std::string& out) {
    const std::uint32_t address = request.word(0);
    const std::uint32_t size = request.word(1);
    if (address % esp::kSectorSize != 0 || size % esp::kSectorSize != 0 || !flash_.contains(address, size)) {
        answer_error(request.op, 0, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    (void)flash_.erase(address, size);
    emit_({DeviceEvent::Kind::erased, address, size, {}});
    answer(request.op, 0, {}, out);
    return Link::keep;
}

std::uint32_t LoaderSession::register_value(std::uint32_t address) const {
    if (auto found = registers_.find(address); found != registers_.end()) return found->second;
    if (auto efuse = security_efuse_word(security_, address)) return *efuse;
    switch (address) {
        case esp::kChipDetectMagicReg:
            return faults_.wrong_chip ? esp::kEsp32c3MagicValue : esp::kEsp32s3MagicValue;
        // A locally administered MAC: 02:54:41:56:52:4F ("TAVRO").
        case esp::efuse::kMac0: return 0x4156524F;
        case esp::efuse::kMac1: return 0x00000254;
        // Chip revision v0.2, package QFN56, no embedded flash or PSRAM.
        case esp::efuse::kBlock1Word3: return esp::kChipRevisionMinor << esp::efuse::kMinorRevisionShift;
        case esp::kRtcCntlOption1Reg: return esp::kForceDownloadBoot;
        default: return 0;
    }
}

LoaderSession::Link LoaderSession::read_register(const Request& request, std::string& out) {
    const std::uint32_t address = request.word(0);
    if (address == esp::kChipDetectMagicReg) chip_detected();
    answer(request.op, register_value(address), {}, out);
    return Link::keep;
}

LoaderSession::Link LoaderSession::write_register(const Request& request, std::string& out) {
    bool hard_reset = false;
    // Each entry: address, value, mask, delay.
    const std::size_t entry = esp::data_size::kWriteReg.step;
    for (std::size_t at = 0; at + entry <= request.data.size(); at += entry) {
        const std::uint32_t address = word_at(request.data, at);
        const std::uint32_t value = word_at(request.data, at + 4);
        const std::uint32_t mask = word_at(request.data, at + 8);
        std::uint32_t now = (register_value(address) & ~mask) | (value & mask);
        if (address == esp::spi::kCmd && (now & esp::spi::kCmdUsr)) {
            // The SPI user command runs at once; only reading the flash id answers anything.
            const std::uint32_t command = register_value(esp::spi::kUsr2) & 0xFF;
            std::uint32_t answer_word = 0;
            if (command == esp::spi::kReadId) {
                std::uint32_t capacity = 0;
                while ((1u << (capacity + 1)) <= flash_.size() && capacity < 31) ++capacity;
                answer_word = esp::kFlashManufacturer | esp::kFlashType << 8 | capacity << 16;
            }
            registers_[esp::spi::kW0] = answer_word;
            now &= ~esp::spi::kCmdUsr;
        }
        if (address == esp::kRtcCntlOption1Reg && (mask & esp::kForceDownloadBoot) &&
            !(value & esp::kForceDownloadBoot)) {
            hard_reset = true;  // esptool's hard reset clears forced download mode first
        }
        registers_[address] = now;
    }
    answer(request.op, 0, {}, out);
    if (hard_reset) reset_pending_ = true;
    return Link::keep;
}

LoaderSession::Link LoaderSession::security_info(const Request& request, std::string& out) {
    chip_detected();
    answer(request.op, 0,
           security_info_bytes(security_, faults_.wrong_chip ? esp::kEsp32c3ChipId : esp::kEsp32s3ChipId), out);
    return Link::keep;
}

LoaderSession::Link LoaderSession::mem_end(const Request& request, std::string& out) {
    const bool run = request.word(0) == 0;
    answer(request.op, 0, {}, out);
    // With Secure Boot on, the ESP32-S3's ROM answers but runs nothing.
    if (run && !security_.secure_boot) start_stub(out);
    return Link::keep;
}

void LoaderSession::start_stub(std::string& out) {
    if (stub_running_) return;
    // Whatever was uploaded is taken to be a flasher stub; it greets once it runs.
    stub_running_ = true;
    slip_encode(esp::kStubGreeting, out);
    emit_({DeviceEvent::Kind::stub_started, 0, 0, {}});
}

bool LoaderSession::read_hook_set() const {
    const auto found = registers_.find(esp::kRomSpiflashReadPointer);
    return code_uploaded_ && found != registers_.end() && found->second >= esp::kIramStart &&
           found->second < esp::kIramEnd;
}

void LoaderSession::chip_detected() {
    if (chip_reported_) return;
    chip_reported_ = true;
    emit_({DeviceEvent::Kind::chip_detected, 0, 0, faults_.wrong_chip ? "ESP32-C3" : "ESP32-S3"});
}

void LoaderSession::reset_chip() {
    emit_({DeviceEvent::Kind::reset, 0, 0, {}});
    if (write_unsignalled_) {
        write_unsignalled_ = false;
        emit_({DeviceEvent::Kind::flash_finished, 0, 0, {}});
    }
    // Back in the ROM loader, as the chip is after a reset with the boot pin held.
    stub_running_ = false;
    chip_reported_ = false;
    write_.reset();
    read_.reset();
    registers_.clear();
    code_uploaded_ = false;
}

}  // namespace tavro
