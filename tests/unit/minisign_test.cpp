// minisign's key and signature files, checked against signatures the real minisign makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/upgrade/minisign.hpp"
#include "core/upgrade/minisign_verify.hpp"
#include "core/upgrade/update_key.hpp"
#include "core/upgrade/update_state.hpp"
#include "minisign_signer.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::MinisignSigner;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

const std::string kManifest = R"({"schema": 1, "updated": "2026.12.15", "server": "", "firmware": []})" "\n";

struct Minisign : ::testing::Test {
    TempFolder folder;
    MinisignSigner signer{folder.path(), "server"};
    fs::path manifest = folder / "firmware.json";

    void SetUp() override { write_file(manifest, kManifest); }

    MinisignPublicKey key() const { return parse_minisign_public_key(read_file(signer.public_key())).value(); }

    std::string signed_text(const std::string& comment, bool legacy = false) {
        signer.sign(manifest, comment, legacy);
        return read_file(folder / "firmware.json.minisig");
    }

    Result<void> check(const std::string& signature_text, const std::string& file = kManifest) {
        auto signature = parse_minisign_signature(signature_text);
        if (!signature) return fail("parse: " + signature.error());
        return verify_minisign(key(), *signature, file);
    }
};

TEST_F(Minisign, BothSignatureKindsVerify) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        const std::string text = signed_text("TAVRO 服务器 · 2026.12.15", legacy);
        auto signature = parse_minisign_signature(text);
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature->prehashed, !legacy);
        EXPECT_EQ(signature->trusted_comment, "TAVRO 服务器 · 2026.12.15");
        EXPECT_EQ(signature->key_id, key().key_id);
        EXPECT_TRUE(check(text)) << check(text).error();

        // Lines ending in CR LF, as a file edited on Windows has them.
        std::string crlf;
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_TRUE(check(crlf));
    }
}

TEST_F(Minisign, KeyIdReadsAsMinisignPrintsIt) {
    // minisign names the key in the public key file's comment, without leading zeros.
    const std::string text = read_file(signer.public_key());
    const std::string printed = text.substr(text.find("public key ") + 11, text.find('\n') - text.find("public key ") - 11);
    std::string ours = key_id_text(key().key_id);
    EXPECT_EQ(ours.size(), 16u);
    while (ours.size() > 1 && ours[0] == '0') ours.erase(0, 1);
    EXPECT_EQ(ours, printed);
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign) {
    const std::string text = signed_text("comment");
    std::string changed = kManifest;
    changed[changed.find("15")] = '6';
    EXPECT_EQ(check(text, changed).error(), "清单内容与签名不符");
    EXPECT_EQ(check(text, kManifest + " ").error(), "清单内容与签名不符");

    std::string comment = text;
    comment.replace(comment.find("trusted comment: comment"), 24, "trusted comment: comment!");
    EXPECT_EQ(check(comment).error(), "可信注释与签名不符");

    // The file signature's last bytes damaged (the key id before them intact).
    std::string damaged = text;
    const std::size_t line2 = damaged.find('\n') + 1;
    const std::size_t at = damaged.find('\n', line2) - 8;
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(check(damaged).error(), "清单内容与签名不符");

    MinisignSigner other(folder.path(), "other");
    other.sign(manifest, "comment");
    const std::string foreign = read_file(folder / "firmware.json.minisig");
    auto result = check(foreign);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "签名来自密钥 " + key_id_text(parse_minisign_signature(foreign)->key_id) +
                                  "，而更新公钥是 " + key_id_text(key().key_id));
}

