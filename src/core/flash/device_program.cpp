/*
 * Builds the command that runs the embedded Python program, which reads a device through esptool
 * in one connection. The program takes the chip's name and security state first, then loads the
 * stub and reads either the partition table with the OTA data and slot heads, or whole regions. It
 * prints its JSON answer before it resets the chip, so a failed reset cannot lose the result. In
 * Secure Download Mode a probe or check answers with the name and security state alone, while read
 * and sums fail. Offsets and sizes come from the C++ constants as arguments, so both sides work
 * with the same values.
 */
#include "core/flash/device_program.hpp"

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/firmware/esp_image_format.hpp"

namespace tavro {
namespace {

// esptool 4 and 5 share every call used here: cmds.detect_chip, get_security_info,
// get_major/minor_chip_version, read_mac, run_stub, flash_id, flash_set_parameters, read_flash,
// hard_reset. A failure is printed in esptool's own words ("A fatal error occurred: ...", "A serial
// exception error occurred: ...") with its exit status, so a failed read reads like a failed write.
// The table rows are only walked to find what to read; the program's reader parses them.
constexpr const char* kProgram = R"PY(import hashlib, json, os, sys
PREFIX, HEAD, OTA_ENTRY, OTA_COPY, TABLE_AT, TABLE_SIZE = sys.argv[1:7]
HEAD, OTA_ENTRY, OTA_COPY, TABLE_AT, TABLE_SIZE = (int(x, 0) for x in (HEAD, OTA_ENTRY, OTA_COPY, TABLE_AT, TABLE_SIZE))
def quick_socket_reads():
    # pyserial reports one waiting byte for a socket:// link however many have arrived, and
    # esptool reads as many as are waiting: reading the flash would cost a call per byte.
    try:
        import fcntl, select, struct, termios
        from serial.urlhandler import protocol_socket
    except ImportError:
        return
    def in_waiting(self):
        if not select.select([self._socket], [], [], 0)[0]:
            return 0
        waiting = fcntl.ioctl(self._socket.fileno(), termios.FIONREAD, b"\0\0\0\0")
        return max(struct.unpack("i", waiting)[0], 1)
    protocol_socket.Serial.in_waiting = property(in_waiting)
def fail(e):
    serial = sys.modules.get("serial")
    if serial is not None and isinstance(e, getattr(serial, "SerialException", ())):
        print("A serial exception error occurred: %s" % e, file=sys.stderr, flush=True)
        return 1
    print("A fatal error occurred: %s" % e, file=sys.stderr, flush=True)
    return 2
def tried(f):
    try:
        return f()
    except Exception:
        return None
def answer(out):
    print(PREFIX + json.dumps(out, separators=(",", ":")), flush=True)
def regions(texts):
    return [tuple(int(x, 0) for x in t.split(":")) for t in texts]
def run(esp, action, rest):
    out = {"chip": esp.CHIP_NAME}
    si = esp.get_security_info()
    sdm = bool(esp.secure_download_mode)
    out["security"] = {"flags": si["flags"], "flash_crypt_cnt": si["flash_crypt_cnt"], "secure_download": sdm}
    if action != "probe" and esp.CHIP_NAME != "ESP32-S3":
        raise RuntimeError("This chip is %s, not ESP32-S3. Wrong --chip argument?" % esp.CHIP_NAME)
    if sdm:
        if action in ("read", "sums"):
            raise RuntimeError("Secure Download Mode is enabled: the flash cannot be read back")
        answer(out)
        return
    out["revision"] = tried(lambda: [esp.get_major_chip_version(), esp.get_minor_chip_version()])
    out["mac"] = tried(lambda: ":".join("%02x" % b for b in esp.read_mac()))
    esp = esp.run_stub()
    out["flash_id"] = esp.flash_id()
    size = (out["flash_id"] >> 16) & 0xFF
    if 0x12 <= size <= 0x1A:
        esp.flash_set_parameters(1 << size)
    if action in ("probe", "check"):
        # Most tables end within their first rows; the rest is read only when they do not.
        table = esp.read_flash(TABLE_AT, 0x200)
        rows = [table[i:i + 32] for i in range(0, len(table), 32)]
        if all(r[:2] in (b"\xaa\x50", b"\xeb\xeb") for r in rows):
            table += esp.read_flash(TABLE_AT + 0x200, TABLE_SIZE - 0x200)
        out["table"] = table.hex()
        reads = {}
        for row in range(0, len(table), 32):
            entry = table[row:row + 32]
            if entry[:2] == b"\xeb\xeb":
                continue
            if entry[:2] != b"\xaa\x50":
                break
            offset = int.from_bytes(entry[4:8], "little")
            length = int.from_bytes(entry[8:12], "little")
            if entry[2] == 1 and entry[3] == 0 and length >= OTA_COPY + OTA_ENTRY:
                # the OTA data's two entries, one a sector
                reads[offset] = OTA_ENTRY
                reads[offset + OTA_COPY] = OTA_ENTRY
            elif entry[2] == 0 and len(reads) < 24:
                reads[offset] = min(length, HEAD)
        out["reads"] = [[o, esp.read_flash(o, n).hex()] for o, n in sorted(reads.items())]
    else:
        folder, sums = rest[0], []
        for offset, length in regions(rest[1:]):
            shown = [-1]
            def progress(done, total, *_):
                tenth = done * 10 // max(total, 1)
                if tenth != shown[0]:
                    shown[0] = tenth
                    print("Reading 0x%08x... (%d %%)" % (offset, tenth * 10), flush=True)
            data = esp.read_flash(offset, length, progress)
            if len(data) != length:
                raise RuntimeError("read 0x%x bytes at 0x%08x, not 0x%x" % (len(data), offset, length))
            if action == "read":
                flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
                fd = os.open(os.path.join(folder, "0x%08x.bin" % offset), flags, 0o600)
                with os.fdopen(fd, "wb") as f:
                    f.write(data)
                    f.flush()
                    os.fsync(f.fileno())
            sums.append([offset, length, hashlib.sha256(data).hexdigest()])
        out["regions"] = sums
    answer(out)
    tried(esp.hard_reset)
def main(port, action, rest):
    try:
        from esptool.cmds import detect_chip
    except ImportError:
        print("%s: No module named esptool" % sys.executable, file=sys.stderr, flush=True)
        return 1
    if port.startswith("socket://"):
        quick_socket_reads()
    try:
        esp = detect_chip(port)
    except Exception as e:
        return fail(e)
    try:
        run(esp, action, rest)
        return 0
    except Exception as e:
        return fail(e)
    finally:
        tried(esp._port.close)
sys.exit(main(sys.argv[7], sys.argv[8], sys.argv[9:]))
)PY";

// The program compares these exact words, so a change here needs the same change in the Python
// text. "probe" and "check" lead to the table; every other word falls into the branch that expects
// a folder and regions.
const char* action_name(DeviceAction action) {
    switch (action) {
        case DeviceAction::Probe: return "probe";
        case DeviceAction::Check: return "check";
        case DeviceAction::Read: return "read";
        case DeviceAction::Sums: return "sums";
    }
    // A value outside the enumerators becomes a probe, the action that needs no further arguments
    // and accepts any chip.
    return "probe";
}

}  // namespace

