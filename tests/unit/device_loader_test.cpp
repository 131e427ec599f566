// The virtual ESP32-S3's loader: what the ROM and the flasher stub answer, what reaches the flash,
// and what never may.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common/byte_writes.hpp"
#include "core/common/digests.hpp"
#include "core/device/esp_serial_protocol.hpp"
#include "core/device/flash_cipher.hpp"
#include "core/device/loader_session.hpp"

namespace tavro {
namespace {

namespace cmd = esp::command;

// Reads four bytes, least significant first, by shifting them in from the highest down. The cast
// to an unsigned byte keeps a value such as 0xFF from being sign-extended over the bytes already
// read. The caller makes sure that at + 4 lies inside the text.
std::uint32_t le32_at(std::string_view b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

// XOR of all bytes, starting from 0xEF. For "data" the bytes 64, 61, 74, 61 give 0x10, and with
// the start value 0xFF. It covers the payload of a data block, not the 16 bytes that block() puts
// before it.
std::uint32_t checksum(std::string_view data) {
    std::uint8_t state = 0xEF;
    for (char c : data) state ^= static_cast<std::uint8_t>(c);
    return state;
}

// One response frame taken apart by Client::command. Where data ends and status begins is not
// marked in the frame, so the split is right only if the caller gave the right data size.
struct Answer {
    std::uint8_t op = 0;
    std::uint32_t value = 0;
    std::string data;  // without the status bytes
    std::string status;
};

// A client speaking to the session as esptool does, bytes in and out with no socket.
class Client {
public:
    // The event callback holds this, so a Client has to stay where it was built. Events are kept
    // as their described text, in the order they come, which lets tests compare whole sequences.
    explicit Client(DeviceFaults faults = {}, std::uint32_t flash_size = 1u << 20, DeviceSecurity security = {})
        : flash_(*VirtualFlash::open(flash_size)),
          session_(
              *flash_, faults, [this](const DeviceEvent& e) { events.push_back(describe(e)); }, security) {}

    // Sends a request and returns the frames that came back.
    std::vector<std::string> send(std::uint8_t op, const std::string& data, std::uint32_t chk = 0) {
        // The header is a zero for a request, the command, and the data length in two bytes, low
        // byte first; the checksum word and the data follow. The length is taken from the data
        // itself, so a request with a wrong length has to go through raw().
        std::string packet{'\0', static_cast<char>(op), static_cast<char>(data.size() & 0xFF),
                           static_cast<char>(data.size() >> 8)};
        packet += u32_bytes(chk) + data;
        std::string wire;
        slip_encode(packet, wire);
        return raw(wire);
    }

    // Hands already framed bytes to the session and splits its output into frames.
    // Acknowledgements and malformed packets use it directly, since they do not have the form that
    // send() builds. Each call replaces link with the session's latest verdict on the connection.
    std::vector<std::string> raw(std::string_view wire) {
        std::string out;
        link = session_.receive(wire, out);
        std::vector<std::string> frames;
        SlipDecoder decoder(1 << 20);
        decoder.feed(out, [&](std::string_view f) { frames.emplace_back(f); });
        return frames;
    }

    // For commands that are answered by exactly one frame; where silence, several frames or a
    // greeting are expected, tests call send() instead. data_size is the number of bytes between
    // the 8-byte header and the status. Left at 0 for a command that returns data, it would put
    // that data into status.
    Answer command(std::uint8_t op, const std::string& data, std::uint32_t chk = 0, std::size_t data_size = 0) {
        auto frames = send(op, data, chk);
        EXPECT_EQ(frames.size(), 1u) << "op " << int(op);
        // EXPECT_EQ does not stop the test, so an empty answer is returned here before front()
        // could be called on an empty list.
        if (frames.empty()) return {};
        const std::string& f = frames.front();
        Answer a;
        EXPECT_EQ(static_cast<std::uint8_t>(f[0]), 1);
        a.op = static_cast<std::uint8_t>(f[1]);
        a.value = le32_at(f, 4);
        a.data = f.substr(8, data_size);
        a.status = f.substr(8 + data_size);
        return a;
    }

    bool stub_running() const { return session_.stub_running(); }
    // Success is all zeros, in two bytes from the stub and four from the ROM. The session is asked
    // at each call, so the same expectation works before and after run_stub.
    std::string ok() const { return std::string(session_.stub_running() ? 2 : 4, '\0'); }

    // Uploads eight bytes to memory and jumps into them, which moves the session from the ROM
    // loader to the stub. It expects the ROM to be running and Secure Boot to be off. A failed
    // ASSERT in here leaves this function but not the test that called it.
    void run_stub() {
        EXPECT_EQ(
            command(cmd::kMemBegin, u32_bytes(8) + u32_bytes(1) + u32_bytes(0x800) + u32_bytes(0x40380000)).status,
            ok());
        // C0 and DB are SLIP's frame end and escape bytes, so the upload gets through only if both
        // are escaped on the way out and restored by the session.
        const std::string code = "\xC0\xDB stub!";
        EXPECT_EQ(
            command(cmd::kMemData, u32_bytes(code.size()) + u32_bytes(0) + u32_bytes(0) + u32_bytes(0) + code,
                    checksum(code))
                .status,
            ok());
        // send() and not command(), because two frames come back: the answer to MEM_END and then
        // the stub's greeting.
        auto frames = send(cmd::kMemEnd, u32_bytes(0) + u32_bytes(0x40380004));
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1], "OHAI");
        ASSERT_TRUE(session_.stub_running());
    }

