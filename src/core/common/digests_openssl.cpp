// The digests through OpenSSL's EVP interface.
#include "core/common/digests.hpp"

#include <openssl/evp.h>

namespace tavro {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (context_->ok && !bytes.empty())
        context_->ok = EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) == 1;
}

Sha256Bytes Sha256::finish() {
    Sha256Bytes out{};
    unsigned int length = 0;
    if (!context_->ok || EVP_DigestFinal_ex(context_->ctx, out.data(), &length) != 1 || length != out.size())
        out.fill(0);
    context_->ok = false;
    return out;
}

Md5Bytes md5_of(std::span<const std::uint8_t> bytes) {
    Md5Bytes out{};
    unsigned int length = 0;
    // A one-shot digest over memory only fails when the library cannot allocate; the all-zero
    // result then simply never matches a stored value.
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != out.size())
        out.fill(0);
    return out;
}

}  // namespace tavro