// The regions and the folder count only for Read and Sums; Probe and Check ignore them. Nothing is
// started or checked here: an empty region list gives a command that reads no region and answers
// with an empty list.
EsptoolCommand device_program_command(const std::string& python, const std::string& port, DeviceAction action,
                                      const std::vector<FlashRegion>& regions, const std::string& folder) {
    EsptoolCommand command;
    command.program = python;
    // The order is a contract with the program. Python puts "-c" itself in sys.argv[0], so the
    // prefix and five numbers are argv[1] to argv[6], the port is argv[7], the action argv[8], and
    // the rest starts at argv[9]. An argument added in between would shift all that follow. The
    // numbers are written as hex, such as 0x120 for the head size, which int(x, 0) reads by its
    // prefix.
    command.args = {"-c",
                    kProgram,
                    kDeviceLinePrefix,
                    fmt::format("0x{:x}", kAppHeadSize),
                    fmt::format("0x{:x}", esp_image::kOtaEntrySize),
                    fmt::format("0x{:x}", esp_image::kOtaCopyDistance),
                    fmt::format("0x{:x}", esp_image::kPartitionTableOffset),
                    fmt::format("0x{:x}", esp_image::kPartitionTableMaxSize),
                    port,
                    action_name(action)};
    // A placeholder stands in for the Python source, which would fill the log with more than a
    // hundred lines.
    command.text = fmt::format("{} -c <esptool: {}> {}", python, action_name(action), port);
    if (action == DeviceAction::Read || action == DeviceAction::Sums) {
        // The program takes the first extra argument as the folder whatever the action, so Sums
        // passes "-" to hold the place; without it the first region would be taken for the folder
        // and left out. The path is made absolute because the program runs in another folder,
        // where a relative one would point elsewhere.
        command.args.push_back(action == DeviceAction::Read ? absolute_path_text(folder) : "-");
        for (const FlashRegion& region : regions) {
            // Offset and size joined by a colon, which the program splits again: 0x10000 and
            // 0x1000 give "0x10000:0x1000". The answer lists the regions in this order.
            const std::string text = fmt::format("0x{:x}:0x{:x}", region.offset, region.size);
            command.args.push_back(text);
            command.text += " " + text;
        }
    }
    return command;
}

}  // namespace tavro