    // The 16 bytes in front of a payload are its length, its sequence number counted from 0, and
    // two zero words. Flash, compressed and memory data all use this form.
    std::string block(std::uint32_t seq, const std::string& payload) {
        return u32_bytes(payload.size()) + u32_bytes(seq) + u32_bytes(0) + u32_bytes(0) + payload;
    }

    // Reads the flash directly and not through the loader, so it also works where the loader
    // refuses reads and does not rely on the commands under test.
    std::string flash_bytes(std::uint32_t at, std::uint32_t n) {
        auto v = flash_->read(at, n);
        return {v.begin(), v.end()};
    }

    // Stays declared before session_, which is constructed from *flash_: members are initialized
    // in the order of their declaration.
    std::unique_ptr<VirtualFlash> flash_;
    LoaderSession session_;
    std::vector<std::string> events;
    LoaderSession::Link link = LoaderSession::Link::keep;
};

std::string sync_data() { return std::string("\x07\x07\x12\x20", 4) + std::string(32, '\x55'); }

// Repeatable bytes from a linear congruential generator whose 32-bit state wraps around. Bits 16
// to 23 of each state are used, as the low bits of such a generator repeat after short cycles. The
// same n and seed give the same bytes.
std::string pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

std::string zlib_of(const std::string& data) {
    // compressBound gives the largest size the result can have; compress2 then replaces it with
    // the real one, to which the buffer is cut.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                        data.size(), 9),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(DeviceLoader, RomSyncsEightTimesAndSaysWhatItIs) {
    Client c;
    auto answers = c.send(cmd::kSync, sync_data());
    ASSERT_EQ(answers.size(), 8u);
    for (const auto& a : answers) {
        // A response starts with 1 and then repeats the command byte, 8 for SYNC.
        EXPECT_EQ(a.substr(0, 2), "\x01\x08");
        EXPECT_NE(le32_at(a, 4), 0u);  // the ROM's sync value; the stub's is 0
        EXPECT_EQ(a.size(), 12u);      // four status bytes
    }
    // Not a sync: the ROM stays silent.
    EXPECT_TRUE(c.send(cmd::kSync, "\x07\x07").empty());

    // The 20 bytes of data hold the flags word at 0, the flash encryption count at 4, the purposes
    // of seven key blocks from 5 to 11, and the chip id at 12.
    auto info = c.command(cmd::kGetSecurityInfo, "", 0, 20);
    EXPECT_EQ(le32_at(info.data, 12), 9u);  // ESP32-S3
    EXPECT_EQ(c.command(cmd::kReadReg, u32_bytes(esp::kChipDetectMagicReg)).value, 9u);
    EXPECT_EQ(c.command(cmd::kReadReg, u32_bytes(esp::efuse::kMac0)).value, 0x4156524Fu);

    // The flash id through the SPI user-command registers, as esptool drives them.
    const std::uint32_t usr2 = esp::spi::kUsr2;
    // A register write is four words: address, value, mask and delay. This one puts the read-id
    // command 0x9F in place; the next sets the bit that starts it, and the answer appears in W0.
    c.command(cmd::kWriteReg, u32_bytes(usr2) + u32_bytes(7u << 28 | 0x9F) + u32_bytes(0xFFFFFFFF) + u32_bytes(0));
    c.command(cmd::kWriteReg,
              u32_bytes(esp::spi::kCmd) + u32_bytes(esp::spi::kCmdUsr) + u32_bytes(0xFFFFFFFF) + u32_bytes(0));
    // The start bit has to read as 0 again, since a client polls it to learn that the command is
    // done.
    EXPECT_EQ(c.command(cmd::kReadReg, u32_bytes(esp::spi::kCmd)).value & esp::spi::kCmdUsr, 0u);
    EXPECT_EQ(c.command(cmd::kReadReg, u32_bytes(esp::spi::kW0)).value, 0x1440EFu);  // 1 MiB: 2^0x14

    // Several requests above could tell a client which chip this is, yet the event is reported
    // once.
    EXPECT_EQ(c.events, (std::vector<std::string>{"chip detected: ESP32-S3"}));
}

// The security eFuses as GET_SECURITY_INFO and the eFuse registers give them, each state alone.
TEST(DeviceLoader, SecurityStatesAsTheRomAndTheEfusesReportThem) {
    // One security state with the same facts in two forms: as fields of GET_SECURITY_INFO and as
    // bits of the eFuse registers. Both must agree, whichever a client reads.
    struct Case {
        const char* name;
        DeviceSecurity security;
        std::uint32_t flags;
        std::uint8_t crypt_cnt;
        std::string purposes;  // key blocks 0 to 6
        std::uint32_t data1, data2, data3;
    };
    const std::string none(7, '\0');
    // In data1 the key purposes take four bits each, block 0 from bit 24 and block 1 from bit 28,
    // so purpose 9 in block 1 is 9 << 28. The encryption count 1 sits at bit 18. The purpose
    // strings give their length, because a literal with zeros in it would otherwise end at the
    // first one.
    const std::vector<Case> cases = {
        {"none", {}, 0, 0, none, 0, 0, 0},
        {"secure boot", {.secure_boot = true}, 0x1, 0, std::string("\0\x09\0\0\0\0\0", 7), 9u << 28, 1u << 20, 0},
        {"flash encryption",
         {.flash_encryption = true},
         0,
         1,
         std::string("\x04\0\0\0\0\0\0", 7),
         1u << 18 | 4u << 24,
         0,
         0},
        {"secure download", {.secure_download = true}, 0x4, 0, none, 0, 0, 1u << 5},
    };
    for (const auto& k : cases) {
        Client c({}, 1u << 20, k.security);
        auto info = c.command(cmd::kGetSecurityInfo, "", 0, 20);
        EXPECT_EQ(le32_at(info.data, 0), k.flags) << k.name;
        EXPECT_EQ(static_cast<std::uint8_t>(info.data[4]), k.crypt_cnt) << k.name;
        EXPECT_EQ(info.data.substr(5, 7), k.purposes) << k.name;
        EXPECT_EQ(le32_at(info.data, 12), 9u) << k.name;
        if (k.security.secure_download) continue;  // no register reads there
        EXPECT_EQ(c.command(cmd::kReadReg, u32_bytes(esp::efuse::kRdRepeatData1)).value, k.data1) << k.name;
        EXPECT_EQ(c.command(cmd::kReadReg, u32_bytes(esp::efuse::kRdRepeatData2)).value, k.data2) << k.name;
        EXPECT_EQ(c.command(cmd::kReadReg, u32_bytes(esp::efuse::kRdRepeatData3)).value, k.data3) << k.name;
    }
}

// Secure Download Mode: plain flash writes go in; reads, memory, registers, compressed writes and
// MD5 are refused without naming the command (command byte 0, "invalid message").
TEST(DeviceLoader, SecureDownloadModeTakesOnlyPlainFlashWrites) {
    Client c({}, 1u << 20, {.secure_download = true});
    EXPECT_EQ(c.send(cmd::kSync, sync_data()).size(), 8u);
    const std::string payload = pattern(0x400);
    // The five words are the size of the region, the number of blocks, the block size, the flash
    // address and the encryption flag.
    EXPECT_EQ(c.command(cmd::kFlashBegin,
                        u32_bytes(0x1000) + u32_bytes(1) + u32_bytes(0x400) + u32_bytes(0x3000) + u32_bytes(0))
                  .status,
              c.ok());
    EXPECT_EQ(c.command(cmd::kFlashData, c.block(0, payload), checksum(payload)).status, c.ok());
    EXPECT_EQ(c.flash_bytes(0x3000, 0x400), payload);
    const std::vector<std::pair<std::uint8_t, std::string>> refused = {
        {cmd::kReadReg, u32_bytes(esp::efuse::kMac0)},
        {cmd::kWriteReg, u32_bytes(esp::kRtcCntlOption1Reg) + u32_bytes(0) + u32_bytes(1) + u32_bytes(0)},
        {cmd::kMemBegin, u32_bytes(8) + u32_bytes(1) + u32_bytes(0x800) + u32_bytes(0x40380000)},
        {cmd::kMemEnd, u32_bytes(0) + u32_bytes(0x40380004)},
        {cmd::kReadFlashSlow, u32_bytes(0x3000) + u32_bytes(64)},
        {cmd::kSpiFlashMd5, u32_bytes(0x3000) + u32_bytes(0x400) + u32_bytes(0) + u32_bytes(0)},
        {cmd::kFlashDeflBegin,
         u32_bytes(0x1000) + u32_bytes(1) + u32_bytes(0x400) + u32_bytes(0x3000) + u32_bytes(0)},
        {cmd::kEraseFlash, ""},
    };
    for (const auto& [op, data] : refused) {
        auto a = c.command(op, data);
        // Elsewhere an answer repeats the command it belongs to; here the byte is 0, so a client
        // cannot match the refusal to its request by it.
        EXPECT_EQ(a.op, 0) << int(op);
        EXPECT_EQ(a.status, std::string("\x01\x05\0\0", 4)) << int(op);
    }
    EXPECT_FALSE(c.stub_running());
}

// With flash encryption on, an encrypted write (the begin's fifth word 1) stores ciphertext that
// the boot's decryption turns back into the data; a plain write is stored as sent. Without a
// flash key the ROM refuses an encrypted write.
TEST(DeviceLoader, EncryptedWritesStoreCiphertext) {
    const std::string payload = pattern(0x400, 7);
    // The same request runs with and without a flash key; without one the begin itself is refused,
    // so no data block follows.
    for (bool key : {true, false}) {
        Client c({}, 1u << 20, {.flash_encryption = key});
        auto begun = c.command(cmd::kFlashBegin, u32_bytes(0x1000) + u32_bytes(1) + u32_bytes(0x400) +
                                                     u32_bytes(0x20000) + u32_bytes(1));
        if (!key) {
            EXPECT_EQ(begun.status.substr(0, 2), "\x01\x06");
            continue;
        }
        ASSERT_EQ(begun.status, c.ok());
        EXPECT_EQ(c.command(cmd::kFlashData, c.block(0, payload), checksum(payload)).status, c.ok());
        std::string stored = c.flash_bytes(0x20000, 0x400);
        EXPECT_NE(stored, payload);
        std::vector<std::uint8_t> back(stored.begin(), stored.end());
        // The cipher works in place and takes the flash address, which has to be the one the data
        // was written to.
        flash_cipher_apply(0x20000, back);
        EXPECT_EQ(std::string(back.begin(), back.end()), payload);
        // The same bytes elsewhere encrypt differently: the cipher depends on the address.
        std::vector<std::uint8_t> moved(payload.begin(), payload.end());
        flash_cipher_apply(0x30000, moved);
        EXPECT_NE(std::string(moved.begin(), moved.end()), stored);
    }
}

// With Secure Boot on, the ESP32-S3's ROM does not run what a MEM_END asks it to; esptool points the
// ROM's flash read function at its stub and calls it with READ_FLASH_SLOW, which then greets.
TEST(DeviceLoader, SecureBootStartsTheStubOnlyThroughTheRomsReadHook) {
    Client c({}, 1u << 20, {.secure_boot = true});
    const std::string code = "stub";
    EXPECT_EQ(
        c.command(cmd::kMemBegin, u32_bytes(4) + u32_bytes(1) + u32_bytes(0x800) + u32_bytes(0x40380000)).status,
        c.ok());
    EXPECT_EQ(c.command(cmd::kMemData, c.block(0, code), checksum(code)).status, c.ok());
    // Compare run_stub, where the same command brings two frames.
    EXPECT_EQ(c.send(cmd::kMemEnd, u32_bytes(0) + u32_bytes(0x40380000)).size(), 1u);  // the answer, no greeting
    EXPECT_FALSE(c.stub_running());
    // The value is the address the code was uploaded to, and the full mask replaces the whole
    // pointer.
    c.command(cmd::kWriteReg, u32_bytes(esp::kRomSpiflashReadPointer) + u32_bytes(0x40380000) +
                                  u32_bytes(0xFFFFFFFF) + u32_bytes(0));
    // The greeting is the one frame that comes back: the uploaded code runs in place of the ROM's
    // read, so no normal answer precedes it.
    EXPECT_EQ(c.send(cmd::kReadFlashSlow, u32_bytes(0) + u32_bytes(0)), (std::vector<std::string>{"OHAI"}));
    EXPECT_TRUE(c.stub_running());
}

// The fault has to show in both places that identify the chip, the security info and the magic
// register, or a client would see two different chips.
TEST(DeviceLoader, WrongChipFaultSaysEsp32c3) {
    Client c(DeviceFaults{.wrong_chip = true, .drop_at_percent = std::nullopt});
    EXPECT_EQ(le32_at(c.command(cmd::kGetSecurityInfo, "", 0, 20).data, 12), 5u);
    EXPECT_EQ(c.command(cmd::kReadReg, u32_bytes(esp::kChipDetectMagicReg)).value, esp::kEsp32c3MagicValue);
}

TEST(DeviceLoader, ErrorsAsTheRomAndTheStubGiveThem) {
    Client c;
    const std::string payload = "data";
    // One faulty request and the error each loader gives for it. The ROM puts a 1 first and its
    // code second, the stub its code first and then 0, so 0x07 and 0xC1 below become 01 07 and C1
    // 00.
    struct Case {
        const char* name;
        std::uint8_t op;
        std::string data;
        std::uint32_t chk;
        std::uint8_t rom_error;   // status 1, then this
        std::uint8_t stub_error;  // this, then 0
    };
    // The flash has 0x100000 bytes. The MD5 request starts in its last sector and ends at
    // 0x101000, so a check of the start address alone would accept it. In the ROM round no
    // MEM_BEGIN comes before the block with the bad checksum, and the answer still names the
    // checksum.
    const std::vector<Case> cases = {
        {"unknown command", 0x77, "", 0, 0x05, 0xC3},
        {"short read register", cmd::kReadReg, "ab", 0, 0x05, 0xC0},
        {"bad block checksum", cmd::kMemData, c.block(0, payload), checksum(payload) ^ 1, 0x07, 0xC1},
        {"write outside the flash", cmd::kFlashBegin,
         u32_bytes(0x2000) + u32_bytes(2) + u32_bytes(0x1000) + u32_bytes(0xFFF000) + u32_bytes(0), 0, 0x05, 0xC0},
        {"data with no begin", cmd::kFlashData, c.block(0, payload), checksum(payload), 0x05, 0xC6},
        {"MD5 past the end", cmd::kSpiFlashMd5,
         u32_bytes(0xFF000) + u32_bytes(0x2000) + u32_bytes(0) + u32_bytes(0), 0, 0x0A, 0xC0},
    };
    // The ROM round has to come first: run_stub changes the session for good here, as nothing in
    // this test resets it.
    for (bool stub : {false, true}) {
        if (stub) c.run_stub();
        for (const auto& k : cases) {
            auto a = c.command(k.op, k.data, k.chk);
            EXPECT_EQ(a.op, k.op) << k.name;
            const std::string expected = stub ? std::string{static_cast<char>(k.stub_error), '\0'}
                                              : std::string{'\x01', static_cast<char>(k.rom_error)};
            EXPECT_EQ(a.status.substr(0, 2), expected) << k.name << (stub ? " (stub)" : " (ROM)");
            EXPECT_EQ(a.status.size(), stub ? 2u : 4u) << k.name;
        }
    }
    // A length field that disagrees with the data.
    std::string wire;
    // The length field says 9 while four bytes follow, which send() cannot produce. The literal is
    // split before "abcd" because a hexadecimal escape would take in the letters after it.
    slip_encode(std::string("\x00\x0A\x09\x00\x00\x00\x00\x00"
                            "abcd",
                            12),
                wire);
    EXPECT_EQ(c.raw(wire).size(), 1u);
    // None of the refused requests may have touched the flash, so its start is still erased.
    EXPECT_EQ(c.flash_bytes(0, 16), std::string(16, '\xFF'));
}

// Each command's data sizes and the loaders that know it. A size the command does not take gets
// "bad data length" and leaves the flash alone; a command the running loader does not know gets
// "invalid command" (the ROM calls both "invalid message").
TEST(DeviceLoader, EachCommandTakesItsSizesFromTheLoadersThatKnowIt) {
    // Which loader accepts the command at all; this decides between the error for a bad length and
    // the error for an unknown command.
    enum Known { both, rom_only, stub_only };
    struct Case {
        const char* name;
        std::uint8_t op;
        std::size_t size;  // one the command does not take
        Known known;
    };
    // Each size is near an accepted one or misses a required part: a register write is 16 bytes
    // per register, so 24 is one and a half, and 12 bytes of memory data do not even fill the
    // 16-byte block header.
    const std::vector<Case> cases = {
        {"read register", cmd::kReadReg, 8, both},
        {"write register", cmd::kWriteReg, 24, both},
        {"SPI parameters", cmd::kSpiSetParams, 20, both},
        {"SPI attach", cmd::kSpiAttach, 12, both},
        {"baud rate", cmd::kChangeBaudrate, 4, both},
        {"memory begin", cmd::kMemBegin, 20, both},
        {"memory data", cmd::kMemData, 12, both},
        {"memory end", cmd::kMemEnd, 4, both},
        {"flash begin", cmd::kFlashBegin, 24, both},
        {"compressed begin", cmd::kFlashDeflBegin, 12, both},
        {"flash end", cmd::kFlashEnd, 8, both},
        {"compressed end", cmd::kFlashDeflEnd, 0, both},
        {"MD5", cmd::kSpiFlashMd5, 12, both},
        {"slow read", cmd::kReadFlashSlow, 12, rom_only},
        {"erase region", cmd::kEraseRegion, 4, stub_only},
        {"read flash", cmd::kReadFlash, 12, stub_only},
    };
    const std::string rom_invalid("\x01\x05\0\0", 4), bad_length_stub("\xC0\0", 2);
    Client c;
    // A marker at address 0, where the all-zero requests and the foreign erase commands below
    // point. If one of them ran, these bytes could change.
    c.flash_->write(0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("keep"), 4));
    for (bool stub : {false, true}) {
        if (stub) c.run_stub();
        for (const auto& k : cases) {
            const auto where = std::string(k.name) + (stub ? " (stub)" : " (ROM)");
            // For a command of one loader, both sides of the comparison must agree. A ROM command
            // gives false == false with the ROM, so it is known, and false == true with the stub,
            // so it is not.
            const bool known = k.known == both || (k.known == stub_only) == stub;
            auto a = c.command(k.op, std::string(k.size, '\0'));
            EXPECT_EQ(a.op, k.op) << where;
            // The stub tells the two errors apart, C0 for the length and C3 for the command; the
            // ROM gives the same bytes for both.
            const std::string expected =
                known ? (stub ? bad_length_stub : rom_invalid) : (stub ? std::string("\xC3\0", 2) : rom_invalid);
            EXPECT_EQ(a.status, expected) << where;
        }
        // The other loader's commands, well formed: refused, not run.
        const std::vector<std::pair<std::uint8_t, std::string>> foreign =
            stub ? std::vector<std::pair<std::uint8_t, std::string>>{{cmd::kReadFlashSlow,
                                                                      u32_bytes(0) + u32_bytes(64)}}
                 : std::vector<std::pair<std::uint8_t, std::string>>{
                       {cmd::kEraseFlash, ""},
                       {cmd::kEraseRegion, u32_bytes(0) + u32_bytes(0x1000)},
                       {cmd::kReadFlash, u32_bytes(0) + u32_bytes(4) + u32_bytes(4) + u32_bytes(1)},
                       {cmd::kRunUserCode, ""},
                   };
        for (const auto& [op, data] : foreign) {
            auto a = c.command(op, data);
            EXPECT_EQ(a.op, op);
            EXPECT_EQ(a.status, stub ? std::string("\xC3\0", 2) : rom_invalid) << int(op);
        }
        EXPECT_EQ(c.flash_bytes(0, 4), "keep");
    }
    // Two register writes in one request, and both forms of SPI attach.
    EXPECT_EQ(c.command(cmd::kWriteReg, std::string(32, '\0')).status, c.ok());
    // The stub is running by now, so ok() stands for two zero bytes here.
    EXPECT_EQ(c.command(cmd::kSpiAttach, u32_bytes(0)).status, c.ok());
    EXPECT_EQ(c.command(cmd::kSpiAttach, u32_bytes(0) + u32_bytes(0)).status, c.ok());
    // The stub's start is the only event: no refused command may be reported as an erase, read or
    // write.
    EXPECT_EQ(c.events, (std::vector<std::string>{"flasher stub running"}));
}

