#include "core/flash/flash_message.hpp"

#include <fmt/format.h>

namespace tavro {

void sync_flash_message(const FlashSession& session, std::string& message) {
    if (!session.running && session.ok && message.find("刷机成功") == std::string::npos) {
        message = fmt::format("{}刷机成功 · {} 已写入 {}", session.real ? "真实" : "模拟", session.name,
                              session.port);
    }
    // A simulated run with a fault is failed from its start, so this one does
    // not wait for the end.
    if (session.failed && message.find("刷机失败") == std::string::npos) {
        message = session.real
                      ? fmt::format("真实刷机失败 · {} 写入 {} 未通过校验", session.name, session.port)
                      : fmt::format("刷机失败 · {} 校验未通过", session.name);
    }
}

Result<std::string> flash_apply_path(const FlashSession& session) {
    if (!session.ok) return fail(kApplyNeedsSuccess);
    return session.path;
}

std::string flash_applied_message(const FlashSession& session) {
    return fmt::format("已把 {} 应用到模拟器", session.name);
}

}  // namespace tavro
