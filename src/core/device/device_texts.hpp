#pragma once
// What the virtual device says: its refusals, its errors and its event log.
// Texts with {} are fmt format strings.

namespace tavro {

// Faults asked for by name: the name given
inline constexpr const char* kBadDropAt = "drop-at takes a percentage from 0 to 100: \"{}\"";
inline constexpr const char* kUnknownSecurity =
    "unknown security eFuse \"{}\" (secure-boot, flash-encryption, secure-download)";
inline constexpr const char* kUnknownFault = "unknown fault \"{}\" (no-sync, md5, wrong-chip, drop-at=PERCENT)";

// The device could not start: the size asked for, or the address and the system's reason
inline constexpr const char* kBadFlashSize =
    "the flash size must be a power of two from 1 MiB to 64 MiB, not {} bytes";
inline constexpr const char* kDeviceCannotListen = "cannot listen on {}:{}: {}";

// The flash and the file that keeps it: the file's path, then the reason or the sizes
inline constexpr const char* kEmptyFlash = "the flash size must be more than 0 bytes";
inline constexpr const char* kFlashFileSizeUnknown = "cannot read the flash file {}: {}";
inline constexpr const char* kFlashFileTooLarge = "the flash file {} holds {} bytes, more than the flash's {}";
inline constexpr const char* kFlashFileWrongSize =
    "the flash file {} holds {} bytes, not the flash's {}: give --size for a flash of its size, or --grow to "
    "fill it up with erased bytes";
inline constexpr const char* kFlashFileUnreadable = "cannot read the flash file {}";
inline constexpr const char* kFlashFileNotCreated = "cannot create the flash file {}";
inline constexpr const char* kFlashFileNotOpened = "cannot open the flash file {}";
inline constexpr const char* kFlashFileNotWritten = "cannot write the flash file {}";
inline constexpr const char* kWriteOutsideFlash = "write outside the flash";
inline constexpr const char* kEraseOutsideFlash = "erase outside the flash";

// Why a client's link ended, when the client did not end it
inline constexpr const char* kDroppedByFault = "dropped by the device (drop-at fault)";
inline constexpr const char* kDeviceStopped = "the device stopped";
inline constexpr const char* kDroppedIdle = "the client sent nothing for too long";
inline constexpr const char* kDeviceBusy = "busy: another client is talking to the device";
// Why a client was turned away at once
inline constexpr const char* kDeviceFull = "every place is taken by a client the device is talking to";

// The event log, one line an event; sizes in bytes, addresses in hex
inline constexpr const char* kEventConnected = "connected";
inline constexpr const char* kEventChipDetected = "chip detected: {}";
inline constexpr const char* kEventStubRunning = "flasher stub running";
inline constexpr const char* kEventWrote = "wrote {} bytes at {:#010x}";
inline constexpr const char* kEventMd5 = "MD5 of {} bytes at {:#010x}: {}";
inline constexpr const char* kEventErased = "erased {} bytes at {:#010x}";
inline constexpr const char* kEventRead = "read {} bytes at {:#010x}";
inline constexpr const char* kEventReset = "reset";
inline constexpr const char* kEventDisconnected = "disconnected";
// With the reason the link ended
inline constexpr const char* kEventDisconnectedBecause = "disconnected: {}";
inline constexpr const char* kEventFlashFinished = "flash finished";
inline constexpr const char* kEventRefused = "refused a client: {}";
inline constexpr const char* kEventBooted = "booted {}";

}  // namespace tavro
