#include "core/firmware/firmware_kind.hpp"

namespace tavro {

const char* kind_name(FirmwareKind kind) {
    switch (kind) {
        case FirmwareKind::Clock: return "clock";
        case FirmwareKind::Word: return "word";
        case FirmwareKind::Audio: return "audio";
        case FirmwareKind::Unknown: break;
    }
    return "unknown";
}

const char* kind_label(FirmwareKind kind) {
    switch (kind) {
        case FirmwareKind::Clock: return "圆时钟 (PCF8563)";
        case FirmwareKind::Word: return "收藏词轮播 (WiFi)";
        case FirmwareKind::Audio: return "学习播放器 (WiFi + ES8311)";
        case FirmwareKind::Unknown: break;
    }
    return "未识别的镜像";
}

}  // namespace tavro
