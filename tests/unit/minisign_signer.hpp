#pragma once
// A key pair made by the real minisign, and signatures made with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavro::test_support {

inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class MinisignSigner {
public:
    // Makes an unencrypted key pair (minisign -G -W) as <folder>/<name>.pub and .key.
    MinisignSigner(const std::filesystem::path& folder, const std::string& name)
        : public_key_(folder / (name + ".pub")), secret_key_(folder / (name + ".key")) {
        run("minisign -G -W -p " + shell_quote(public_key_.string()) + " -s " + shell_quote(secret_key_.string()));
    }

    const std::filesystem::path& public_key() const { return public_key_; }

    // minisign -S: writes <file>.minisig, prehashed unless `legacy`.
    void sign(const std::filesystem::path& file, const std::string& trusted_comment, bool legacy = false) const {
        run("minisign -S" + std::string(legacy ? " -l" : "") + " -s " + shell_quote(secret_key_.string()) +
            " -m " + shell_quote(file.string()) + " -t " + shell_quote(trusted_comment));
    }

private:
    static void run(const std::string& command) {
        const int status = std::system((command + " </dev/null >/dev/null 2>&1").c_str());
        ASSERT_EQ(status, 0) << command;
    }

    std::filesystem::path public_key_;
    std::filesystem::path secret_key_;
};

}  // namespace tavro::test_support
