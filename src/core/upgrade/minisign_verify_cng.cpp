// Windows' CNG has neither Ed25519 nor BLAKE2b, and no other cryptography library is at hand for
// this build: minisign signatures cannot be checked, and saying so is the only safe answer. An
// installed update key then refuses every manifest instead of taking an unchecked one.
#include "core/upgrade/minisign_verify.hpp"

namespace tavro {
namespace {

constexpr const char* kUnsupported =
    "本程序的 Windows 版不能校验 minisign 签名（系统密码库没有 Ed25519），已配置更新公钥时不接受任何固件清单";

}  // namespace

Result<void> minisign_support() { return fail(kUnsupported); }

Result<void> verify_minisign(const MinisignPublicKey&, const MinisignSignature&, std::string_view) {
    return fail(kUnsupported);
}

}  // namespace tavro
