// The page's bridge without a window: which messages are served, what the answer carries, and the
// document-start script itself, run in node against a stand-in for WebKit's message handler.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <fstream>

#include "core/webview/bridge_protocol.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

// Has the shape that new_bridge_token gives, 32 lowercase hex digits, but is fixed so that the
// near misses below can be written out.
constexpr const char* kToken = "00112233445566778899aabbccddeeff";

// Points both folders at names under the system's temporary folder that nothing here creates, so
// the App does not pick up files from them.
Folders no_folders() {
    Folders folders;
    folders.executable_folder = fs::temp_directory_path() / "tavro-no-such-exe-folder";
    folders.fixed_folder = fs::temp_directory_path() / "tavro-no-such-fixed-folder";
    return folders;
}

// GoogleTest builds a new fixture for each test, so runs starts at 0 and commands added in SetUp
// do not carry over.
struct BridgeProtocol : ::testing::Test {
    App app{no_folders()};
    CommandTable table = make_command_table();
    std::atomic<int> runs{0};

    void SetUp() override {
        table.add({"test_echo", {{"word", ArgType::Text}}, [](App&, const Args& args) -> Result<Json> {
                       return Json{{"echo", args.text("word")}};
                   }});
        // Returns the new count, so the first call in a test answers 1. The lambda keeps a pointer
        // to the fixture, which outlives the table because the table is its member.
        table.add({"test_count", {}, [this](App&, const Args&) -> Result<Json> { return ++runs; }});
        table.add({"test_fail", {}, [](App&, const Args&) -> Result<Json> { return fail("固件不存在: \"x\""); }});
    }

    Result<std::string> answer(const std::string& message) {
        return answer_page_message(app, table, message, kToken);
    }
};

TEST_F(BridgeProtocol, MessagesWithoutTheTokenRunNothing) {
    // The near misses are a missing token, a changed last digit, one digit more (33), one digit
    // fewer (31), an empty string, and the right token in the wrong place: inside an array or as
    // the bare message.
    const std::string others[] = {
        R"({"cmd": "test_count"})",
        R"({"token": "00112233445566778899aabbccddeefe", "cmd": "test_count"})",
        R"({"token": "00112233445566778899aabbccddeeff0", "cmd": "test_count"})",
        R"({"token": "00112233445566778899aabbccddeef", "cmd": "test_count"})",
        R"({"token": "", "cmd": "test_count"})",
        R"({"token": 1, "cmd": "test_count"})",
        R"({"token": ["00112233445566778899aabbccddeeff"], "cmd": "test_count"})",
        R"(["00112233445566778899aabbccddeeff", "test_count"])",
        "00112233445566778899aabbccddeeff",
        "",
    };
    for (const std::string& message : others) {
        auto out = answer(message);
        ASSERT_FALSE(out) << message;
        // The refusal is the same text for malformed messages and wrong tokens alike, so it does
        // not tell the sender which check failed.
        EXPECT_EQ(out.error(), "commands are accepted only from the simulator's own page") << message;
    }
    EXPECT_EQ(runs, 0);
}

