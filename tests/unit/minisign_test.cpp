// minisign's key and signature files, checked against signatures the real minisign makes.
#include "core/upgrade/minisign.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "core/platform/platform_texts.hpp"
#include "core/upgrade/minisign_verify.hpp"
#include "core/upgrade/update_key.hpp"
#include "core/upgrade/update_state.hpp"
#include "core/upgrade/upgrade_texts.hpp"
#include "minisign_signer.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::MinisignSigner;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// One line with one line end, so the format tests below can feed it to a parser and expect a count
// of 1. The first "15" in it is the day in "updated", which a later test relies on when it changes
// that byte.
const std::string kManifest = R"({"schema": 1, "updated": "2026.12.15", "server": "", "firmware": []})"
                              "\n";

// Each test gets a fresh folder, key pair and manifest. The usual path is signed_text(), which
// runs minisign on the manifest and returns the signature file's text, then check(), which parses
// that text and verifies it against the fixture's key. A test can damage the text or the manifest
// between the two steps.
struct Minisign : ::testing::Test {
    // Must stay the first member: members are built in the order they are declared, and both the
    // signer and the manifest path are made from this folder.
    TempFolder folder;
    MinisignSigner signer{folder.path(), "server"};
    fs::path manifest = folder / "firmware.json";

    void SetUp() override { write_file(manifest, kManifest); }

    // Reads the file again at each call, so nothing is cached. value() takes for granted that a
    // key file written by minisign parses.
    MinisignPublicKey key() const { return parse_minisign_public_key(read_file(signer.public_key())).value(); }

    // Each call writes the same firmware.json.minisig, replacing the one before. The returned
    // string is a copy, so it stays usable after another signature is made.
    std::string signed_text(const std::string& comment, bool legacy = false) {
        signer.sign(manifest, comment, legacy);
        return read_file(folder / "firmware.json.minisig");
    }

    Result<void> check(const std::string& signature_text, const std::string& file = kManifest) {
        auto signature = parse_minisign_signature(signature_text);
        // The prefix keeps a parse failure apart from a verification failure: a test that expects
        // a verify message cannot pass because the text did not parse.
        if (!signature) return fail("parse: " + signature.error());
        return verify_minisign(key(), *signature, file);
    }
};

TEST_F(Minisign, BothSignatureKindsVerify) {
    for (bool legacy : {false, true}) {
        // The two letters are the algorithm mark inside the signature: "Ed" signs the file itself,
        // "ED" signs its hash.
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
        // The trusted comment is itself signed, so the parser has to drop the '\r' from that line
        // too; left in, it would change the signed text and fail the check.
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_TRUE(check(crlf));
    }
}

TEST_F(Minisign, KeyIdReadsAsMinisignPrintsIt) {
    // minisign names the key in the public key file's comment, without leading zeros.
    const std::string text = read_file(signer.public_key());
    // "public key " has 11 characters, so the id starts 11 after its position and runs up to the
    // end of the first line.
    const std::string printed =
        text.substr(text.find("public key ") + 11, text.find('\n') - text.find("public key ") - 11);
    std::string ours = key_id_text(key().key_id);
    // An id is 8 bytes, thus 16 hex digits with the zeros kept. The loop then drops leading zeros
    // to match minisign's form, but leaves one digit even if all were zero.
    EXPECT_EQ(ours.size(), 16u);
    while (ours.size() > 1 && ours[0] == '0') ours.erase(0, 1);
    EXPECT_EQ(ours, printed);
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign) {
    const std::string text = signed_text("comment");
    std::string changed = kManifest;
    // Turns 2026.12.15 into 2026.12.65: the length stays the same and one byte differs.
    changed[changed.find("15")] = '6';
    EXPECT_EQ(check(text, changed).error(), kManifestSignatureMismatch);
    // The signature covers the bytes of the file, not the meaning of its JSON, so a space added at
    // the end is enough to refuse it.
    EXPECT_EQ(check(text, kManifest + " ").error(), kManifestSignatureMismatch);

    std::string comment = text;
    // 24 is the length of "trusted comment: comment". Searching for the comment's text as well
    // avoids a match inside the "untrusted comment: " of the first line. The file signature stays
    // intact, so the error must be the one about the comment.
    comment.replace(comment.find("trusted comment: comment"), 24, "trusted comment: comment!");
    EXPECT_EQ(check(comment).error(), kTrustedCommentMismatch);

    // The file signature's last bytes damaged (the key id before them intact).
    std::string damaged = text;
    const std::size_t line2 = damaged.find('\n') + 1;
    const std::size_t at = damaged.find('\n', line2) - 8;
    // Swapping in another base64 letter keeps the line decodable, and choosing between 'A' and 'B'
    // makes sure that it really changes.
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    // The trusted comment's signature also covers the file signature, so both are broken here. The
    // file's mismatch has to be the one reported, which fixes the order of the checks.
    EXPECT_EQ(check(damaged).error(), kManifestSignatureMismatch);

    // A second key signs the same manifest over the same .minisig file. The content is right and
    // only the key differs, so the error must name both ids, the signature's first and ours
    // second.
    MinisignSigner other(folder.path(), "other");
    other.sign(manifest, "comment");
    const std::string foreign = read_file(folder / "firmware.json.minisig");
    auto result = check(foreign);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              fmt::format(kSignedByOtherKey, key_id_text(parse_minisign_signature(foreign)->key_id),
                          key_id_text(key().key_id)));
}