// Secure Download Mode refuses a command no loader knows as it refuses one it does not take.
TEST(DeviceLoader, SecureDownloadModeRefusesUnknownCommandsUnnamed) {
    Client c({}, 1u << 20, {.secure_download = true});
    auto a = c.command(0x77, "");
    EXPECT_EQ(a.op, 0);
    EXPECT_EQ(a.status, std::string("\x01\x05\0\0", 4));
}

TEST(DeviceLoader, CompressedWriteStreamsAcrossBlocksAndVerifies) {
    // A new Client for each round, so the ROM round starts with an erased flash and no stub.
    for (bool stub : {true, false}) {
        Client c;
        if (stub) c.run_stub();
        // The pattern parts hardly compress and so fill many blocks, while the zeros between them
        // shrink to very little, so a small piece of input expands to far more output than its own
        // size.
        const std::string image = pattern(20000) + std::string(50000, '\0') + pattern(30000, 7);
        const std::string packed = zlib_of(image);
        const std::uint32_t block = 0x1000, at = 0x10000;
        // Rounds up. The count is of compressed blocks, while the first word of the begin is the
        // size after inflating.
        const std::uint32_t blocks = (packed.size() + block - 1) / block;
        // The image's 100000 bytes reach into a 25th sector of 4096. This marker is the first byte
        // after the image, still in that sector; the next one, at 25 * 4096 = 102400, is the first
        // byte of the sector after it.
        c.flash_->write(at + 100000,
                        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("keep"), 4));
        c.flash_->write(at + 102400,
                        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("keep"), 4));
        EXPECT_EQ(c.command(cmd::kFlashDeflBegin, u32_bytes(image.size()) + u32_bytes(blocks) + u32_bytes(block) +
                                                      u32_bytes(at) + u32_bytes(0))
                      .status,
                  c.ok());
        for (std::uint32_t seq = 0; seq < blocks; ++seq) {
            // The last piece may be shorter than a block and is sent that way, without padding.
            const std::string piece = packed.substr(seq * block, block);
            EXPECT_EQ(c.command(cmd::kFlashDeflData, c.block(seq, piece), checksum(piece)).status, c.ok()) << seq;
        }
        EXPECT_EQ(c.flash_bytes(at, image.size()), image);
        // The rest of the last sector is erased; the next sector is not touched.
        EXPECT_EQ(c.flash_bytes(at + 100000, 4), "\xFF\xFF\xFF\xFF");
        EXPECT_EQ(c.flash_bytes(at + 102400, 4), "keep");

        const auto digest = md5_of(std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
        // The digest is 16 raw bytes from the stub and 32 characters from the ROM, so the data
        // size has to follow the loader or part of the digest would be read as status.
        auto md5 =
            c.command(cmd::kSpiFlashMd5, u32_bytes(at) + u32_bytes(image.size()) + u32_bytes(0) + u32_bytes(0), 0,
                      stub ? 16 : 32);
        if (stub) {
            EXPECT_EQ(md5.data, std::string(reinterpret_cast<const char*>(digest.data()), 16));
        } else {
            EXPECT_EQ(md5.data.size(), 32u);  // the ROM's digest is hexadecimal text
            EXPECT_EQ(static_cast<std::uint8_t>(std::stoul(md5.data.substr(0, 2), nullptr, 16)), digest[0]);
        }
        // The first 33 characters are the length of the expected text; whatever the event says
        // after the address is not compared.
        EXPECT_EQ(c.events.back().substr(0, 33), "MD5 of 100000 bytes at 0x00010000");
        // Searched for in the whole list, since the MD5 event comes after it.
        EXPECT_NE(std::find(c.events.begin(), c.events.end(), "wrote 100000 bytes at 0x00010000"), c.events.end());
    }
}

