// The platform layer on the system the tests run on (Linux, or Windows under Wine): text at the
// system boundary, files and child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/common/path_text.hpp"
#include "core/common/utf16.hpp"
#include "core/platform/file_write.hpp"
#include "core/platform/folders.hpp"
#include "core/platform/process.hpp"
#include "temp_folder.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#endif

namespace tavro {
namespace {

// Exercises text conversion, file writing and child processes against the real operating system.
// The file cases work in temporary folders and check both the result and what the folder holds
// afterwards. The process cases that start a child run one stub executable, found through
// child_stub, whose first argument picks what it does. With run_captured the whole result arrives
// at once; with spawn_piped the test holds the child itself, so it must read the output to its
// end, wait for the child and then reap it, in that order.
TEST(Utf16, RoundTripsAndReplacesWhatIsBroken) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"clock.bin", u"clock.bin"},
        {"跑，赛跑", u"跑，赛跑"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // outside the BMP: a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
    }
    // The byte FF cannot occur in UTF-8, so it alone becomes U+FFFD and the letters around it
    // stay. The literal is split because a hex escape would take the b as one more digit.
    EXPECT_EQ(utf8_to_utf16("a\xFF"
                            "b"),
              u"a\uFFFDb");
    // A high surrogate followed by an ordinary letter has no partner: it becomes U+FFFD, which is
    // EF BF BD in UTF-8, and the b after it must not be swallowed.
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDC00)}), "\xEF\xBF\xBD");
}

TEST(PathText, NonAsciiNamesSurviveTheFileSystem) {
    test_support::TempFolder folder;
    // The emoji lies outside the BMP, so on Windows, where file names are UTF-16, it has to pass
    // through as a surrogate pair.
    const std::string name = "跑步 ü 😀.bin";
    const fs::path path = folder.path() / path_from_utf8(name);
    ASSERT_TRUE(write_whole_file(path, std::vector<std::uint8_t>{1, 2, 3}));
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(folder.path())) listed.push_back(path_name(entry.path()));
    EXPECT_EQ(listed, std::vector<std::string>{name});
    EXPECT_TRUE(path_text(path).ends_with(name));
}

TEST(ReplaceFile, CreatesThenReplacesLeavingNothingElse) {
    test_support::TempFolder folder;
    const fs::path path = folder / "upgrade-config.json";
    ASSERT_TRUE(replace_file(path, "first"));
    ASSERT_TRUE(replace_file(path, "second, longer"));
    EXPECT_EQ(test_support::read_file(path), "second, longer");
    // A temporary file left behind by either replacement would raise this count to 2.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++files;
    EXPECT_EQ(files, 1);
    // A missing parent folder makes the call fail, so a caller has to create the folder first.
    EXPECT_FALSE(replace_file(folder / "missing-folder" / "x.json", "x"));
}

TEST(AppendSynced, CreatesThenAppendsLineByLine) {
    test_support::TempFolder folder;
    const fs::path path = folder / "station-log.jsonl";
    ASSERT_TRUE(append_synced(path, "one\n"));
    ASSERT_TRUE(append_synced(path, "two\n"));
    EXPECT_EQ(test_support::read_file(path), "one\ntwo\n");
}

#ifndef _WIN32
// Whoever may write the folder cannot make an append land in another file, nor hang it: a link in
// the file's place is not followed, a named pipe is refused at once (its open would wait for a
// reader), and neither is touched.
TEST(AppendSynced, RefusesALinkOrAPipeInThePlaceOfTheFile) {
    test_support::TempFolder folder;
    const fs::path other = folder / "someone-elses-file";
    ASSERT_TRUE(append_synced(other, "theirs\n"));
    const fs::path link = folder / "linked.jsonl";
    fs::create_symlink(other, link);
    const fs::path dangling = folder / "dangling.jsonl";
    // The target does not exist yet, so an open that followed this link would create it; the check
    // after the loop looks for exactly that.
    fs::create_symlink(folder / "made-through-the-link", dangling);
    const fs::path pipe = folder / "pipe.jsonl";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& path : {link, dangling, pipe}) {
        auto appended = append_synced(path, "ours\n");
        ASSERT_FALSE(appended) << path;
        EXPECT_EQ(appended.error(), "不是普通文件") << path;
    }
    EXPECT_EQ(test_support::read_file(other), "theirs\n");
    EXPECT_FALSE(fs::exists(folder / "made-through-the-link"));
    EXPECT_TRUE(fs::is_symlink(link) && fs::is_fifo(pipe));
}
#endif

