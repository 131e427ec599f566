#pragma once
// The page's side of the window, with no window: the script that gives the page
// window.__TAVRO__.invoke(cmd, args), and the answer to each message that invoke posts.
// A web-view backend only carries the message text in and the answer text out.
//
// A message is the JSON text {"token": "<hex>", "cmd": "<name>", "args": {...}}; the answer is the
// command's result as JSON text, or its failure message, which the page's promise rejects with.
#include <string>
#include <string_view>

#include "core/app/command_table.hpp"
#include "core/common/json.hpp"
#include "core/common/result.hpp"

namespace tavro {

// The name of the script message handler the page posts to (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandlerName = "tavro";
inline constexpr const char* kBridgeRefused = "commands are accepted only from the simulator's own page";

// 128 random bits as hex: the page's proof that a message comes from its own invoke.
std::string new_bridge_token();

// The document-start script: window.__TAVRO__ = {...page_values, invoke}, frozen, with `token`
// kept in invoke's closure alone.
std::string bridge_script(const Json& page_values, std::string_view token);

// True when `offered` is exactly `token`; takes as long for every offer of the same length.
bool bridge_token_matches(std::string_view offered, std::string_view token);

// Runs the command a request object ({"cmd", "args"}) asks for, on the calling thread: the
// command's result as JSON text, or its failure. The window's messages and the page server's
// invokes both end here.
Result<std::string> run_page_request(App& app, const CommandTable& table, const Json& object);

// Runs the command a message asks for, on the calling thread. A message without the right token
// (another frame, another document, or not JSON at all) fails with kBridgeRefused and runs nothing.
Result<std::string> answer_page_message(App& app, const CommandTable& table, std::string_view message,
                                        std::string_view token);

}  // namespace tavro
