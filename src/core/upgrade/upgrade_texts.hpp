#pragma once
// What the upgrade layer says to a user: the download's stages and failures, the HTTP client's,
// the manifest's and its signature's checks, the update key, the settings. Texts with values are
// fmt format strings; where a failure wraps another one's text, that text is the last {}.

namespace tavro {

// The download's stage, as the progress record shows it.
inline constexpr const char* kStageConnecting = "连接服务器";
inline constexpr const char* kStageReceiving = "下载中";
inline constexpr const char* kStageFinished = "下载完成";
inline constexpr const char* kStageFailed = "下载失败";
inline constexpr const char* kStageCancelled = "已取消";

// Starting a download.
inline constexpr const char* kDownloadRunning = "已有下载任务在进行";
inline constexpr const char* kInvalidFileName = "固件 {} 的文件名无效: \"{}\"";  // {id}, {name}
inline constexpr const char* kCreateCacheFolderFailed = "创建缓存目录失败: {}";
inline constexpr const char* kStartDownloadThreadFailed = "启动下载线程失败: {}";
// Anything the download thread threw.
inline constexpr const char* kDownloadThreadThrew = "下载失败: {}";

// Receiving and keeping the file; {bytes} are counts, the SHA-256s the file's then the manifest's.
inline constexpr const char* kCreateFileFailed = "创建文件失败: {}";
inline constexpr const char* kDownloadOverSize = "下载超出固件清单大小: 已超过 {} 字节，已停止接收";
inline constexpr const char* kDiskWriteFailed = "写盘失败: {}";
inline constexpr const char* kDownloadSizeMismatch = "下载大小不符: 收到 {} 字节，固件清单为 {} 字节";
inline constexpr const char* kDownloadSha256Mismatch = "SHA-256 校验失败: 文件为 {}，固件清单为 {}";
inline constexpr const char* kSaveFileFailed = "保存文件失败: {}";

// The downloaded file checked again before it is flashed: {path}: {reason}.
inline constexpr const char* kRecheckFailed = "已下载固件校验失败: {}: {}，已拒绝刷入";
inline constexpr const char* kRecheckSha256Mismatch = "SHA-256 为 {}，固件清单为 {}";

// The HTTP client: the URL.
inline constexpr const char* kOnlyPlainHttp = "仅支持 http:// 明文地址";
inline constexpr const char* kUrlHasSpaceOrControl = "URL 含有空格或控制字符";
inline constexpr const char* kInvalidIpv6Address = "无效的 IPv6 地址: {}";  // {authority}
inline constexpr const char* kInvalidPort = "无效端口: {}";
inline constexpr const char* kUrlWithoutHost = "URL 缺少主机名";

// The HTTP client: the connection. {host}:{port}; {seconds} and {bytes} of a stalled window.
inline constexpr const char* kConnectFailed = "连接 {}:{} 失败: {}";
inline constexpr const char* kSendRequestFailed = "发送请求失败: {}";
inline constexpr const char* kTransferStalled = "传输停滞: {:g} 秒内只收到 {} 字节，已放弃";
// The user stopped the transfer.
inline constexpr const char* kHttpStopped = "已取消";

// The HTTP client: the response's header.
inline constexpr const char* kReadResponseFailed = "读取响应失败: {}";
inline constexpr const char* kServerClosedEarly = "服务器提前关闭连接";
inline constexpr const char* kResponseHeaderTooLarge = "响应头过大";
inline constexpr const char* kInvalidContentLength = "HTTP 响应头无效: Content-Length: {}";
inline constexpr const char* kHttpStatusNotOk = "HTTP 状态异常: {}";  // {status line}

// The HTTP client: the response's body. {received} / {length}; {the chunk-size text}.
inline constexpr const char* kDownloadInterrupted = "下载中断: {}";
inline constexpr const char* kClosedBeforeLength = "下载中断: 连接在收到 {} / {} 字节时关闭";
inline constexpr const char* kClosedInChunks = "下载中断: 连接在分块传输结束前关闭";
inline constexpr const char* kInvalidChunkSize = "下载中断: 分块编码无效: 块长度 \"{}\"";
inline constexpr const char* kChunkWithoutLineEnd = "下载中断: 分块编码无效: 块数据后缺少换行";
inline constexpr const char* kChunkLineTooLong = "下载中断: 分块编码无效: 行过长";
inline constexpr const char* kChunkTrailerTooLarge = "下载中断: 分块编码无效: 尾部字段过大";

// The manifest: the names of the two documents fetched, one fetched too large ({name}, {limit}),
// and its contents.
inline constexpr const char* kManifestName = "固件清单";
inline constexpr const char* kManifestSignatureName = "固件清单签名";
inline constexpr const char* kDocumentTooLarge = "{}过大: 超过 {} 字节，已停止接收";
inline constexpr const char* kManifestParseFailed = "固件清单解析失败: {}";
// {entries listed}, {the most taken}.
inline constexpr const char* kTooManyManifestEntries = "\"firmware\" 列出 {} 个固件，最多 {} 个";
// {the value}, {its line and column}.
inline constexpr const char* kInvalidExpires =
    "\"expires\" 应为 YYYY-MM-DDTHH:MM:SSZ 形式的 UTC 时间，实为 \"{}\" at {}";
inline constexpr const char* kManifestExpired = "固件清单已过期: 有效期至 {}，已拒绝";
// A signed manifest without "expires" whose "updated" is long past: {days}, {updated}.
inline constexpr const char* kManifestStale = "固件清单已 {} 天未更新（updated {}），服务器可能已停止发布新版本";

// The manifest's signature. {signature URL}: {why}.
inline constexpr const char* kSignatureMissing = "缺少固件清单签名: {}: {}";
inline constexpr const char* kSignatureNotMinisign = "固件清单签名无效: {} 不是 minisign 签名（{}）";
inline constexpr const char* kSignatureInvalid = "固件清单签名无效: {}";
// Against the last manifest verified under the same key: {updated} then the last one's.
inline constexpr const char* kSignedRollback =
    "固件清单签名有效但版本回退: updated \"{}\" 早于上次验证的 \"{}\"，已拒绝";
inline constexpr const char* kSignedContentChanged =
    "固件清单签名有效但内容已变: updated \"{}\" 与上次验证的清单相同而内容不同，已拒绝";
inline constexpr const char* kUpdateStateDamaged = "更新状态文件损坏或无法读取: {}: {}（删除该文件可重置）";

// Verifying a minisign signature. Key ids are hexadecimal: the signature's, then the update key's.
inline constexpr const char* kSignedByOtherKey = "签名来自密钥 {}，而更新公钥是 {}";
inline constexpr const char* kUpdateKeyNotEd25519 = "更新公钥不是有效的 Ed25519 公钥";
inline constexpr const char* kManifestSignatureMismatch = "清单内容与签名不符";
inline constexpr const char* kTrustedCommentMismatch = "可信注释与签名不符";
inline constexpr const char* kBlake2bMissing = "BLAKE2b-512 不可用";

// Reading a minisign key or signature file; lines are counted from 1.
inline constexpr const char* kLineNotBase64 = "第 {} 行不是 Base64";
inline constexpr const char* kLineWrongSize = "第 {} 行应为 {} 字节，实为 {} 字节";
inline constexpr const char* kTooFewLines = "应有 {} 行，只有 {} 行";
inline constexpr const char* kExtraLine = "第 {} 行多余";
inline constexpr const char* kLineWrongStart = "第 {} 行应以 \"{}\" 开头";
inline constexpr const char* kUnsupportedKeyAlgorithm = "不支持的公钥算法（应为 Ed25519）";
inline constexpr const char* kUnsupportedSignatureAlgorithm = "不支持的签名算法";
// One key of a file holding several: {number}, {first line}: {why}.
inline constexpr const char* kInvalidKeyInList = "第 {} 个公钥（第 {} 行起）: {}";

// The update key file: {path}, then why.
inline constexpr const char* kUpdateKeyTooLarge = "更新公钥无效: {}: 文件过大，不是 minisign 公钥";
inline constexpr const char* kUpdateKeyUnreadable = "更新公钥无效: {}: 无法读取 ({})";
inline constexpr const char* kUpdateKeyInvalid = "更新公钥无效: {}: {}";

// The settings.
inline constexpr const char* kConfigWriteFailed = "配置写入失败: {}";
// Automatic install on with no update key: unsigned firmware would be written unasked.
inline constexpr const char* kUnsignedInstallWarning =
    "自动安装已开启，但未配置更新公钥：服务器提供的未签名固件将不经确认直接写入设备";

// Reading a JSON document strictly (the manifest, the settings, the update state), after the JSON
// parser's own English. Places are "line {}, column {}"; keys are quoted; types are named
// "a string", "an array" and so on.
inline constexpr const char* kJsonPosition = "line {}, column {}";
inline constexpr const char* kJsonUnreadable = "unreadable JSON";
inline constexpr const char* kJsonDuplicateKey = "duplicate key \"{}\" at {}";
inline constexpr const char* kJsonMissingValue = "missing value {}";  // {JSON pointer}
inline constexpr const char* kJsonMissingKey = "missing key \"{}\" at {}";
inline constexpr const char* kJsonNotAnObject = "invalid type at {}: expected an object, found {}";
inline constexpr const char* kJsonWrongType = "invalid type for \"{}\" at {}: expected {}, found {}";
inline constexpr const char* kJsonOutOfRange =
    "value out of range for \"{}\" at {}: {} does not fit an unsigned 32-bit integer";

}  // namespace tavro