TEST_F(BridgeProtocol, TokenedMessagesAreAnsweredLikeAnyRequest) {
    struct Case {
        std::string message;
        bool ok;
        std::string answer;  // the result's JSON text, or the failure message
    };
    // This is the open start of a JSON object; the rows below add the remaining keys and the
    // closing brace.
    const std::string token = std::string(R"({"token": ")") + kToken + R"(", )";
    // Leaving out args is allowed for a command without arguments, as test_count shows. Its answer
    // is "1" because no other row runs it.
    const Case cases[] = {
        {token + R"("cmd": "test_echo", "args": {"word": "跑"}})", true, R"({"echo":"跑"})"},
        {token + R"("cmd": "test_count"})", true, "1"},
        {token + R"("cmd": "test_fail", "args": {}})", false, "固件不存在: \"x\""},
        {token + R"("cmd": "test_echo", "args": {}})", false, "missing argument \"word\" for command test_echo"},
        {token + R"("cmd": "no_such", "args": {}})", false, "unknown command: no_such"},
        {token + R"("args": {}})", false, "request needs \"cmd\" as a string"},
        {token + R"("cmd": 5})", false, "request needs \"cmd\" as a string"},
    };
    for (const Case& c : cases) {
        auto out = answer(c.message);
        // Must stop the test on a mismatch, since the next line reads either the value or the
        // error according to the expected outcome.
        ASSERT_EQ(out.has_value(), c.ok) << c.message;
        EXPECT_EQ(c.ok ? *out : out.error(), c.answer) << c.message;
    }
}

TEST(BridgeToken, IsFreshHexEachTime) {
    std::string first = new_bridge_token(), second = new_bridge_token();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
    EXPECT_TRUE(bridge_token_matches(first, first));
    EXPECT_FALSE(bridge_token_matches(first, second));
}

// Runs `script` in node after a stand-in for window.webkit.messageHandlers.tavro, then `harness`;
// returns what the harness printed.
std::string run_in_node(const std::string& script, const std::string& harness) {
    test_support::TempFolder folder;
    std::ofstream(folder / "bridge.js") << R"(
globalThis.window = globalThis;
const posted = [];
let answerWith = (text) => Promise.resolve('{"ok":1}');
window.webkit = { messageHandlers: { tavro: {
  postMessage(text) { if (this !== window.webkit.messageHandlers.tavro) throw 'unbound'; posted.push(text); return answerWith(text); },
} } };
)" << script << harness;
    // Error output is merged in, so a script failure reaches the caller's assertion message.
    std::string command = "node " + (folder / "bridge.js").string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The shell returns a nonzero status when it cannot find node, which counts as not installed.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

TEST_F(BridgeProtocol, ThePagesInvokeSpeaksTheProtocol) {
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    // The path mixes both kinds of quote, non-ASCII text and a closing script tag, so it comes
    // back equal only if the script embeds it with proper escaping.
    Json values = {{"platform", "linux"}, {"snapshotPath", "/home/ü/it's \"here\"</script>"}};
    // The three calls post in order: echo, count, fail. The answer is swapped to a rejection
    // before the third. Assigning null to invoke then tests that the frozen object ignores the
    // write.
    std::string out = run_in_node(bridge_script(values, kToken), R"(
(async () => {
  const api = window.__TAVRO__;
  const result = await api.invoke('test_echo', { word: 'run' });
  await api.invoke('test_count');
  answerWith = () => Promise.reject(new Error('固件不存在'));
  const rejected = await api.invoke('test_fail').catch((reason) => reason);
  api.invoke = null;
  console.log(JSON.stringify({
    posted, result, rejected,
    frozen: Object.isFrozen(api) && window.__TAVRO__.invoke !== null,
    values: { platform: api.platform, snapshotPath: api.snapshotPath },
    tokenShown: JSON.stringify(api).includes(')" + std::string(kToken) +
                                                                     R"('),
  }));
})();
)");
    // With exceptions turned off, unparsable output gives a discarded value, and the next line can
    // print what node said.
    Json seen = Json::parse(out, nullptr, false);
    ASSERT_FALSE(seen.is_discarded()) << out;
    EXPECT_EQ(seen["result"], Json({{"ok", 1}}));
    EXPECT_EQ(seen["rejected"], "固件不存在");  // the message text itself, not an Error
    EXPECT_EQ(seen["frozen"], true);
    EXPECT_EQ(seen["values"], values);
    EXPECT_EQ(seen["tokenShown"], false);
    // What the page posts is what the backend serves: arguments as given, {} when left out.
    ASSERT_EQ(seen["posted"].size(), 3u);
    // Feeds the text posted in node to the C++ side, using the same token, so both ends of the
    // protocol are checked against each other.
    auto first = answer(seen["posted"][0].get<std::string>());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, R"({"echo":"run"})");
    EXPECT_TRUE(answer(seen["posted"][1].get<std::string>()));
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tavro
