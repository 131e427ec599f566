// The firmware manifest: every key required, exact types, no key twice, nothing
// but blanks after it, and the reason says where.
#include "core/upgrade/manifest.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>

#include "core/upgrade/manifest_age.hpp"
#include "core/upgrade/upgrade_texts.hpp"
#include "loopback_server.hpp"

namespace tavro {
namespace {

// A valid entry over two lines, with the largest unsigned 64-bit size and an extra key "x" that
// the parser must ignore. The refusal test replaces parts of this text and expects exact
// positions, so changing a space or a line break here moves the columns there.
const char* kEntry =
    R"({"id": "fw-1", "name": "clock.bin", "title": "圆时钟", "kind": "clock", "version": "1.2.10",
   "size": 18446744073709551615, "sha256": "ab", "mode": "full", "note": "说明", "file": "/fw/clock.bin", "x": null})";

// Wraps entries in a manifest whose schema is the largest unsigned 32-bit value. The text before
// the entries is 95 bytes on one line, which shifts each column reported for the first line of an
// entry.
std::string manifest_with(const std::string& entries) {
    return R"({"schema": 4294967295, "updated": "2026.12", "server": "http://127.0.0.1/tavro/", "firmware": [)" +
           entries + "]}";
}

TEST(Manifest, ReadsEveryFieldInServerOrder) {
    std::string second = R"({"id": "a", "name": "a.bin", "title": "", "kind": "word", "version": "2", "size": 0,
        "sha256": "", "mode": "app", "note": "", "file": "a.bin"})";
    // Blanks and line breaks before and after the document are allowed.
    auto manifest = parse_manifest(" \n" + manifest_with(std::string(kEntry) + ",\n" + second) + " \r\n\t");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->schema, 4294967295u);
    EXPECT_EQ(manifest->updated, "2026.12");
    EXPECT_EQ(manifest->server, "http://127.0.0.1/tavro/");
    ASSERT_EQ(manifest->firmware.size(), 2u);
    EXPECT_EQ(manifest->firmware[0],
              (ServerFirmware{"fw-1", "clock.bin", "圆时钟", "clock", "1.2.10", 18446744073709551615u, "ab",
                              "full", "说明", "/fw/clock.bin"}));
    EXPECT_EQ(manifest->firmware[1].id, "a");
    // The JSON written back has the same keys in the same order, without the ignored "x", and the
    // size keeps all its digits.
    EXPECT_EQ(to_json(manifest->firmware[0]).dump(),
              R"({"id":"fw-1","name":"clock.bin","title":"圆时钟","kind":"clock","version":"1.2.10",)"
              R"("size":18446744073709551615,"sha256":"ab","mode":"full","note":"说明","file":"/fw/clock.bin"})");

    // An empty firmware list is a valid manifest, not an error.
    auto empty = parse_manifest(manifest_with(""));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->firmware.empty());
}