TEST_F(Minisign, SignatureFileFormatErrors) {
    const std::string text = signed_text("comment");
    // Splits the text into lines without their ends. It relies on the last line ending in '\n'
    // too, as minisign writes it.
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
    // Puts a line end after each part, the last included, so three parts make a file of exactly
    // three lines.
    auto join = [](std::vector<std::string> parts) {
        std::string out;
        for (const auto& part : parts) out += part + "\n";
        return out;
    };
    std::string unknown_algorithm = lines[1];
    // The first two base64 characters hold 'E' and the upper half of the second letter. "RX" makes
    // that half 7, and the lower half, 4 in both 'd' and 'D', stays in the third character: the
    // mark reads "Et".
    unknown_algorithm.replace(0, 2, "RX");  // an algorithm neither "Ed" nor "ED"
    const std::pair<std::string, std::string> cases[] = {
        {"<html><body>404</body></html>\n", fmt::format(kTooFewLines, 4, 1)},
        {kManifest, fmt::format(kTooFewLines, 4, 1)},
        {join({lines[0], lines[1], lines[2]}), fmt::format(kTooFewLines, 4, 3)},
        {join({"comment: x", lines[1], lines[2], lines[3]}),
         fmt::format(kLineWrongStart, 1, "untrusted comment: ")},
        {join({lines[0], lines[1] + "x", lines[2], lines[3]}), fmt::format(kLineNotBase64, 2)},
        {join({lines[0], lines[1].substr(0, 96), lines[2], lines[3]}), fmt::format(kLineWrongSize, 2, 74, 72)},
        {join({lines[0], unknown_algorithm, lines[2], lines[3]}), kUnsupportedSignatureAlgorithm},
        {join({lines[0], lines[1], "comment: comment", lines[3]}),
         fmt::format(kLineWrongStart, 3, "trusted comment: ")},
        {join({lines[0], lines[1], lines[2], lines[3].substr(1)}), fmt::format(kLineNotBase64, 4)},
        {join({lines[0], lines[1], lines[2], lines[3], "more"}), fmt::format(kExtraLine, 5)},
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
    // A public key is 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key. That makes
    // 42 / 3 * 4 = 56 characters.
    const std::string line = text.substr(text.find('\n') + 1, 56);
    std::string secret_like = line;
    // "RW" stands for "Ed" and "RU" for "ED"; the letters share their lower half, so changing two
    // characters is enough. The size stays right and only the algorithm can be refused.
    secret_like.replace(0, 2, "RU");  // "ED" is a signature's algorithm, not a key's
    // As with signatures, the cut is at a multiple of 4: 52 characters decode to 39 bytes, so the
    // line fails for its size and not as base64.
    const std::pair<std::string, std::string> cases[] = {
        {"", fmt::format(kTooFewLines, 2, 0)},
        {line + "\n", fmt::format(kTooFewLines, 2, 1)},
        {"RWQ\n" + line + "\n", fmt::format(kLineWrongStart, 1, "untrusted comment: ")},
        {comment + "\n" + line.substr(0, 52) + "\n", fmt::format(kLineWrongSize, 2, 42, 39)},
        {comment + "\n" + secret_like + "\n", kUnsupportedKeyAlgorithm},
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
    // An empty value removes the variable instead of setting it to an empty string, so a value
    // from the shell that runs the tests does not leak in.
    explicit UpdateKeyVariable(const std::string& value) {
        if (value.empty()) ::unsetenv(kUpdateKeyVariable);
        else ::setenv(kUpdateKeyVariable, value.c_str(), 1);
    }
    // Leaves the variable unset whatever it held before; an earlier value is not brought back.
    ~UpdateKeyVariable() { ::unsetenv(kUpdateKeyVariable); }
};

TEST_F(Minisign, TheUpdateKeyIsNamedOrInstalledBesideTheSettings) {
    const fs::path settings = folder / "settings";
    fs::create_directory(settings);
    {
        UpdateKeyVariable none("");
        // With neither the variable nor a file in the settings folder there is no update key, and
        // the result is empty.
        EXPECT_FALSE(update_key_path(settings));
        fs::copy_file(signer.public_key(), settings / "update-key.pub");
        EXPECT_EQ(update_key_path(settings), settings / "update-key.pub");
        auto keys = load_update_keys(settings / "update-key.pub");
        ASSERT_TRUE(keys) << keys.error();
        ASSERT_EQ(keys->size(), 1u);
        EXPECT_EQ(keys->front().key, this->key().key);
        // A key that cannot be read is still a key the user installed.
        fs::remove(settings / "update-key.pub");
        // The link points to nothing. fs::exists follows links and would say false, so the lookup
        // has to see the link itself; otherwise a broken key would look like no key at all.
        fs::create_symlink(folder / "gone.pub", settings / "update-key.pub");
        EXPECT_EQ(update_key_path(settings), settings / "update-key.pub");
    }
    // The variable wins over the link still lying in the settings folder, and its path is returned
    // although no such file exists yet. Reading it is what fails, below.
    UpdateKeyVariable named((folder / "elsewhere.pub").string());
    EXPECT_EQ(update_key_path(settings), folder / "elsewhere.pub");

    const std::string elsewhere = (folder / "elsewhere.pub").string();
    EXPECT_EQ(load_update_keys(elsewhere).error(),
              fmt::format(kUpdateKeyUnreadable, elsewhere, "No such file or directory"));
    EXPECT_EQ(load_update_keys(settings).error(),
              fmt::format(kUpdateKeyUnreadable, settings.string(), "Is a directory"));
    // A readable file that is no key: the parser's own reason, one line where two are needed, is
    // placed inside the message that names the file.
    write_file(elsewhere, kManifest);
    EXPECT_EQ(load_update_keys(elsewhere).error(),
              fmt::format(kUpdateKeyInvalid, elsewhere, fmt::format(kTooFewLines, 2, 1)));
    // The size must be refused before the content is parsed: as a single line of 'k' it would
    // otherwise be reported as having too few lines.
    write_file(folder / "big.pub", std::string(100000, 'k'));
    EXPECT_EQ(load_update_keys(folder / "big.pub").error(),
              fmt::format(kUpdateKeyTooLarge, (folder / "big.pub").string()));
}

TEST(UpdatedOrder, DigitsCountByValue) {
    // Runs of digits compare as numbers, so 2026.12.9 comes before 2026.12.15, where plain text
    // order would put '9' after '1'. Leading zeros do not count, and a label that continues
    // another one is the later of the two.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"2026.12.15", "2026.12.15", 0},
        {"2026.12.9", "2026.12.15", -1},
        {"2026.12.15", "2026.9.30", 1},
        {"2026-12-15", "2026-12-16", -1},
        {"1.10", "1.9", 1},
        {"1.2", "1.2.0", -1},
        {"007", "7", 0},
        {"", "1", -1},
        {"v2", "v10", -1},
        {"2026.12.15b", "2026.12.15", 1},
        {"beta", "alpha", 1},
    };
    for (const auto& [a, b, order] : cases) {
        EXPECT_EQ(compare_updated(a, b), order) << a << " vs " << b;
        // Swapping the arguments must flip the sign, and equal labels must stay 0.
        EXPECT_EQ(compare_updated(b, a), -order) << b << " vs " << a;
    }
}

TEST(UpdateState, AnOlderOrADifferentSignedManifestIsRefused) {
    TempFolder folder;
    const fs::path state = folder / "update-state.json";
    // The key ids of the key file in use. They decide whether a stored state still counts, as the
    // rotation steps below show.
    const std::vector<std::string> keys = {"AAAA"};
    const LastVerified first{"AAAA", "2026.12.15", "d1"};
    EXPECT_TRUE(take_verified_updated(state, keys, first));
    EXPECT_EQ(load_last_verified(state).value(), first);
    EXPECT_TRUE(take_verified_updated(state, keys, first)) << "the same manifest again";
    // Older by value only: as text "2026.12.9" would sort after "2026.12.15" and pass.
    auto older = take_verified_updated(state, keys, {"AAAA", "2026.12.9", "d0"});
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), fmt::format(kSignedRollback, "2026.12.9", "2026.12.15"));
    // Another manifest under the label already taken: a server may not change what it signed.
    auto same_label = take_verified_updated(state, keys, {"AAAA", "2026.12.15", "d2"});
    ASSERT_FALSE(same_label);
    EXPECT_EQ(same_label.error(), fmt::format(kSignedContentChanged, "2026.12.15"));
    // Neither refusal may write the state, or a refused manifest would become the new reference.
    EXPECT_EQ(load_last_verified(state).value(), first);
    EXPECT_TRUE(take_verified_updated(state, keys, {"AAAA", "2026.12.16", "d3"}));
    EXPECT_EQ(load_last_verified(state).value()->updated, "2026.12.16");
    // A rotated key continues the history of the key file it joined ...
    EXPECT_FALSE(take_verified_updated(state, {"AAAA", "BBBB"}, {"BBBB", "2026.12.1", "d4"}));
    // ... and a key file without the old key starts its own.
    EXPECT_TRUE(take_verified_updated(state, {"BBBB"}, {"BBBB", "2020.1.1", "d5"}));
    // The stored entry was AAAA's 2026.12.16. While AAAA was listed, BBBB's 2026.12.1 was held
    // against it and refused; with BBBB alone even 2020.1.1 is taken and replaces the entry.
    EXPECT_EQ(load_last_verified(state).value(), (LastVerified{"BBBB", "2020.1.1", "d5"}));
    // A state written before the digest was kept takes the same label once and learns its digest.
    write_file(state, R"({"key_id": "BBBB", "updated": "2020.1.1"})");
    EXPECT_TRUE(take_verified_updated(state, {"BBBB"}, {"BBBB", "2020.1.1", "d6"}));
    EXPECT_EQ(load_last_verified(state).value()->sha256, "d6");
}

