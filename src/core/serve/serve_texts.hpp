#pragma once
// What the page server says when it cannot serve or a dropped file cannot be
// kept. Texts with {} are fmt format strings.

namespace tavro {

// The server could not start or stopped serving: the address, the system's reason
inline constexpr const char* kPageServerCannotListen = "cannot listen on {}: {}";
inline constexpr const char* kPageServerStopped = "the page server stopped: {}";

// An upload that could not be saved: the system's reason
inline constexpr const char* kUploadFolderFailed = "无法创建上传文件夹: {}";
inline constexpr const char* kUploadWriteFailed = "上传文件写入失败: {}";

}  // namespace tavro
