// The upgrade settings file: strict reading with silent defaults, the exact
// written bytes, and a write that never leaves a broken file behind.
#include "core/upgrade/upgrade_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "core/upgrade/upgrade_texts.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// The fields stand in the order auto_update, auto_install, target_id, port. The two booleans
// differ, so code that swaps them fails the comparisons below.
const UpgradeConfig kSample{true, false, "fw-1", "COM5"};

TEST(UpgradeConfig, ReadsAllFourKeysAndIgnoresUnknownOnes) {
    // One input covers whitespace around the object, a key order unlike the struct's, a nested
    // unknown value and raw UTF-8.
    auto config = parse_config(
        " \r\n\t{\"port\": \"/dev/ttyACM0\", \"extra\": {\"a\": [1, 2]}, \"auto_install\": true,"
        " \"target_id\": \"词卡\", \"auto_update\": false}\n ");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(*config, (UpgradeConfig{false, true, "词卡", "/dev/ttyACM0"}));
}

TEST(UpgradeConfig, RefusesMissingDuplicateAndMistypedKeys) {
    // Positions count from 1 and name the last character read, not the start of the offending
    // item. In the first case the closing brace is character 21, where the object turns out to be
    // incomplete; in the fourth, null fills columns 59 to 62 and 62 is reported. An empty reason
    // means that the text must be refused but the wording is left open.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"auto_update": true})", "missing key \"auto_install\" at line 1, column 21"},
        {"{\"auto_update\": true, \"auto_install\": false,\n \"target_id\": \"a\", \"port\": \"b\",\n"
         " \"auto_update\": false}",
         "duplicate key \"auto_update\" at line 3, column 14"},
        {R"({"auto_update": 1, "auto_install": false, "target_id": "", "port": ""})",
         "invalid type for \"auto_update\" at line 1, column 17: expected a boolean, found an unsigned integer"},
        {R"({"auto_update": true, "auto_install": false, "target_id": null, "port": ""})",
         "invalid type for \"target_id\" at line 1, column 62: expected a string, found null"},
        {R"([true, false, "", ""])", "invalid type at line 1, column 21: expected an object, found an array"},
        {R"({"auto_update": true, "auto_install": false, "target_id": "", "port": ""} x)",
         "parse error at line 1, column 75: syntax error while parsing value - invalid literal; last read: "
         "'\"\"} x'; expected end of input"},
        {"", ""},
        {"{\"auto_update\": true, \"auto_install\": false, \"target_id\": \"\xff\", \"port\": \"\"}", ""},
    };
    for (const auto& [text, reason] : cases) {
        auto config = parse_config(text);
        ASSERT_FALSE(config) << text;
        if (*reason) {
            EXPECT_EQ(config.error(), reason);
        }
    }
}

TEST(UpgradeConfig, UnusableFileGivesDefaultsAndIsLeftAlone) {
    TempFolder folder;
    auto path = folder / kConfigFileName;
    // load_config returns a plain UpgradeConfig, so a failed read shows up as default values and
    // not as an error.
    EXPECT_EQ(load_config(path), UpgradeConfig{});  // missing

    // In order: missing keys, a duplicate port after four good keys, a string where a boolean
    // belongs, and a byte order mark with a target_id that breaks off inside a UTF-8 character.
    const char* unusable[] = {
        R"({"auto_update": true})",
        R"({"auto_update": true, "auto_install": true, "target_id": "a", "port": "b", "port": "c"})",
        R"({"auto_update": "yes", "auto_install": true, "target_id": "a", "port": "b"})",
        "\xef\xbb\xbf{\"auto_update\": true, \"auto_install\": true, \"target_id\": \"\xc3\", \"port\": \"b\"}",
    };
    for (const char* text : unusable) {
        write_file(path, text);
        EXPECT_EQ(load_config(path), UpgradeConfig{}) << text;
        EXPECT_EQ(read_file(path), text);
    }

    // The same path loads now, so the earlier refusals leave nothing behind, and an unknown key
    // alone does not cause the fallback.
    write_file(path, R"({"auto_update": true, "auto_install": true, "target_id": "a", "port": "b", "more": 1})");
    EXPECT_EQ(load_config(path), (UpgradeConfig{true, true, "a", "b"}));

    fs::create_directory(folder / "dir.json");
    EXPECT_EQ(load_config(folder / "dir.json"), UpgradeConfig{});
}