// A state that is there but cannot be used stops every signed manifest, with the file named, until
// the user deletes it; a missing one is a fresh start.
TEST(UpdateState, ADamagedStateFailsClosed) {
    TempFolder folder;
    const fs::path state = folder / "update-state.json";
    // A missing file is a success that holds no entry, not an error.
    EXPECT_FALSE(load_last_verified(state).value());
    // The message around its reason, which is the reader's own.
    const std::string message = fmt::format(kUpdateStateDamaged, state.string(), "\n");
    // "\n" was passed as the reason to mark its place, so the text on either side of it is what
    // must surround the real reason.
    const std::string before_reason = message.substr(0, message.find('\n'));
    const std::string after_reason = message.substr(message.find('\n') + 1);
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"cut short", [&] { write_file(state, "{\"key_id\": \"BBBB\""); }},
        {"wrong type", [&] { write_file(state, R"({"key_id": "BBBB", "updated": 7})"); }},
        {"empty", [&] { write_file(state, ""); }},
        {"too large", [&] { write_file(state, std::string(100000, ' ')); }},
        {"a folder", [&] { fs::create_directory(state); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0); }},
    };
    for (const auto& [name, make] : cases) {
        make();
        // The label is newer than the one in the damaged files and the key is the same, so only
        // the state's condition can be the cause of a refusal.
        auto taken = take_verified_updated(state, {"BBBB"}, {"BBBB", "2030.1.1", "d"});
        ASSERT_FALSE(taken) << name;
        EXPECT_TRUE(taken.error().starts_with(before_reason)) << name << ": " << taken.error();
        EXPECT_TRUE(taken.error().ends_with(after_reason)) << name << ": " << taken.error();
        // Works for a file, an empty folder and a pipe alike. The name has to be free again, since
        // creating the next folder or pipe needs it.
        fs::remove(state);
    }
    // With the state gone, even a label from 2000 is taken, so none of the refused 2030.1.1
    // manifests was recorded.
    EXPECT_TRUE(take_verified_updated(state, {"BBBB"}, {"BBBB", "2000.1.1", "d"}));
}