// Columns count bytes, as the JSON reader does.
TEST(Manifest, RefusalsNameWhatAndWhere) {
    auto entry = [](std::string from, std::string to) {
        std::string text = kEntry;
        // If `from` does not occur in the entry, find returns npos and replace throws. A mistyped
        // case therefore fails loudly and cannot test the unchanged entry.
        text.replace(text.find(from), from.size(), to);
        return manifest_with(text);
    };
    // For a wrong scalar the column is that of its last byte: in "size": "12", 3 blanks, 8 bytes
    // of key and 4 of value give 15. A missing key is reported at the brace that closes the
    // object, a duplicate at the end of the second key. A size one above the 64-bit maximum is
    // reported as a fractional number.
    const std::pair<std::string, std::string> cases[] = {
        {entry(R"(, "note": "说明")", ""), R"(missing key "note" at line 2, column 100)"},
        {entry(R"("size": 18446744073709551615)", R"("size": "12")"),
         R"(invalid type for "size" at line 2, column 15: expected an unsigned 64-bit integer, found a string)"},
        {entry(R"("size": 18446744073709551615)", R"("size": -1)"),
         R"(invalid type for "size" at line 2, column 13: expected an unsigned 64-bit integer, found a negative integer)"},
        {entry(R"("size": 18446744073709551615)", R"("size": 1.5)"),
         R"(invalid type for "size" at line 2, column 14: expected an unsigned 64-bit integer, found a fractional number)"},
        {entry(R"("size": 18446744073709551615)", R"("size": 18446744073709551616)"),
         R"(invalid type for "size" at line 2, column 31: expected an unsigned 64-bit integer, found a fractional number)"},
        {entry(R"("title": "圆时钟")", R"("title": null)"),
         R"(invalid type for "title" at line 1, column 144: expected a string, found null)"},
        {entry(R"("x": null)", R"("id": "again")"), R"(duplicate key "id" at line 2, column 112)"},
        {manifest_with(R"("not an object")"),
         R"(invalid type at line 1, column 110: expected an object, found a string)"},
        {R"({"schema": 4294967296, "updated": "", "server": "", "firmware": []})",
         R"(value out of range for "schema" at line 1, column 21: 4294967296 does not fit an unsigned 32-bit integer)"},
        {R"({"schema": 1, "updated": "", "server": "", "firmware": {}})",
         R"(invalid type for "firmware" at line 1, column 57: expected an array, found an object)"},
        {R"({"schema": 1, "updated": "", "firmware": []})", R"(missing key "server" at line 1, column 44)"},
        {manifest_with("") + "\n[]",
         "parse error at line 2, column 1: syntax error while parsing value - unexpected '['; expected end of input"},
        {"",
         "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
         "expected '[', '{', or a literal"},
    };
    for (const auto& [text, reason] : cases) {
        auto manifest = parse_manifest(text);
        ASSERT_FALSE(manifest) << text;
        // The whole message is compared, so the position and the wording are both part of what the
        // parser promises.
        EXPECT_EQ(manifest.error(), fmt::format(kManifestParseFailed, reason)) << text;
    }
}

// A list past the limit is refused whole, naming the limit: every view of the upgrade tab carries
// the list, so its length is what a server could make each answer cost.
TEST(Manifest, ListsAtMostAThousandEntries) {
    auto listing = [](std::size_t count) {
        std::string entries;
        // The comma goes before each entry but the first, and doubled braces are how fmt writes a
        // single one. Only the id differs between entries.
        for (std::size_t i = 0; i < count; ++i)
            entries += fmt::format(R"({}{{"id": "f{}", "name": "", "title": "", "kind": "", "version": "", )"
                                   R"("size": 0, "sha256": "", "mode": "", "note": "", "file": ""}})",
                                   i ? "," : "", i);
        return manifest_with(entries);
    };
    const std::string most = listing(kMaxManifestEntries);
    // A full list of these entries takes at most half of the byte limit, so the two limits stay
    // apart: a list can be too long without its document being too large.
    ASSERT_LE(most.size(), kManifestLimitBytes / 2);
    auto taken = parse_manifest(most);
    ASSERT_TRUE(taken) << taken.error();
    // The number is written out here and in the message below, so a change of the constant makes
    // this test fail.
    EXPECT_EQ(taken->firmware.size(), 1000u);
    auto refused = parse_manifest(listing(kMaxManifestEntries + 1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format(kManifestParseFailed, "\"firmware\" 列出 1001 个固件，最多 1000 个"));
}

// Replies with `manifest` followed by blanks up to `total` bytes of body, or without end when
// `total` is 0 (until the client hangs up).
test_support::LoopbackServer::Script padded_reply(std::string manifest, std::size_t total) {
    // Captures by value, because the server runs the script after this function has returned. The
    // reply has no Content-Length, so its body ends when the server closes the connection.
    return [manifest, total](int fd) {
        // The request is read first. Closing a socket with unread data can reset the connection
        // and lose the reply.
        test_support::read_request(fd);
        test_support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + manifest);
        const std::string blanks(64 * 1024, ' ');
        // Counting starts at the manifest's own size, so `total` is the length of the whole body.
        // For a total of 100000 and a manifest of 400 bytes, 99600 blanks follow: 65536, then
        // 34064 if each send takes all it is given.
        for (std::size_t sent = manifest.size(); total == 0 || sent < total;) {
            const std::size_t n = total == 0 ? blanks.size() : std::min(blanks.size(), total - sent);
            const ssize_t put = ::send(fd, blanks.data(), n, MSG_NOSIGNAL);
            // A failed send means that the client has hung up. For a total of 0 this is the only
            // way out of the loop.
            if (put <= 0) return;
            sent += static_cast<std::size_t>(put);
        }
    };
}