TEST(UpgradeConfig, WritesTheExactTwoSpaceLayout) {
    TempFolder folder;
    auto path = folder / kConfigFileName;
    // An extra key of the old file is not kept.
    write_file(path, R"({"auto_update": false, "auto_install": false, "target_id": "", "port": "", "x": 1})");
    ASSERT_TRUE(save_config(path, kSample));
    // Keys come in the struct's order, and no newline follows the closing brace.
    EXPECT_EQ(read_file(path),
              "{\n  \"auto_update\": true,\n  \"auto_install\": false,\n  \"target_id\": \"fw-1\",\n"
              "  \"port\": \"COM5\"\n}");
    EXPECT_EQ(load_config(path), kSample);

    // Non-ASCII text is written as it is, while the quote, backslash and tab become two-character
    // escapes that loading must undo.
    UpgradeConfig unicode{false, true, "固件-\"q\"\\", "端口\t1"};
    ASSERT_TRUE(save_config(path, unicode));
    EXPECT_EQ(read_file(path),
              "{\n  \"auto_update\": false,\n  \"auto_install\": true,\n  \"target_id\": \"固件-\\\"q\\\"\\\\\",\n"
              "  \"port\": \"端口\\t1\"\n}");
    EXPECT_EQ(load_config(path), unicode);
}

TEST(UpgradeConfig, SaveReplacesTheFileWhole) {
    TempFolder folder;
    auto path = folder / kConfigFileName;
    // This content is not JSON, so saving must not depend on parsing what it replaces.
    write_file(path, "old");
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(save_config(path, kSample));
    // Only the settings file is left: no temporary file, and the old permissions kept.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{kConfigFileName});
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the nine permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(UpgradeConfig, FailedWriteKeepsTheOldFile) {
    TempFolder folder;
    // The parent folder does not exist, and saving must report that instead of creating it.
    auto missing = folder / "no-such-folder" / kConfigFileName;
    auto saved = save_config(missing, kSample);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fmt::format(kConfigWriteFailed, "No such file or directory"));

    // A path that is a folder cannot be replaced by a file; the folder stays as it was.
    auto path = folder / kConfigFileName;
    fs::create_directory(path);
    write_file(path / "inside", "kept");
    saved = save_config(path, kSample);
    ASSERT_FALSE(saved);
    // Formatting with an empty reason gives the fixed part of the message, so the system's own
    // reason may vary. This works only while the placeholder ends the text.
    EXPECT_TRUE(saved.error().starts_with(fmt::format(kConfigWriteFailed, ""))) << saved.error();
    EXPECT_EQ(read_file(path / "inside"), "kept");
    // The one entry is the folder at path itself; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(UpgradeConfig, FullDiskLeavesTheOldFileIntact) {
    TempFolder folder;
    auto path = folder / kConfigFileName;
    const std::string previous = format_config(kSample);
    write_file(path, previous);

    // A file size limit makes writes fail part-way, as a full disk does.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A write past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with EFBIG instead, whose text is "File too large".
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    // Lowering just the soft limit lets the process raise it again afterwards. Sixteen bytes end
    // inside the first key: the brace, newline and two spaces take 4, leaving 12 for the 13
    // characters of the quoted auto_update.
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto saved = save_config(path, UpgradeConfig{false, true, "a much longer target id", "/dev/ttyUSB0"});
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the handler apply to the whole process, so both are restored before the
    // assertions, which may return early. The limit is lifted first, while the signal is still
    // ignored.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fmt::format(kConfigWriteFailed, "File too large"));
    EXPECT_EQ(read_file(path), previous);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tavro
