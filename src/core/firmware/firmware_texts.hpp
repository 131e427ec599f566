#pragma once
// What the firmware layer says to a user: the families' labels, why a file does not load, why a
// flash does not boot, and the integrity problems it finds. Texts with values are fmt format
// strings.

namespace tavro {

// The families, as the firmware list and the device view name them.
inline constexpr const char* kKindLabelClock = "圆时钟 (PCF8563)";
inline constexpr const char* kKindLabelWord = "收藏词轮播 (WiFi)";
inline constexpr const char* kKindLabelAudio = "学习播放器 (WiFi + ES8311)";
inline constexpr const char* kKindLabelUnknown = "未识别的镜像";
// A ".bin" file in the list that does not load.
inline constexpr const char* kUnloadableBinLabel = "无法解析的 bin";

// Loading a file: {the system's text}, then the checks on its bytes.
inline constexpr const char* kFirmwareReadFailed = "读取失败: {}";
inline constexpr const char* kFirmwareTooShort = "文件太短，不是固件镜像";
inline constexpr const char* kNoImageHeader = "未找到 0xE9 ESP32-S3 镜像头（支持 bin 与 merged-bin）";
// An image that starts but does not parse: {why}, in the image parser's words below.
inline constexpr const char* kFirstImageInvalid = "bootloader/app: {}";
inline constexpr const char* kAppImageInvalid = "app: {}";

// The image parser's words.
inline constexpr const char* kNotAnEspImage = "not an ESP image";
inline constexpr const char* kInvalidSegmentCount = "invalid segment count";
inline constexpr const char* kTruncatedSegmentHeader = "truncated segment header";
inline constexpr const char* kTruncatedSegmentBody = "truncated segment body";

// Booting a whole flash: what it lacks. {offset}, {label}, {label} and {offset}.
inline constexpr const char* kFlashNoBootloader = "Flash 的 0x0 处没有 bootloader";
inline constexpr const char* kFlashNoPartitionTable = "Flash 的 0x{:X} 处没有分区表";
inline constexpr const char* kNoBootableApp = "分区表中没有可启动的应用分区";
inline constexpr const char* kAppPartitionOutsideFlash = "应用分区 {} 不在 Flash 之内";
inline constexpr const char* kAppPartitionEmpty = "应用分区 {}（0x{:X}）中没有固件";

// Integrity problems, each naming its image ("app @0x10000") or the table's offset.
inline constexpr const char* kChecksumAndDigestInvalid = "镜像校验和与 SHA-256 摘要无效（{}）";
inline constexpr const char* kChecksumInvalid = "镜像校验和无效（{}）";
inline constexpr const char* kDigestInvalid = "镜像 SHA-256 摘要无效（{}）";
inline constexpr const char* kPartitionTableMd5Invalid = "分区表 MD5 无效（@0x{:X}）";
// An image with neither description, by its place in the file counted from 1.
inline constexpr const char* kNumberedImage = "镜像 {}";

// An image's summary where a header field has no known meaning: {id}, {mode}, {size bits},
// {frequency bits}.
inline constexpr const char* kUnknownChip = "unknown chip (id {})";
inline constexpr const char* kUnknownFlashMode = "mode {}?";
inline constexpr const char* kUnknownFlashSize = "size 0x{:X}?";
inline constexpr const char* kUnknownFlashFrequency = "freq 0x{:X}?";

}  // namespace tavro