TEST(DeviceLoader, UncompressedWriteKeepsToTheAnnouncedRegion) {
    Client c;
    c.run_stub();
    const std::string image = pattern(5000);
    const std::uint32_t at = 0x3000;
    // The region ends at 0x3000 + 5000 = 0x4388 and its last sector at 0x5000. The marker sits
    // just past that sector but inside the 0x4000 bytes of the block, so both too much erasing and
    // written padding would destroy it.
    c.flash_->write(0x5000, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("keep"), 4));
    EXPECT_EQ(c.command(cmd::kFlashBegin,
                        u32_bytes(image.size()) + u32_bytes(1) + u32_bytes(0x4000) + u32_bytes(at) + u32_bytes(0))
                  .status,
              c.ok());
    // esptool pads the last block to the block size; the padding lies past the region.
    const std::string padded = image + std::string(0x4000 - image.size(), '\x00');
    EXPECT_EQ(c.command(cmd::kFlashData, c.block(0, padded), checksum(padded)).status, c.ok());
    EXPECT_EQ(c.flash_bytes(at, image.size()), image);
    // Erased bytes and not the zeros of the padding: the block was cut at the end of the region.
    EXPECT_EQ(c.flash_bytes(at + image.size(), 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(c.flash_bytes(0x5000, 4), "keep");
    // A block after the last one the begin announced.
    EXPECT_EQ(c.command(cmd::kFlashData, c.block(1, padded), checksum(padded)).status, std::string("\xC6\x00", 2));
}

TEST(DeviceLoader, InflatingPastTheRegionIsRefusedAndWritesNothingBeyond) {
    Client c;
    c.run_stub();
    // Equal bytes compress so well that the whole stream fits in one block; the excess shows up
    // only while inflating.
    const std::string image(0x3000, 'A');
    const std::string packed = zlib_of(image);
    // The announced region runs from 0x1000 to 0x2000, so this is the first byte that the surplus
    // output would hit.
    c.flash_->write(0x2000, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("keep"), 4));
    // It says 0x1000 bytes, the stream holds three times that.
    c.command(cmd::kFlashDeflBegin,
              u32_bytes(0x1000) + u32_bytes(1) + u32_bytes(0x4000) + u32_bytes(0x1000) + u32_bytes(0));
    EXPECT_EQ(c.command(cmd::kFlashDeflData, c.block(0, packed), checksum(packed)).status,
              std::string("\xC9\x00", 2));
    EXPECT_EQ(c.flash_bytes(0x2000, 4), "keep");
    // Not a zlib stream at all.
    c.command(cmd::kFlashDeflBegin,
              u32_bytes(0x1000) + u32_bytes(1) + u32_bytes(0x4000) + u32_bytes(0x1000) + u32_bytes(0));
    // A zlib stream has compression method 8 in the low half of its first byte; 'g' is 0x67, so
    // the header already fails. The code differs from the one for too much output.
    EXPECT_EQ(c.command(cmd::kFlashDeflData, c.block(0, "garbage!"), checksum("garbage!")).status,
              std::string("\xC7\x00", 2));
}