// An empty `expires` leaves the key out altogether. It does not write an empty date.
std::string manifest_expiring(const std::string& updated, const std::string& expires) {
    return R"({"schema": 1, "updated": ")" + updated + R"(", "server": "", "firmware": [])" +
           (expires.empty() ? std::string() : R"(, "expires": ")" + expires + "\"") + "}";
}

// "expires" is optional; when given it is an exact UTC time, and past it the manifest is refused.
TEST(ManifestAge, ExpiresIsAnExactUtcTime) {
    const std::int64_t now = *utc_seconds("2026-12-16T06:00:00Z");
    EXPECT_EQ(*utc_seconds("1970-01-01T00:00:00Z"), 0);
    // The result counts seconds since 1970, so two dates a day apart differ by 86400.
    EXPECT_EQ(now - *utc_seconds("2026-12-15T06:00:00Z"), 86400);
    // Near misses of the one accepted form: no time, no zone, an offset instead of Z, a small t, a
    // sign in place of a digit, and dates or hours that do not exist, such as 30 February or
    // 24:00.
    for (const char* bad :
         {"2026-12-16", "2026-12-16T06:00:00", "2026-12-16T06:00:00+08:00", "2026-02-30T00:00:00Z",
          "2026-12-16T24:00:00Z", "2026-13-01T00:00:00Z", "2026-12-16t06:00:00Z", "+026-12-16T06:00:00Z"}) {
        EXPECT_FALSE(utc_seconds(bad)) << bad;
        // The parser checks the date itself, so a bad one refuses the manifest before its age is
        // ever looked at.
        auto manifest = parse_manifest(manifest_expiring("1", bad));
        ASSERT_FALSE(manifest) << bad;
        EXPECT_NE(manifest.error().find("\"expires\" 应为 YYYY-MM-DDTHH:MM:SSZ"), std::string::npos)
            << manifest.error();
    }
    auto open = parse_manifest(manifest_expiring("1", ""));
    ASSERT_TRUE(open) << open.error();
    // Without an expiry date the check passes.
    EXPECT_TRUE(check_not_expired(*open, now));

    auto later = parse_manifest(manifest_expiring("1", "2026-12-16T06:00:00Z"));
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->expires, "2026-12-16T06:00:00Z");
    EXPECT_TRUE(check_not_expired(*later, now)) << "valid up to its last second";
    // One second past the stated time is enough to refuse, and the message quotes the date as the
    // manifest gave it.
    auto past = check_not_expired(*later, now + 1);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), fmt::format(kManifestExpired, "2026-12-16T06:00:00Z"));
}

