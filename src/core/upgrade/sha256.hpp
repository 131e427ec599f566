#pragma once
// A streaming SHA-256 digest (OpenSSL EVP).
#include <memory>
#include <string>
#include <string_view>

namespace tavro {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits; the digest cannot be updated afterwards.
    std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// True when `expected` is 64 hexadecimal digits, of either case, equal to `actual_hex`.
bool sha256_matches(std::string_view actual_hex, std::string_view expected);

}  // namespace tavro
