#include "core/device/loader_session.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <span>

#include "core/device/esp_serial_protocol.hpp"
#include "core/device/flash_cipher.hpp"

namespace tavro {
namespace {

std::uint32_t le32(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void put_le32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint8_t block_checksum(std::string_view bytes) {
    std::uint8_t state = esp::kChecksumSeed;
    for (char byte : bytes) state ^= static_cast<std::uint8_t>(byte);
    return state;
}

std::string hex_of(const Md5Bytes& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

std::uint32_t sector_floor(std::uint32_t offset) { return offset - offset % esp::kSectorSize; }

// The sector-rounded end of [offset, offset + size), never past the flash's end.
std::uint32_t sector_ceiling(std::uint64_t end, std::uint32_t flash_size) {
    const std::uint64_t rounded = (end + esp::kSectorSize - 1) / esp::kSectorSize * esp::kSectorSize;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, flash_size));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct LoaderSession::Request {
    std::uint8_t op = 0;
    std::uint32_t checksum = 0;
    std::string_view data;
    std::uint32_t word(std::size_t index) const { return le32(data, index * 4); }
    bool has_words(std::size_t count) const { return data.size() >= count * 4; }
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
    const std::uint16_t length = static_cast<std::uint16_t>(le32(frame, 0) >> 16);
    request.checksum = le32(frame, 4);
    request.data = frame.substr(esp::kHeaderSize);
    if (request.data.size() != length) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    return dispatch(request, out);
}

LoaderSession::Link LoaderSession::dispatch(const Request& request, std::string& out) {
    namespace cmd = esp::command;
    const auto invalid = [&] {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
    };
    if (security_.secure_download && !allowed_in_secure_download(request.op)) {
        answer_refused(out);
        return Link::keep;
    }
    switch (request.op) {
        case cmd::kSync: {
            static constexpr std::array<std::uint8_t, 4> kLead{0x07, 0x07, 0x12, 0x20};
            if (request.data.size() != esp::kSyncDataSize ||
                !std::equal(kLead.begin(), kLead.end(), as_bytes(request.data).begin())) {
                return Link::keep;  // the ROM stays silent on anything that is not a sync
            }
            const std::uint32_t value = stub_running_ ? 0 : esp::kRomSyncValue;
            for (int i = 0; i < esp::kSyncAnswers; ++i) answer(request.op, value, {}, out);
            return Link::keep;
        }
        case cmd::kReadReg:
            if (request.data.size() != 4) return invalid(), Link::keep;
            read_register(request, out);
            return Link::keep;
        case cmd::kWriteReg:
            if (request.data.empty() || request.data.size() % 16 != 0) return invalid(), Link::keep;
            write_register(request, out);
            return Link::keep;
        case cmd::kGetSecurityInfo: security_info(request, out); return Link::keep;
        case cmd::kSpiSetParams:
            if (request.data.size() != 24) return invalid(), Link::keep;
            answer(request.op, 0, {}, out);
            return Link::keep;
        case cmd::kSpiAttach:
            if (request.data.size() != 4 && request.data.size() != 8) return invalid(), Link::keep;
            answer(request.op, 0, {}, out);
            return Link::keep;
        case cmd::kChangeBaudrate:
            if (request.data.size() != 8) return invalid(), Link::keep;
            answer(request.op, 0, {}, out);
            return Link::keep;
        case cmd::kMemBegin:
            if (request.data.size() != 16) return invalid(), Link::keep;
            answer(request.op, 0, {}, out);
            return Link::keep;
        case cmd::kMemData:
            if (!request.has_words(4) || request.word(0) != request.data.size() - 16) return invalid(), Link::keep;
            if (block_checksum(request.data.substr(16)) != request.checksum) {
                answer_error(request.op, esp::rom_error::kBadChecksum, esp::stub_error::kBadDataChecksum, out);
                return Link::keep;
            }
            code_uploaded_ = true;
            answer(request.op, 0, {}, out);
            return Link::keep;
        case cmd::kMemEnd:
            if (request.data.size() != 8) return invalid(), Link::keep;
            mem_end(request, out);
            return Link::keep;
        case cmd::kFlashBegin:
        case cmd::kFlashDeflBegin: return begin_write(request, request.op == cmd::kFlashDeflBegin, out);
        case cmd::kFlashData:
        case cmd::kFlashDeflData: return write_block(request, request.op == cmd::kFlashDeflData, out);
        case cmd::kFlashEnd:
        case cmd::kFlashDeflEnd:
            if (request.data.size() != 4) return invalid(), Link::keep;
            end_write(request, out);
            return Link::keep;
        case cmd::kSpiFlashMd5:
            if (request.data.size() != 16) return invalid(), Link::keep;
            spi_flash_md5(request, out);
            return Link::keep;
        case cmd::kReadFlashSlow:
            if (stub_running_) break;
            if (read_hook_set()) {
                start_stub(out);  // the ROM's read jumps into the uploaded stub, which answers nothing
                return Link::keep;
            }
            if (request.data.size() != 8) return invalid(), Link::keep;
            read_flash_slow(request, out);
            return Link::keep;
        case cmd::kEraseFlash:
            if (!stub_running_) break;
            (void)flash_.erase(0, flash_.size());
            emit_({DeviceEvent::Kind::erased, 0, flash_.size(), {}});
            answer(request.op, 0, {}, out);
            return Link::keep;
        case cmd::kEraseRegion:
            if (!stub_running_) break;
            if (request.data.size() != 8) return invalid(), Link::keep;
            erase_region(request, out);
            return Link::keep;
        case cmd::kReadFlash:
            if (!stub_running_) break;
            if (request.data.size() != 16) return invalid(), Link::keep;
            read_flash(request, out);
            return Link::keep;
        case cmd::kRunUserCode:
            if (!stub_running_) break;
            reset_pending_ = true;  // the stub jumps to the firmware without a word
            return Link::keep;
        default: break;
    }
    answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kInvalidCommand, out);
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
    put_le32(packet, value);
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

// Secure Download Mode takes the sync, the SPI set-up, the baud rate, plain flash writes and the
// security info; nothing that reads the flash or memory, and no code into RAM.
bool LoaderSession::allowed_in_secure_download(std::uint8_t op) const {
    namespace cmd = esp::command;
    switch (op) {
        case cmd::kSync:
        case cmd::kSpiAttach:
        case cmd::kSpiSetParams:
        case cmd::kChangeBaudrate:
        case cmd::kFlashBegin:
        case cmd::kFlashData:
        case cmd::kFlashEnd:
        case cmd::kGetSecurityInfo: return true;
        default: return false;
    }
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

LoaderSession::Link LoaderSession::begin_write(const Request& request, bool compressed, std::string& out) {
    // Size, blocks, block size, offset, and (all but the oldest ROMs) the encryption flag.
    if (request.data.size() != 16 && request.data.size() != 20) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    write_.reset();
    auto state = std::make_unique<WriteState>();
    state->compressed = compressed;
    state->size = request.word(0);
    state->blocks = request.word(1);
    state->block_size = request.word(2);
    state->offset = request.word(3);
    state->encrypted = request.data.size() == 20 && request.word(4) == 1;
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

LoaderSession::Link LoaderSession::write_block(const Request& request, bool compressed, std::string& out) {
    if (!write_ || write_->finished || write_->compressed != compressed) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kNotInFlashMode, out);
        return Link::keep;
    }
    WriteState& state = *write_;
    if (!request.has_words(4) || request.word(0) != request.data.size() - 16 ||
        request.word(0) > state.block_size) {
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kBadDataLength, out);
        return Link::keep;
    }
    const std::string_view payload = request.data.substr(16);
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

void LoaderSession::end_write(const Request& request, std::string& out) {
    // The argument is "stay in the loader": 0 asks the chip to reboot into its firmware.
    const bool reboot = request.word(0) == 0;
    if (write_ && !write_->finished && stub_running_) {
        write_.reset();
        answer_error(request.op, esp::rom_error::kInvalidMessage, esp::stub_error::kNotEnoughData, out);
        return;
    }
    write_.reset();
    answer(request.op, 0, {}, out);
    // The ROM leaves the loader on either value; the stub only when asked to reboot.
    if (reboot || !stub_running_) reset_pending_ = true;
}

void LoaderSession::spi_flash_md5(const Request& request, std::string& out) {
    const std::uint32_t address = request.word(0);
    const std::uint32_t size = request.word(1);
    if (!flash_.contains(address, size)) {
        answer_error(request.op, esp::rom_error::kFlashReadLength, esp::stub_error::kBadDataLength, out);
        return;
    }
    Md5Bytes digest = flash_.md5(address, size);
    if (faults_.bad_md5) digest[0] ^= 0x5A;
    const std::string hex = hex_of(digest);
    emit_({DeviceEvent::Kind::md5, address, size, hex});
    if (stub_running_) {
        answer(request.op, 0, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), out);
    } else {
        answer(request.op, 0, hex, out);  // the ROM sends the digest as 32 hexadecimal digits
    }
}

void LoaderSession::read_flash_slow(const Request& request, std::string& out) {
    const std::uint32_t address = request.word(0);
    const std::uint32_t size = request.word(1);
    if (size > esp::kSlowReadBlock || !flash_.contains(address, size)) {
        answer_error(request.op, esp::rom_error::kFlashReadLength, 0, out);
        return;
    }
    std::vector<std::uint8_t> bytes = flash_.read(address, size);
    bytes.resize(esp::kSlowReadBlock, 0xFF);
    answer(request.op, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
}

void LoaderSession::read_flash(const Request& request, std::string& out) {
    auto state = std::make_unique<ReadState>();
    state->offset = request.word(0);
    state->length = request.word(1);
    state->packet = request.word(2);
    state->in_flight = request.word(3);
    if (!flash_.contains(state->offset, state->length) || state->length == 0) {
        answer_error(request.op, 0, esp::stub_error::kBadDataLength, out);
        return;
    }
    if (state->packet == 0 || state->packet > kMaxBlockSize || state->in_flight == 0) {
        answer_error(request.op, 0, esp::stub_error::kBadBlockSize, out);
        return;
    }
    answer(request.op, 0, {}, out);
    read_ = std::move(state);
    send_read_packets(out);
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
    const std::uint32_t acked = le32(frame, 0);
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

void LoaderSession::erase_region(const Request& request, std::string& out) {
    const std::uint32_t address = request.word(0);
    const std::uint32_t size = request.word(1);
    if (address % esp::kSectorSize != 0 || size % esp::kSectorSize != 0 || !flash_.contains(address, size)) {
        answer_error(request.op, 0, esp::stub_error::kBadDataLength, out);
        return;
    }
    (void)flash_.erase(address, size);
    emit_({DeviceEvent::Kind::erased, address, size, {}});
    answer(request.op, 0, {}, out);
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

void LoaderSession::read_register(const Request& request, std::string& out) {
    const std::uint32_t address = request.word(0);
    if (address == esp::kChipDetectMagicReg) chip_detected();
    answer(request.op, register_value(address), {}, out);
}

void LoaderSession::write_register(const Request& request, std::string& out) {
    bool hard_reset = false;
    for (std::size_t at = 0; at + 16 <= request.data.size(); at += 16) {
        const std::uint32_t address = le32(request.data, at);
        const std::uint32_t value = le32(request.data, at + 4);
        const std::uint32_t mask = le32(request.data, at + 8);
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
}

void LoaderSession::security_info(const Request& request, std::string& out) {
    chip_detected();
    answer(request.op, 0,
           security_info_bytes(security_, faults_.wrong_chip ? esp::kEsp32c3ChipId : esp::kEsp32s3ChipId), out);
}

void LoaderSession::mem_end(const Request& request, std::string& out) {
    const bool run = request.word(0) == 0;
    answer(request.op, 0, {}, out);
    // With Secure Boot on, the ESP32-S3's ROM answers but runs nothing.
    if (run && !security_.secure_boot) start_stub(out);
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