// Without "expires", an "updated" date more than 30 days back is a frozen feed worth a warning.
TEST(ManifestAge, AStaleUpdatedDateIsWarnedAbout) {
    const std::int64_t now = *utc_seconds("2026-12-16T06:00:00Z");
    // The second value is 0 for a label that holds a date and -1 for one that does not. The year
    // comes first, with dots, dashes, slashes or nothing between the parts. A suffix such as
    // "-rc1" is allowed, but a third digit after the day is not, and the date must exist.
    const std::pair<const char*, std::int64_t> dates[] = {
        {"2026.12.15", 0}, {"2026-12-15", 0},     {"2026/12/15", 0},   {"20261215", 0},
        {"2026.1.5", 0},   {"2026.12.15-rc1", 0}, {"2026.12", -1},     {"v2026.12.15", -1},
        {"2026.13.1", -1}, {"2026.02.30", -1},    {"2026.12.155", -1}, {"beta", -1},
        {"", -1},
    };
    for (const auto& [label, valid] : dates) EXPECT_EQ(updated_days(label).has_value(), valid == 0) << label;
    ServerManifest manifest;
    // From 16 November to 16 December is exactly 30 days, the last age without a warning. The day
    // before makes it 31, which the message then names.
    manifest.updated = "2026.11.16";
    EXPECT_EQ(stale_manifest_warning(manifest, now), "") << "30 days is not yet stale";
    manifest.updated = "2026.11.15";
    EXPECT_EQ(stale_manifest_warning(manifest, now), fmt::format(kManifestStale, 31, "2026.11.15"));
    manifest.expires = "2027-01-01T00:00:00Z";
    EXPECT_EQ(stale_manifest_warning(manifest, now), "") << "an expiry date says how long it is good for";
    manifest.expires.clear();
    // A label that is not a date has no age, so there is no warning.
    manifest.updated = "rolling";
    EXPECT_EQ(stale_manifest_warning(manifest, now), "");
}

TEST(Manifest, FetchReadsUpToTheLimitAndStopsAServerThatNeverEnds) {
    const std::string manifest = manifest_with(kEntry);
    // An oversized body and an endless one must give this same message: the fetch stops at the
    // limit without needing to know how much would follow.
    const std::string too_large = fmt::format(kDocumentTooLarge, kManifestName, kManifestLimitBytes);
    struct Case {
        std::size_t body_bytes;  // 0: without end
        // The limit is inclusive, so the body of exactly that size is accepted and one byte more
        // is refused.
        bool accepted;
    } cases[] = {{kManifestLimitBytes, true}, {kManifestLimitBytes + 1, false}, {0, false}};
    for (const auto& c : cases) {
        // Each case has its own server, whose destructor waits for the script. The endless reply
        // stops only once the client has closed the connection, so a fetch that kept it open would
        // hang the test here.
        test_support::LoopbackServer server(padded_reply(manifest, c.body_bytes));
        auto got = fetch_manifest(server.url("/tavro/firmware.json"));
        if (c.accepted) {
            ASSERT_TRUE(got) << got.error();
            // The padding is blanks, which may follow a manifest, so the body at the limit still
            // parses to its one entry.
            EXPECT_EQ(got->firmware.size(), 1u);
        } else {
            ASSERT_FALSE(got) << c.body_bytes;
            EXPECT_EQ(got.error(), too_large);
        }
    }
}

TEST(Manifest, UrlComesFromTheBuildUnlessTheEnvironmentOverridesIt) {
    const char* saved = std::getenv("TAVRO_MANIFEST_URL");
    // Copied at once, because the calls to setenv and unsetenv below may invalidate the pointer
    // from getenv. After this `saved` only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    ::unsetenv("TAVRO_MANIFEST_URL");
    EXPECT_EQ(manifest_url(), std::string("http://") + TAVRO_UPGRADE_SERVER + "/tavro/firmware.json");
    ::setenv("TAVRO_MANIFEST_URL", "", 1);
    // A variable that is set but empty counts as not set, so the address from the build is used
    // again.
    EXPECT_EQ(manifest_url(), std::string("http://") + TAVRO_UPGRADE_SERVER + "/tavro/firmware.json");
    ::setenv("TAVRO_MANIFEST_URL", "http://127.0.0.1:8123/m.json", 1);
    EXPECT_EQ(manifest_url(), "http://127.0.0.1:8123/m.json");
    // Puts the environment back for the tests that run later in this process. A variable that was
    // not set is removed, not left behind empty.
    if (saved) ::setenv("TAVRO_MANIFEST_URL", keep.c_str(), 1);
    else ::unsetenv("TAVRO_MANIFEST_URL");
}

}  // namespace
}  // namespace tavro