// The client sets the pace: the stub sends up to the limit and then waits for an acknowledgement.
// The 10000 bytes go out as 4096, 4096 and 1808, and the digest follows once all of them are
// acknowledged.
TEST(DeviceLoader, StubReadsFlashInAcknowledgedPacketsThenItsMd5) {
    Client c;
    c.run_stub();
    const std::string content = pattern(10000);
    c.flash_->write(0x8000, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    // Packets of 4096, at most two in flight.
    auto frames = c.send(cmd::kReadFlash, u32_bytes(0x8000) + u32_bytes(10000) + u32_bytes(4096) + u32_bytes(2));
    ASSERT_EQ(frames.size(), 3u);  // the answer and two packets
    std::string got = frames[1] + frames[2];
    std::string ack;
    // An acknowledgement is a bare framed word without a command header, hence raw(). It holds the
    // total number of bytes received so far, not the size of the last packet.
    slip_encode(u32_bytes(4096), ack);
    auto third = c.raw(ack);  // one acknowledged: one more goes out
    ASSERT_EQ(third.size(), 1u);
    got += third[0];
    EXPECT_EQ(got, content);
    ack.clear();
    // The total, 10000, and not the 5904 bytes that came since the first acknowledgement.
    slip_encode(u32_bytes(10000), ack);
    auto digest = c.raw(ack);
    ASSERT_EQ(digest.size(), 1u);
    const auto expected = md5_of(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    EXPECT_EQ(digest[0], std::string(reinterpret_cast<const char*>(expected.data()), 16));
    EXPECT_EQ(c.events.back(), "read 10000 bytes at 0x00008000");
}

TEST(DeviceLoader, EraseRegionWantsWholeSectorsInsideTheFlash) {
    Client c;
    c.run_stub();
    c.flash_->write(0x1000, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("data"), 4));
    // Half a sector: the address is aligned but the length is not, and rounding it up would erase
    // the marker.
    EXPECT_EQ(c.command(cmd::kEraseRegion, u32_bytes(0x1000) + u32_bytes(0x800)).status,
              std::string("\xC0\x00", 2));
    // Starts in the last sector of the 1 MiB flash and reaches one sector past its end.
    EXPECT_EQ(c.command(cmd::kEraseRegion, u32_bytes(0xFF000) + u32_bytes(0x2000)).status,
              std::string("\xC0\x00", 2));
    EXPECT_EQ(c.flash_bytes(0x1000, 4), "data");
    EXPECT_EQ(c.command(cmd::kEraseRegion, u32_bytes(0x1000) + u32_bytes(0x1000)).status, c.ok());
    EXPECT_EQ(c.flash_bytes(0x1000, 4), "\xFF\xFF\xFF\xFF");
}

// A write, then the end of it: esptool's hard reset, or the link closing.
TEST(DeviceLoader, FlashFinishedFollowsAFinishedWriteOnce) {
    // Fills the announced region with a single block, so the write is complete. It leaves out the
    // flash end command, which the events below do not need.
    const auto write_one_block = [](Client& c) {
        const std::string data(0x1000, 'x');
        c.command(cmd::kFlashBegin,
                  u32_bytes(0x1000) + u32_bytes(1) + u32_bytes(0x1000) + u32_bytes(0) + u32_bytes(0));
        c.command(cmd::kFlashData, c.block(0, data), checksum(data));
    };
    {
        Client c;
        c.run_stub();
        write_one_block(c);
        // esptool's hard reset clears forced download boot before it pulls RTS.
        c.command(cmd::kWriteReg, u32_bytes(esp::kRtcCntlOption1Reg) + u32_bytes(0) + u32_bytes(1) + u32_bytes(0));
        c.session_.end();
        // The reset and the end of the session both come after the write, yet "flash finished"
        // appears once.
        EXPECT_EQ(c.events, (std::vector<std::string>{"flasher stub running", "wrote 4096 bytes at 0x00000000",
                                                      "reset", "flash finished"}));
        EXPECT_FALSE(c.session_.stub_running());  // back in the ROM loader
    }
    {
        Client c;
        write_one_block(c);
        // No reset this time: the closing link alone has to report the finished write.
        c.session_.end();
        EXPECT_EQ(c.events.back(), "flash finished");
    }
    {
        Client c;  // a reset with nothing written is no flash
        c.command(cmd::kWriteReg, u32_bytes(esp::kRtcCntlOption1Reg) + u32_bytes(0) + u32_bytes(1) + u32_bytes(0));
        c.session_.end();
        EXPECT_EQ(c.events, std::vector<std::string>{"reset"});
    }
}

TEST(DeviceLoader, Faults) {
    {
        Client c(DeviceFaults{.no_sync = true, .drop_at_percent = std::nullopt});
        // With this fault the session gives no frame at all, where a good sync gets eight.
        EXPECT_TRUE(c.send(cmd::kSync, sync_data()).empty());
    }
    {
        Client c(DeviceFaults{.bad_md5 = true, .drop_at_percent = std::nullopt});
        c.run_stub();
        auto md5 =
            c.command(cmd::kSpiFlashMd5, u32_bytes(0) + u32_bytes(0x1000) + u32_bytes(0) + u32_bytes(0), 0, 16);
        // Nothing was written, so the region is erased and its true digest can be computed here
        // without asking the loader.
        const std::string erased(0x1000, '\xFF');
        const auto right = md5_of(std::span(reinterpret_cast<const std::uint8_t*>(erased.data()), erased.size()));
        EXPECT_NE(md5.data, std::string(reinterpret_cast<const char*>(right.data()), 16));
    }
    {
        // Half of 0x4000 announced: the link drops after the second of four blocks, nothing of the third written.
        Client c(DeviceFaults{.drop_at_percent = 50});
        c.run_stub();
        c.command(cmd::kFlashBegin,
                  u32_bytes(0x4000) + u32_bytes(4) + u32_bytes(0x1000) + u32_bytes(0) + u32_bytes(0));
        const std::string data(0x1000, 'x');
        EXPECT_EQ(c.command(cmd::kFlashData, c.block(0, data), checksum(data)).status, c.ok());
        // This block brings the total to 0x2000 of 0x4000 bytes, which is the 50 percent. No
        // answer comes back, so send() is used; command() would count the silence as a failure.
        EXPECT_TRUE(c.send(cmd::kFlashData, c.block(1, data), checksum(data)).empty());
        EXPECT_EQ(c.link, LoaderSession::Link::close);
        // The second block is in the flash even though it was never answered.
        EXPECT_EQ(c.flash_bytes(0x1000, 1), "x");
        EXPECT_EQ(c.flash_bytes(0x2000, 1), "\xFF");
        // Two of the four blocks are missing, so ending the session must not report a finished
        // flash.
        c.session_.end();
        EXPECT_EQ(c.events.back(), "flasher stub running");  // no flash finished
    }
}

}  // namespace
}  // namespace tavro
