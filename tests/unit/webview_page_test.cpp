// What the view may show and how the page is served, without a window.
#include <gtest/gtest.h>

#include "core/webview/drop_events.hpp"
#include "core/webview/page_resources.hpp"

namespace tavro {
namespace {

// An empty optional means that the request is refused.
TEST(PageResources, RequestPathsNameResourcesInsideThePage) {
    struct Case {
        const char* request;
        std::optional<std::string> resource;
    };
    const std::string root = "/com/velmora/tavro/simulator/web";
    // An empty path and a lone slash mean the index page, and the leading slash is optional. Paths
    // with a ".." part are refused: "/assets/../../secret" goes one level down and two up, which
    // would end beside the web folder.
    const Case cases[] = {
        {"", root + "/index.html"},
        {"/", root + "/index.html"},
        {"/index.html", root + "/index.html"},
        {"/assets/main.js", root + "/assets/main.js"},
        {"assets/style.css", root + "/assets/style.css"},
        {"/../icons/icon.png", std::nullopt},
        {"/assets/../../secret", std::nullopt},
        {"/..", std::nullopt},
        {"..", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(page_resource_path(c.request), c.resource) << c.request;
}

TEST(PageResources, ContentTypeFollowsTheExtension) {
    // The text after the last dot decides, so "/index.html.bak" does not count as HTML, and
    // "/html" has no extension at all. Unlisted extensions such as json get the general binary
    // type.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/style.css", "text/css; charset=utf-8"},
        {"/assets/main.js", "text/javascript; charset=utf-8"},
        {"/assets/format.mjs", "text/javascript; charset=utf-8"},
        {"/icons/icon.png", "image/png"},
        {"/a.svg", "image/svg+xml"},
        {"/favicon.ico", "image/x-icon"},
        {"/assets/data.json", "application/octet-stream"},
        {"/html", "application/octet-stream"},
        {"/index.html.bak", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(page_content_type(path), type) << path;
}

TEST(PageResources, TheViewShowsOnlyThePageAndOpensNoWindows) {
    struct Case {
        const char* uri;
        bool new_window;
        bool allowed;
    };
    const Case cases[] = {
        {"tavro://app/index.html", false, true},
        {"tavro://app/index.html#upgrade", false, true},
        {"tavro://app/index.html", true, false},
        {"tavro://other/index.html", false, false},
        {"tavro://app", false, false},
        {"TAVRO://app/index.html", false, false},
        {"http://127.0.0.1/tavro/firmware.json", false, false},
        {"file:///etc/passwd", false, false},
        {"about:blank", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(allows_navigation(c.uri, c.new_window), c.allowed) << c.uri;
}

TEST(DropEvents, CarryTypeAndPathsToThePage) {
    // Leaving out the paths gives an empty array rather than a missing key, so the page can read
    // paths on enter and leave too.
    EXPECT_EQ(drop_event("enter"), Json::parse(R"({"type": "enter", "paths": []})"));
    Json drop = drop_event("drop", {"/tmp/a b.bin", "/home/ü/固件.bin"});
    EXPECT_EQ(drop["paths"], Json::array({"/tmp/a b.bin", "/home/ü/固件.bin"}));
    // The whole statement is compared, so the order of the keys, type before paths, is part of the
    // expected text.
    EXPECT_EQ(
        drop_event_script(drop_event("leave")),
        R"(window.dispatchEvent(new CustomEvent('tavro-dragdrop', { detail: {"type":"leave","paths":[]} }));)");
    // A path is data inside the detail, never script: quotes and line breaks stay escaped.
    std::string script = drop_event_script(drop_event("drop", {"/tmp/x'); alert(1); ('\n\u2028.bin"}));
    // A raw line break inside a JavaScript string literal is a syntax error, which would lose the
    // event.
    EXPECT_EQ(script.find('\n'), std::string::npos);
    // In this raw string \n is a backslash and an n, the escaped form. The single quotes stay as
    // they are because the path sits in double quotes, so they cannot end the literal.
    EXPECT_NE(script.find(R"("/tmp/x'); alert(1); ('\n)"), std::string::npos);
}

}  // namespace
}  // namespace tavro
