#pragma once
// What the page server says when a dropped file cannot be kept. Texts with {}
// are fmt format strings.

namespace tavro {

// An upload that could not be saved: the system's reason
inline constexpr const char* kUploadFolderFailed = "无法创建上传文件夹: {}";
inline constexpr const char* kUploadWriteFailed = "上传文件写入失败: {}";

}  // namespace tavro