// A key file may hold the old and the new key of a rotation; each signs manifests that verify.
TEST(UpdateKeys, SeveralKeysOneAfterAnother) {
    TempFolder folder;
    MinisignSigner old_key(folder.path(), "old"), new_key(folder.path(), "new");
    // Each key file already ends its last line, so the added "\n" is a blank line between the two
    // keys, which the reader has to skip.
    const std::string both = read_file(old_key.public_key()) + "\n" + read_file(new_key.public_key());
    write_file(folder / "keys.pub", both);
    auto keys = load_update_keys(folder / "keys.pub");
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ(keys->at(0).key_id, parse_minisign_public_key(read_file(old_key.public_key()))->key_id);
    EXPECT_EQ(keys->at(1).key_id, parse_minisign_public_key(read_file(new_key.public_key()))->key_id);

    write_file(folder / "bad.pub", both + "untrusted comment: third\nnot base64\n");
    EXPECT_EQ(load_update_keys(folder / "bad.pub").error(),
              fmt::format(kUpdateKeyInvalid, (folder / "bad.pub").string(),
                          fmt::format(kInvalidKeyInList, 3, 6, fmt::format(kLineNotBase64, 2))));
}

// Key, state and settings are read as files others may have put there: a named pipe in their
// place is refused at once instead of holding the refresh until a writer comes.
TEST(UpdateKeys, ANamedPipeIsRefusedWithoutWaiting) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Nobody opens the pipe for writing, so a plain blocking open would hang the test here instead
    // of failing it.
    auto keys = load_update_keys(folder / "fifo");
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error(), fmt::format(kUpdateKeyUnreadable, (folder / "fifo").string(), kNotRegularFile));
}

}  // namespace
}  // namespace tavro