TEST_F(Minisign, SignatureFileFormatErrors) {
    const std::string text = signed_text("comment");
    const auto lines = [&] {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    auto join = [](std::vector<std::string> parts) {
        std::string out;
        for (const auto& part : parts) out += part + "\n";
        return out;
    };
    std::string unknown_algorithm = lines[1];
    unknown_algorithm.replace(0, 2, "RX");  // an algorithm neither "Ed" nor "ED"
    const std::pair<std::string, std::string> cases[] = {
        {"<html><body>404</body></html>\n", "应有 4 行，只有 1 行"},
        {kManifest, "应有 4 行，只有 1 行"},
        {join({lines[0], lines[1], lines[2]}), "应有 4 行，只有 3 行"},
        {join({"comment: x", lines[1], lines[2], lines[3]}), "第 1 行应以 \"untrusted comment: \" 开头"},
        {join({lines[0], lines[1] + "x", lines[2], lines[3]}), "第 2 行不是 Base64"},
        {join({lines[0], lines[1].substr(0, 96), lines[2], lines[3]}), "第 2 行应为 74 字节，实为 72 字节"},
        {join({lines[0], unknown_algorithm, lines[2], lines[3]}), "不支持的签名算法"},
        {join({lines[0], lines[1], "comment: comment", lines[3]}), "第 3 行应以 \"trusted comment: \" 开头"},
        {join({lines[0], lines[1], lines[2], lines[3].substr(1)}), "第 4 行不是 Base64"},
        {join({lines[0], lines[1], lines[2], lines[3], "more"}), "第 5 行多余"},
    };
    for (const auto& [input, reason] : cases) {
        auto signature = parse_minisign_signature(input);
        ASSERT_FALSE(signature) << input;
        EXPECT_EQ(signature.error(), reason) << input;
    }
    // Blank lines after the signature and a missing last line end are fine.
    EXPECT_TRUE(parse_minisign_signature(text + "\n\n"));
    EXPECT_TRUE(parse_minisign_signature(text.substr(0, text.size() - 1)));
}

TEST_F(Minisign, PublicKeyFileFormatErrors) {
    const std::string text = read_file(signer.public_key());
    const std::string comment = text.substr(0, text.find('\n'));
    const std::string line = text.substr(text.find('\n') + 1, 56);
    std::string secret_like = line;
    secret_like.replace(0, 2, "RU");  // "ED" is a signature's algorithm, not a key's
    const std::pair<std::string, std::string> cases[] = {
        {"", "应有 2 行，只有 0 行"},
        {line + "\n", "应有 2 行，只有 1 行"},
        {"RWQ\n" + line + "\n", "第 1 行应以 \"untrusted comment: \" 开头"},
        {comment + "\n" + line.substr(0, 52) + "\n", "第 2 行应为 42 字节，实为 39 字节"},
        {comment + "\n" + secret_like + "\n", "不支持的公钥算法（应为 Ed25519）"},
    };
    for (const auto& [input, reason] : cases) {
        auto key = parse_minisign_public_key(input);
        ASSERT_FALSE(key) << input;
        EXPECT_EQ(key.error(), reason) << input;
    }
}

// Sets or clears TAVRO_UPDATE_KEY for one test.
class UpdateKeyVariable {
public:
    explicit UpdateKeyVariable(const std::string& value) {
        if (value.empty()) ::unsetenv(kUpdateKeyVariable);
        else ::setenv(kUpdateKeyVariable, value.c_str(), 1);
    }
    ~UpdateKeyVariable() { ::unsetenv(kUpdateKeyVariable); }
};

TEST_F(Minisign, TheUpdateKeyIsNamedOrInstalledBesideTheSettings) {
    const fs::path settings = folder / "settings";
    fs::create_directory(settings);
    {
        UpdateKeyVariable none("");
        EXPECT_FALSE(update_key_path(settings));
        fs::copy_file(signer.public_key(), settings / "update-key.pub");
        EXPECT_EQ(update_key_path(settings), settings / "update-key.pub");
        auto key = load_update_key(settings / "update-key.pub");
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->key, this->key().key);
        // A key that cannot be read is still a key the user installed.
        fs::remove(settings / "update-key.pub");
        fs::create_symlink(folder / "gone.pub", settings / "update-key.pub");
        EXPECT_EQ(update_key_path(settings), settings / "update-key.pub");
    }
    UpdateKeyVariable named((folder / "elsewhere.pub").string());
    EXPECT_EQ(update_key_path(settings), folder / "elsewhere.pub");

    const std::string missing = load_update_key(folder / "elsewhere.pub").error();
    EXPECT_EQ(missing, "更新公钥无效: " + (folder / "elsewhere.pub").string() + ": 无法读取 (No such file or directory)");
    EXPECT_EQ(load_update_key(settings).error().rfind("更新公钥无效: " + settings.string() + ": 无法读取", 0), 0u);
    write_file(folder / "elsewhere.pub", kManifest);
    EXPECT_EQ(load_update_key(folder / "elsewhere.pub").error(),
              "更新公钥无效: " + (folder / "elsewhere.pub").string() + ": 应有 2 行，只有 1 行");
    write_file(folder / "big.pub", std::string(100000, 'k'));
    EXPECT_EQ(load_update_key(folder / "big.pub").error(),
              "更新公钥无效: " + (folder / "big.pub").string() + ": 文件过大，不是 minisign 公钥");
}

TEST(UpdatedOrder, DigitsCountByValue) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {"2026.12.15", "2026.12.15", 0},  {"2026.12.9", "2026.12.15", -1}, {"2026.12.15", "2026.9.30", 1},
        {"2026-12-15", "2026-12-16", -1}, {"1.10", "1.9", 1},             {"1.2", "1.2.0", -1},
        {"007", "7", 0},                  {"", "1", -1},                  {"v2", "v10", -1},
        {"2026.12.15b", "2026.12.15", 1}, {"beta", "alpha", 1},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(compare_updated(a, b), order) << a << " vs " << b;
        EXPECT_EQ(compare_updated(b, a), -order) << b << " vs " << a;
    }
}

TEST(UpdateState, AnOlderSignedManifestIsRefusedUnderTheSameKey) {
    TempFolder folder;
    const fs::path state = folder / "update-state.json";
    EXPECT_TRUE(take_verified_updated(state, "AAAA", "2026.12.15"));
    EXPECT_EQ(load_last_verified(state), (LastVerified{"AAAA", "2026.12.15"}));
    EXPECT_TRUE(take_verified_updated(state, "AAAA", "2026.12.15"));
    auto older = take_verified_updated(state, "AAAA", "2026.12.9");
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), "固件清单签名有效但版本回退: updated \"2026.12.9\" 早于上次验证的 \"2026.12.15\"，已拒绝");
    EXPECT_EQ(load_last_verified(state), (LastVerified{"AAAA", "2026.12.15"}));
    EXPECT_TRUE(take_verified_updated(state, "AAAA", "2026.12.16"));
    EXPECT_EQ(load_last_verified(state)->updated, "2026.12.16");
    // Another key starts its own history.
    EXPECT_TRUE(take_verified_updated(state, "BBBB", "2020.1.1"));
    EXPECT_EQ(load_last_verified(state), (LastVerified{"BBBB", "2020.1.1"}));
    // A damaged state file compares with nothing.
    write_file(state, "{\"key_id\": \"BBBB\"");
    EXPECT_FALSE(load_last_verified(state));
    EXPECT_TRUE(take_verified_updated(state, "BBBB", "2000.1.1"));
}

}  // namespace
}  // namespace tavro
