/*
 * Maps a firmware family to constant strings, a short key and a display label, through two
 * switches of the same shape.
 */
#include "core/firmware/firmware_kind.hpp"

#include "core/firmware/firmware_texts.hpp"

namespace tavro {

const char* kind_name(FirmwareKind kind) {
    switch (kind) {
        case FirmwareKind::Clock: return "clock";
        case FirmwareKind::Word: return "word";
        case FirmwareKind::Audio: return "audio";
        case FirmwareKind::Unknown: break;
    }
    // Reached for Unknown and for a value outside the enumerators, so the result is never null.
    return "unknown";
}

const char* kind_label(FirmwareKind kind) {
    switch (kind) {
        case FirmwareKind::Clock: return kKindLabelClock;
        case FirmwareKind::Word: return kKindLabelWord;
        case FirmwareKind::Audio: return kKindLabelAudio;
        case FirmwareKind::Unknown: break;
    }
    return kKindLabelUnknown;
}

}  // namespace tavro