// Uses EXPECT because gtest's ASSERT macros return without a value and so work only in void
// functions; a failure here is recorded and the caller carries on.
std::string child_stub() {
    const Folders folders = detect_folders();
    EXPECT_TRUE(folders.executable_folder.has_value());
    return path_text(folders.program_folder() / "tavro-child-stub");
}

TEST(Process, ArgumentsArriveExactly) {
    // Windows hands a child one command line that the child splits again, so each of these tests
    // the quoting: an empty argument could vanish, and a backslash at the end could escape the
    // closing quote.
    const std::vector<std::string> args = {"plain",         "two words",       "",         "quote \" inside",
                                           "back\\slash\\", "\\\"mixed\\\\\"", "跑，赛跑", "tab\there"};
    std::vector<std::string> command = {"args"};
    command.insert(command.end(), args.begin(), args.end());
    auto run = run_captured(child_stub(), command);
    ASSERT_TRUE(run) << run.error();
    std::string expected;
    // Every argument ends with a line feed, so the empty one still shows, as an empty line.
    for (const std::string& arg : args) expected += arg + "\n";
    EXPECT_EQ(run->out, expected);
    EXPECT_EQ(run->exit_code, 0);
}

TEST(Process, ExitCodeAndBothStreams) {
    auto run = run_captured(child_stub(), {"exit", "3"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->out, "out");
    EXPECT_EQ(run->err, "err");
}

TEST(Process, KillEndsTheChildAndItsOutput) {
    auto child = spawn_piped(child_stub(), {"sleep"}, ChildInput::Nothing);
    ASSERT_TRUE(child) << child.error();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(kill_process(child->process));
    char buffer[16];
    // 0 means end of output. It can come only once no write end is open, so a copy still held by
    // the parent would leave this read waiting.
    EXPECT_EQ(child->out.read(buffer, sizeof buffer), 0);
    wait_until_ended(child->process);
    EXPECT_EQ(reap(child->process), -1);
    // A loose limit: it shows that the calls above did not wait for long, without failing on a
    // slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Reads a pipe to its end.
std::string read_all(ReadPipe& pipe) {
    std::string text;
    char buffer[256];
    // Stops at 0, the end, and also at a negative result, so a failed read looks to the caller
    // like shorter output.
    for (long got; (got = pipe.read(buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

// Reads before it waits: a child that fills the pipe blocks until someone reads, so waiting first
// could hang both sides. Expects exit code 0.
std::string finish(PipedChild& child) {
    std::string out = read_all(child.out);
    wait_until_ended(child.process);
    EXPECT_EQ(reap(child.process), 0);
    return out;
}

TEST(Process, ExtraVariablesReachTheChildOverOurOwn) {
    // PATH is left out here but asked for below, which shows that extras are added to the
    // inherited variables and do not replace the whole set.
    const ExtraEnvironment extra = {{"NO_COLOR", "1"}, {"TAVRO_CHILD_TEXT", "跑，赛跑"}};
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"NO_COLOR", "1"}, {"TAVRO_CHILD_TEXT", "跑，赛跑"}, {"PATH", std::getenv("PATH")}}) {
        auto child = spawn_piped(child_stub(), {"env", name}, ChildInput::Nothing, extra);
        ASSERT_TRUE(child) << child.error();
        EXPECT_EQ(finish(*child), expected) << name;
    }
}

TEST(Process, NothingOnStandardInputEndsAtOnce) {
    auto child = spawn_piped(child_stub(), {"stdin"}, ChildInput::Nothing);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(finish(*child), "0");
}

TEST(Process, ReadWithinGivesUpWhenQuietThenReadsWhatCame) {
    auto child = spawn_piped(child_stub(), {"late"}, ChildInput::Nothing);
    ASSERT_TRUE(child) << child.error();
    char buffer[64];
    std::string seen;
    bool quiet = false;
    for (;;) {
        const long got = child->out.read_within(buffer, sizeof buffer, std::chrono::milliseconds(50));
        if (got == kReadQuiet) {
            // Quiet counts only after some text has come, because the time the child needs to
            // start is quiet too. A half-second pause spans about ten waits of 50 ms.
            quiet = quiet || !seen.empty();
            continue;
        }
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(seen, "earlylate");
    EXPECT_TRUE(quiet) << "the half-second pause between the two words was never seen";
    wait_until_ended(child->process);
    EXPECT_EQ(reap(child->process), 0);
}

TEST(Process, ProgramsAreLookedUpOnPath) {
    // The stub is given with its folder, so a path is accepted here as well as a bare name.
    EXPECT_TRUE(program_on_path(child_stub()));
    EXPECT_FALSE(program_on_path("tavro-no-such-program"));
    EXPECT_FALSE(program_on_path(path_text(detect_folders().program_folder() / "tavro-no-such-program")));
}

// Python puts its working folder first on its module path, so a child that runs Python starts in a
// folder of its own: new, empty, only ours, and gone again once the child is reaped.
TEST(Process, APrivateFolderIsNewEmptyOnlyOursAndGoesWithTheChild) {
    const fs::path ours = fs::current_path();
    auto inherited = run_captured(child_stub(), {"folder"});
    ASSERT_TRUE(inherited) << inherited.error();
    EXPECT_EQ(inherited->out.substr(0, inherited->out.find('\n')), path_text(ours));

    // The second round shows that a private folder can be made again after the first has been
    // removed.
    for (int run = 0; run < 2; ++run) {
        auto child = run_captured(child_stub(), {"folder"}, ChildFolder::Private);
        ASSERT_TRUE(child) << child.error();
        ASSERT_EQ(child->exit_code, 0) << child->err;
        const std::string& out = child->out;
        const std::string folder = out.substr(0, out.find('\n'));
        EXPECT_NE(folder, path_text(ours));
        EXPECT_TRUE(path_from_utf8(folder).is_absolute()) << folder;
        const std::string rest = out.substr(out.find('\n') + 1);
#ifdef _WIN32
        EXPECT_EQ(rest, "0\n");
#else
        // Mode 700 gives access to the owner alone; the Windows branch has no such line to
        // compare.
        EXPECT_EQ(rest, "0\n700\n");
#endif
        std::error_code error;
        EXPECT_FALSE(fs::exists(path_from_utf8(folder), error)) << folder << " is still there";
    }
}

#ifndef _WIN32
// The program ignores SIGPIPE for itself; its children get the default action back.
TEST(Process, ChildrenGetSigpipeWithItsDefaultAction) {
    ::signal(SIGPIPE, SIG_IGN);
    // An ignored signal stays ignored across exec, so without a reset during the spawn the child
    // would inherit the SIG_IGN set above.
    auto run = run_captured(child_stub(), {"sigpipe"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "default");
}
#endif

TEST(Process, MissingProgramFailsWithTheSystemText) {
    auto run = run_captured("tavro-no-such-program", {});
    ASSERT_FALSE(run);
    // A program that cannot be started is an error of the call, not an exit code, and the same
    // text is expected on both systems.
    EXPECT_EQ(run.error(), "No such file or directory");
}

}  // namespace
}  // namespace tavro
