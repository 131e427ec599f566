// Windows' CNG has neither Ed25519 nor BLAKE2b, and no other cryptography library is at hand for
// this build: minisign signatures cannot be checked, and saying so is the only safe answer. An
// installed update key then refuses every manifest instead of taking an unchecked one.
#include "core/upgrade/minisign_verify.hpp"

#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {

Result<void> minisign_support() { return fail(kMinisignUnsupported); }

Result<void> verify_minisign(const MinisignPublicKey&, const MinisignSignature&, std::string_view) {
    return fail(kMinisignUnsupported);
}

}  // namespace tavro
