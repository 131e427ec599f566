// Downloading into the cache folder: safe names, the digest check, the .part
// file, the shared progress record and its one-at-a-time rule.
#include "core/upgrade/download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/common/digests.hpp"
#include "core/platform/platform_texts.hpp"
#include "core/upgrade/background_sha256.hpp"
#include "core/upgrade/upgrade_texts.hpp"
#include "loopback_server.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Capitalises only the letters a to f, so a lower-case hex digest keeps its value: "9ac0" becomes
// "9AC0". The rename test uses it to show that the case of the expected digest does not matter.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Copies the whole record while the lock is held and releases it on return, so the expectations
// run on one consistent state and do not hold up the download thread. The first * unwraps the lock
// result, the second reaches the record. If the lock is refused, as after poison(), the caller
// gets a default record, so a test cannot tell that case from the snapshot alone.
DownloadProgress snapshot(const SharedProgress& progress) {
    auto record = progress->lock();
    return record ? **record : DownloadProgress{};
}

// Polls every 5 ms until the status leaves Running. Failed and Cancelled end the wait as well as
// Finished, and so does a record whose download was never started, so a caller still has to check
// the status. False means that the limit ran out.
bool wait_until_done(const SharedProgress& progress, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (snapshot(progress).status != DownloadStatus::Running) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Poisons the record the way a failing task would: the exception leaves the scope while the guard
// is alive, and the guard is destroyed during unwinding.
void poison(const SharedProgress& progress) {
    try {
        // The guard needs a name. A temporary would be released at the end of this statement,
        // before the throw, and the lock would stay healthy.
        auto held = progress->lock();
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    // In a helper, a failed ASSERT returns from the helper only; the calling test carries on,
    // marked as failed.
    ASSERT_TRUE(progress->poisoned());
}

// A script that answers a request with the complete body and a matching Content-Length. The body
// is captured by value because the script runs after this function has returned, and may run for
// several connections.
LoopbackServer::Script serves(std::string body) {
    return [body](int fd) {
        test_support::read_request(fd);
        test_support::send_all(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
}

// The size is taken from the body, so an entry made here matches what the server sends until a
// test changes entry.size. An empty body gives size 0, which means that no size is known.
ServerFirmware entry_for(const std::string& name, const std::string& body, std::string sha256) {
    return ServerFirmware{"fw-" + name,      name,  "title", "clock",      "1.0.0", body.size(),
                          std::move(sha256), "app", "",      "/fw/" + name};
}

// Fills in just the two fields that the name check reads and reports; the others keep their
// defaults.
ServerFirmware named(const std::string& id, const std::string& name) {
    ServerFirmware entry;
    entry.id = id;
    entry.name = name;
    return entry;
}

// The hashing thread must see every byte once, in order, whatever the piece sizes: pieces that
// fill blocks exactly, straddle them, or are far larger than the whole pool.
TEST(Sha256, OnAThreadOfItsOwnGivesTheSameDigests) {
    std::string data(9u << 20, '\0');
    // Each byte is taken from bits 13 to 20 of a product of its index, so neighbouring 1 MiB
    // stretches differ. With constant data, pieces hashed in the wrong order would give the right
    // digest and go unnoticed.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char((i * 2654435761u) >> 13);
    // The pieces include sizes one byte off a power of two, which drift across block borders as
    // the loop advances, and 9 MiB, which hands over the longest input in a single call. Size 0
    // stands for no update() at all.
    const std::size_t pieces[] = {0, 1, 4095, 1u << 20, (1u << 20) + 1, 256u << 10, 7u << 20, 9u << 20};
    for (const std::size_t piece : pieces) {
        for (const std::size_t length : {std::size_t(0), std::size_t(3), std::size_t(4u << 20) - 1, data.size()}) {
            std::string_view bytes(data.data(), length);
            BackgroundSha256 digest;
            // The test on piece keeps size 0 from looping for ever, since at would not advance.
            // The last substr is cut at the end of the data, so pieces need not divide the length.
            for (std::size_t at = 0; piece && at < bytes.size(); at += piece)
                digest.update(bytes.substr(at, piece));
            // With piece 0 nothing was hashed, so the expected digest is that of the empty string,
            // whatever the length.
            EXPECT_EQ(digest.hex(), sha256_hex(piece ? bytes : std::string_view())) << piece << " " << length;
        }
    }
    BackgroundSha256 unused;  // destroyed without hex(): the thread still ends
}

TEST(Download, OnlyPlainFileNamesAreAccepted) {
    for (const char* name :
         {"../x.bin", "C:\\x.bin", "C:x.bin", "a/b", "/etc/passwd", ".", "..", "", "..\\..\\x"}) {
        // The refusal has to quote both the entry's id and the name as given, so the id is a
        // recognisable one.
        ServerFirmware entry = named("fw-9", name);
        auto checked = check_file_name(entry);
        ASSERT_FALSE(checked) << name;
        EXPECT_EQ(checked.error(), fmt::format(kInvalidFileName, "fw-9", name));
    }
    // The explicit length 3 keeps the NUL inside the name. Built from the literal alone, the
    // string would end at the NUL and be the plain name "a".
    auto with_nul = check_file_name(named("fw-0", std::string("a\0b", 3)));
    ASSERT_FALSE(with_nul);
    // Dots are refused only when they are the whole name, "." or "..". At the start or in the
    // middle of a longer name they are ordinary characters, as are spaces and non-ASCII letters.
    for (const char* name : {"fw.bin", "..x", "a..b", "固件 1.2.bin", ".hidden"})
        EXPECT_TRUE(check_file_name(named("id", name))) << name;
}

TEST(Download, UrlJoinsServerAndFileWithOneSlash) {
    // Slashes are trimmed only where the two parts meet: three at the end of the server and two at
    // the start of the file become one. Those after "http:" and before "base" stay.
    EXPECT_EQ(download_url("http://host/base///", "//fw/app.bin"), "http://host/base/fw/app.bin");
    EXPECT_EQ(download_url("http://host", "app.bin"), "http://host/app.bin");
    // An empty server adds nothing, so the result has no scheme. The download thread later refuses
    // such a URL with kOnlyPlainHttp.
    EXPECT_EQ(download_url("", "/app.bin"), "/app.bin");
}

TEST(Download, MatchingDigestRenamesThePartFileInPlace) {
    TempFolder cache;
    std::string body(100000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7919 % 251);
    LoopbackServer server(serves(body));

    // The second round uses the same digest in capitals and must succeed just the same. Both
    // rounds share the folder, so the old content is written again each time to prove that the
    // file is replaced.
    for (std::string digest : {sha256_hex(body), upper(sha256_hex(body))}) {
        auto progress = make_shared_progress();
        auto target = cache / "clock.bin";
        write_file(target, "older version");
        // The 0 is the size argument: no size is known from a manifest, and the digest alone
        // decides whether the content is accepted.
        run_download(server.url("/fw/clock.bin"), target, digest, 0, progress);
        auto done = snapshot(progress);
        EXPECT_EQ(done.status, DownloadStatus::Finished) << done.error;
        EXPECT_NE(done.status, DownloadStatus::Failed);
        EXPECT_EQ(done.stage, kStageFinished);
        EXPECT_EQ(done.target_path, target.string());
        EXPECT_EQ(done.bytes, body.size());
        // A finished download shows 100 even though no manifest size was passed in.
        EXPECT_EQ(done.progress, 100);
        EXPECT_EQ(read_file(target), body);
        EXPECT_FALSE(fs::exists(cache / "clock.bin.part"));
    }
}

TEST(Download, FailedDownloadKeepsTheEarlierGoodFile) {
    TempFolder cache;
    const std::string body = "new firmware bytes";
    const std::string good = sha256_hex(body);
    struct Case {
        std::string digest;
        std::string response;
        std::string error;
    };
    // Without a Content-Length the closing of the connection marks the end of the body, so the
    // digest cases receive the complete body and fail on the digest alone.
    const std::string whole = "HTTP/1.1 200 OK\r\n\r\n" + body;
    // The 63-character and 65-character digests agree with the right one as far as they go, which
    // catches a comparison that looks at a common prefix. The fourth case promises 100 bytes and
    // sends the 18 of the body; the last closes without sending anything.
    const Case cases[] = {
        {sha256_hex("other"), whole, fmt::format(kDownloadSha256Mismatch, good, sha256_hex("other"))},
        {good.substr(0, 63), whole, fmt::format(kDownloadSha256Mismatch, good, good.substr(0, 63))},
        {good + "0", whole, fmt::format(kDownloadSha256Mismatch, good, good + "0")},
        {good, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body, fmt::format(kClosedBeforeLength, 18, 100)},
        {good, "HTTP/1.1 404 Not Found\r\n\r\n", fmt::format(kHttpStatusNotOk, "HTTP/1.1 404 Not Found")},
        {good, "", kServerClosedEarly},
    };
    for (const auto& c : cases) {
        // Capturing c by reference works because the server is local to this round and is gone
        // before the loop moves on to the next case.
        LoopbackServer server([&](int fd) {
            test_support::read_request(fd);
            test_support::send_all(fd, c.response);
        });
        auto target = cache / "fw.bin";
        write_file(target, "the good old firmware");
        auto progress = make_shared_progress();
        run_download(server.url("/fw.bin"), target, c.digest, 0, progress);
        auto done = snapshot(progress);
        EXPECT_EQ(done.status, DownloadStatus::Failed) << c.digest;
        EXPECT_NE(done.status, DownloadStatus::Finished);
        EXPECT_EQ(done.stage, kStageFailed);
        EXPECT_EQ(done.error, c.error);
        // A failed download must not offer a path, although a file does exist under the target
        // name: it is the earlier one, not the one that was asked for.
        EXPECT_EQ(done.target_path, "");
        EXPECT_EQ(read_file(target), "the good old firmware");
        EXPECT_FALSE(fs::exists(cache / "fw.bin.part")) << c.digest;
    }
}

// The failures after the file was written: the disk refuses a write, the file cannot take its
// final name. Neither leaves its part file in the cache.
TEST(Download, FailureAfterWritingLeavesNoPartFile) {
    TempFolder cache;
    const std::string body(64 * 1024, 'b');
    LoopbackServer server(serves(body));
    {
        // A process limit on file sizes makes the disk refuse the write past it.
        struct sigaction ignore {
        }, old{};
        // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an
        // error, whose system text is the "File too large" expected below.
        ignore.sa_handler = SIG_IGN;
        ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit small = before;
        // Only the soft limit is lowered. The hard limit stays where it was, so the process may
        // raise the soft one again without privileges. The 65536-byte body is far past 1000.
        small.rlim_cur = 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        auto progress = make_shared_progress();
        run_download(server.url("/fw.bin"), cache / "fw.bin", sha256_hex(body), 0, progress);
        // The limit and the signal action belong to the whole process, so both are restored before
        // the expectations; otherwise later tests, and a test report written to a file, would meet
        // the limit too.
        setrlimit(RLIMIT_FSIZE, &before);
        sigaction(SIGXFSZ, &old, nullptr);
        auto done = snapshot(progress);
        EXPECT_EQ(done.status, DownloadStatus::Failed);
        EXPECT_EQ(done.error, fmt::format(kDiskWriteFailed, "File too large"));
        EXPECT_FALSE(fs::exists(cache / "fw.bin.part"));
    }
    {
        // A folder that is not empty where the file should go.
        fs::create_directory(cache / "taken.bin");
        // The content makes the folder impossible to replace by a rename, and its survival,
        // checked at the end, shows that the download did not clear the folder to make room.
        write_file(cache / "taken.bin" / "inside", "x");
        auto progress = make_shared_progress();
        run_download(server.url("/fw.bin"), cache / "taken.bin", sha256_hex(body), 0, progress);
        auto done = snapshot(progress);
        EXPECT_EQ(done.status, DownloadStatus::Failed);
        // Formatting with an empty argument leaves the fixed opening of the message, so the
        // expectation does not depend on the reason that follows it.
        EXPECT_TRUE(done.error.starts_with(fmt::format(kSaveFileFailed, ""))) << done.error;
        EXPECT_FALSE(fs::exists(cache / "taken.bin.part"));
        EXPECT_EQ(read_file(cache / "taken.bin" / "inside"), "x");
    }
}

TEST(Download, UnwritableTargetFailsBeforeAnyRequest) {
    TempFolder cache;
    fs::create_directory(cache / "fw.bin.part");  // a folder where the file should go
    LoopbackServer server(serves("x"));
    auto progress = make_shared_progress();
    run_download(server.url("/fw.bin"), cache / "fw.bin", sha256_hex("x"), 0, progress);
    auto done = snapshot(progress);
    EXPECT_EQ(done.status, DownloadStatus::Failed);
    // A link or a stale file under the part name is removed, but a folder is not: the download
    // gives up with this error.
    EXPECT_EQ(done.error, fmt::format(kCreateFileFailed, "Is a directory"));
    // No connection at all shows the order of the steps: the part file is created before the
    // server is contacted.
    EXPECT_EQ(server.connections(), 0);
}

// A server that sends the header and the first half, then waits to be released.
struct HeldServer {
    // Guards released, which the test thread sets and the server thread waits for.
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::string body;
    std::string header;
    // Declared last on purpose. Members are built in order, so the script finds the mutex, body
    // and header ready, and they are destroyed in reverse, so the server goes while those members
    // still exist. The lambda holds this, so the object has to stay where it was built.
    LoopbackServer server{[this](int fd) {
        test_support::read_request(fd);
        // Half is size() / 2 rounded down, so a body of 4000 bytes stops at 2000 and one of 3000
        // at 1500. The tests wait for exactly these counts.
        test_support::send_all(fd, header + body.substr(0, body.size() / 2));
        std::unique_lock lock(mutex);
        // The predicate covers a release() that came before the wait, which would otherwise be
        // missed, as well as spurious wake-ups.
        released_cv.wait(lock, [this] { return released; });
        test_support::send_all(fd, body.substr(body.size() / 2));
    }};

    HeldServer(std::string body_bytes, std::string header_bytes)
        : body(std::move(body_bytes)), header(std::move(header_bytes)) {}
    // Runs before the members are destroyed, so a test that leaves early through a failed ASSERT
    // does not leave the script waiting for ever. A second release() changes nothing.
    ~HeldServer() { release(); }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
    }
};

// Waits about ten seconds at most (2000 rounds of 5 ms) for the byte count and does not look at
// the status, so a download that failed early uses up the whole wait. Asking for 0 bytes succeeds
// at once.
bool wait_for_bytes(const SharedProgress& progress, std::uint64_t bytes) {
    for (int i = 0; i < 2000; ++i) {
        if (snapshot(progress).bytes >= bytes) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(Download, OneDownloadAtATimeWithLiveProgress) {
    TempFolder folder;
    // Neither of these two folders exists yet; start_download has to create both levels.
    auto cache = folder / "deep" / "firmware-cache";
    const std::string body(4000, 'w');
    // The header names no length, so the total of 4000 seen below can only come from the entry's
    // size.
    HeldServer held(body, "HTTP/1.1 200 OK\r\n\r\n");
    auto progress = make_shared_progress();
    {
        // Leftovers of an earlier failed and consumed download are cleared at the start.
        auto record = progress->lock();
        (*record)->status = DownloadStatus::Failed;
        (*record)->consumed = true;
        (*record)->error = "old";
        (*record)->target_path = "old";
    }
    ServerFirmware entry = entry_for("word.bin", body, sha256_hex(body));
    std::string server = "http://127.0.0.1:" + std::to_string(held.server.port()) + "///";

    ASSERT_TRUE(start_download(entry, server, cache, progress));
    // The server now holds back the second half, so the record rests at 2000 of 4000 bytes, 50
    // percent, and the exact values below do not race with the download.
    ASSERT_TRUE(wait_for_bytes(progress, 2000));
    auto mid = snapshot(progress);
    EXPECT_EQ(mid.status, DownloadStatus::Running);
    EXPECT_FALSE(mid.consumed);
    EXPECT_EQ(mid.error, "");
    EXPECT_EQ(mid.target_path, "");
    EXPECT_EQ(mid.stage, kStageReceiving);
    EXPECT_EQ(mid.bytes, 2000u);
    EXPECT_EQ(mid.total, 4000u);
    EXPECT_EQ(mid.progress, 50);
    EXPECT_EQ(mid.name, "word.bin");
    EXPECT_EQ(mid.version, "1.0.0");

    // The refusal must come before the record is touched: the name checked afterwards is still
    // that of the running download.
    auto second = start_download(entry_for("other.bin", "", ""), server, cache, progress);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kDownloadRunning);
    EXPECT_EQ(snapshot(progress).name, "word.bin");

    held.release();
    ASSERT_TRUE(wait_until_done(progress));
    auto done = snapshot(progress);
    EXPECT_EQ(done.status, DownloadStatus::Finished) << done.error;
    EXPECT_EQ(done.bytes, 4000u);
    EXPECT_EQ(done.progress, 100);
    EXPECT_EQ(done.target_path, (cache / "word.bin").string());
    EXPECT_EQ(read_file(cache / "word.bin"), body);
}

// The manifest's size bounds the download: one byte more ends it at once, fewer is no download
// either; without a size the body is taken as it comes and the percentage stays 0.
TEST(Download, TheManifestSizeBoundsTheBody) {
    TempFolder cache;
    const std::string body(3000, 'z');
    struct Case {
        std::uint64_t size;
        DownloadStatus status;
        std::string error;
    };
    const Case cases[] = {
        {0, DownloadStatus::Finished, ""},
        {3000, DownloadStatus::Finished, ""},
        {1000, DownloadStatus::Failed, fmt::format(kDownloadOverSize, 1000)},
        {4000, DownloadStatus::Failed, fmt::format(kDownloadSizeMismatch, 3000, 4000)},
    };
    for (const Case& c : cases) {
        HeldServer held(body, "HTTP/1.1 200 OK\r\n\r\n");
        auto progress = make_shared_progress();
        ServerFirmware entry = entry_for("z.bin", body, sha256_hex(body));
        entry.size = c.size;
        ASSERT_TRUE(start_download(entry, held.server.url(), cache.path(), progress));
        // A size of 1000 keeps the byte count at or below 1000, so waiting for the 1500 bytes of
        // the first half would fail; 0 skips the wait. The other cases wait until the whole first
        // half has arrived.
        ASSERT_TRUE(wait_for_bytes(progress, c.size == 1000 ? 0 : 1500));
        if (c.size == 0) {
            EXPECT_EQ(snapshot(progress).progress, 0);
        }
        // Past the size the download ends without waiting for the rest of the body.
        if (c.size == 1000) {
            // The server has sent 1500 bytes and is still held, so the download can end here only
            // because 1500 exceeds 1000, not because the body is complete.
            ASSERT_TRUE(wait_until_done(progress));
        }
        held.release();
        ASSERT_TRUE(wait_until_done(progress));
        auto done = snapshot(progress);
        EXPECT_EQ(done.status, c.status) << c.size << ": " << done.error;
        EXPECT_EQ(done.error, c.error) << c.size;
        EXPECT_LE(done.bytes, c.size == 0 ? 3000u : c.size) << c.size;
        EXPECT_EQ(fs::exists(cache / "z.bin"), c.status == DownloadStatus::Finished) << c.size;
        EXPECT_FALSE(fs::exists(cache / "z.bin.part")) << c.size;
        // The next case checks whether this file exists, so a finished one must not be left over.
        // Removing a missing file is no error.
        fs::remove(cache / "z.bin");
    }
}

// A server sending 10 MiB for an entry of 4 KiB: nothing past the 4 KiB is written or waited for.
TEST(Download, AnEndlessBodyStopsAtTheSize) {
    TempFolder cache;
    std::atomic<std::uint64_t> sent{0};
    LoopbackServer server([&](int fd) {
        test_support::read_request(fd);
        test_support::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
        const std::string block(64 * 1024, 'e');
        // 160 blocks of 64 KiB make the 10 MiB.
        for (int i = 0; i < 160; ++i) {
            // The client hangs up long before the last block. MSG_NOSIGNAL turns that into a
            // failed send, where SIGPIPE would end the test process.
            if (::send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) return;
            sent += block.size();
        }
    });
    auto progress = make_shared_progress();
    // The digest does not fit the data either, yet the expected error is the one about the size:
    // the limit ends the download before any digest is compared.
    run_download(server.url("/fw.bin"), cache / "fw.bin", sha256_hex("whatever"), 4096, progress);
    auto done = snapshot(progress);
    EXPECT_EQ(done.status, DownloadStatus::Failed);
    EXPECT_EQ(done.error, fmt::format(kDownloadOverSize, 4096));
    EXPECT_LE(done.bytes, 4096u);
    EXPECT_FALSE(fs::exists(cache / "fw.bin.part"));
    EXPECT_FALSE(fs::exists(cache / "fw.bin"));
}

// Whatever stands at the part file's name is removed, never opened or followed: a link planted
// there to make the download overwrite another file leaves that file alone.
TEST(Download, APlantedPartFileIsReplacedNotFollowed) {
    TempFolder folder;
    const fs::path cache = folder / "cache";
    fs::create_directory(cache);
    const std::string body = "fresh firmware";
    LoopbackServer server(serves(body));
    write_file(folder / "victim", "precious");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    // Creating a file through the link to nowhere would make new-file. The stale file has 100
    // bytes against the 14 of the body, so writing over it without replacing it would leave old
    // bytes at the end.
    const Case cases[] = {
        {"link to a file", [&](const fs::path& part) { fs::create_symlink(folder / "victim", part); }},
        {"link to nowhere", [&](const fs::path& part) { fs::create_symlink(folder / "new-file", part); }},
        {"stale file", [&](const fs::path& part) { write_file(part, std::string(100, 's')); }},
    };
    for (const Case& c : cases) {
        const fs::path part = cache / "fw.bin.part";
        c.plant(part);
        auto progress = make_shared_progress();
        run_download(server.url("/fw.bin"), cache / "fw.bin", sha256_hex(body), body.size(), progress);
        auto done = snapshot(progress);
        EXPECT_EQ(done.status, DownloadStatus::Finished) << c.name << ": " << done.error;
        EXPECT_EQ(read_file(folder / "victim"), "precious") << c.name;
        EXPECT_FALSE(fs::exists(folder / "new-file")) << c.name;
        // symlink_status looks at the name itself. Plain status would follow a link and report the
        // regular file behind it.
        EXPECT_EQ(fs::symlink_status(cache / "fw.bin").type(), fs::file_type::regular) << c.name;
        EXPECT_EQ(read_file(cache / "fw.bin"), body) << c.name;
        // For the same reason exists gets the symlink_status: asked about the path, it would
        // follow a dangling link and report that nothing is there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(part))) << c.name;
        fs::remove(cache / "fw.bin");
    }
    // A link in place of the finished file is replaced by the file, not written through.
    fs::create_symlink(folder / "victim", cache / "fw.bin");
    auto progress = make_shared_progress();
    run_download(server.url("/fw.bin"), cache / "fw.bin", sha256_hex(body), body.size(), progress);
    EXPECT_EQ(snapshot(progress).status, DownloadStatus::Finished) << snapshot(progress).error;
    EXPECT_EQ(read_file(folder / "victim"), "precious");
    EXPECT_EQ(fs::symlink_status(cache / "fw.bin").type(), fs::file_type::regular);
}

// A cancel ends a download that waits on a held server, removes its part file and leaves the
// record cancelled (kStageCancelled), neither finished nor failed; a new download may start at once.
TEST(Download, CancelEndsARunningDownload) {
    TempFolder cache;
    const std::string body(4000, 'c');
    HeldServer held(body, "HTTP/1.1 200 OK\r\n\r\n");
    auto progress = make_shared_progress();
    ServerFirmware entry = entry_for("c.bin", body, sha256_hex(body));
    ASSERT_TRUE(start_download(entry, held.server.url(), cache.path(), progress));
    ASSERT_TRUE(wait_for_bytes(progress, 2000));
    EXPECT_TRUE(fs::exists(cache / "c.bin.part"));
    const auto start = std::chrono::steady_clock::now();
    // The record is read as Cancelled right after this call, so a true result means that the
    // download has ended and not merely been asked to. The 5s bounds that wait.
    EXPECT_TRUE(cancel_download(progress, 5s));
    // The server is not released until the end of the test, so the quick return cannot come from
    // the body running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    auto done = snapshot(progress);
    EXPECT_EQ(done.status, DownloadStatus::Cancelled);
    EXPECT_EQ(done.stage, kStageCancelled);
    EXPECT_EQ(done.error, "");
    const DownloadView view = done.view();
    EXPECT_TRUE(view.cancelled);
    EXPECT_FALSE(view.running || view.ok || view.failed);
    EXPECT_FALSE(fs::exists(cache / "c.bin.part"));
    EXPECT_FALSE(fs::exists(cache / "c.bin"));
    EXPECT_FALSE(cancel_download(progress, 1s)) << "nothing runs any more";
    held.release();
}

// The finished download is hashed again from the disk before it is flashed; any other path is
// not the download's business.
TEST(Download, TheFileIsCheckedAgainBeforeItIsFlashed) {
    TempFolder cache;
    const std::string body = "the firmware as signed";
    LoopbackServer server(serves(body));
    auto progress = make_shared_progress();
    ServerFirmware entry = entry_for("r.bin", body, sha256_hex(body));
    ASSERT_TRUE(start_download(entry, server.url(), cache.path(), progress));
    ASSERT_TRUE(wait_until_done(progress));
    const std::string target = snapshot(progress).target_path;
    ASSERT_EQ(snapshot(progress).status, DownloadStatus::Finished) << snapshot(progress).error;
    EXPECT_TRUE(recheck_downloaded_file(progress, target));
    // No such file exists in the cache, and the answer is still a success: a path other than the
    // record's target is not examined.
    EXPECT_TRUE(recheck_downloaded_file(progress, (cache / "other.bin").string()));

    // One byte longer than the 22 that were downloaded, so it is refused for its size and the
    // error does not mention digests.
    write_file(cache / "r.bin", "the firmware as signed!");
    auto longer = recheck_downloaded_file(progress, target);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error(), fmt::format(kRecheckFailed, target, kFileTooLarge));
    // Same length as the original, so only the digest can reveal the change. The error names the
    // digest found first and the expected one second.
    write_file(cache / "r.bin", "the firmware as SIGNED");
    auto changed = recheck_downloaded_file(progress, target);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), fmt::format(kRecheckFailed, target,
                                           fmt::format(kRecheckSha256Mismatch,
                                                       sha256_hex("the firmware as SIGNED"), sha256_hex(body))));

    // The link leads to exactly the right bytes and is refused all the same, because the path
    // itself must be a regular file.
    write_file(cache / "elsewhere", body);
    fs::remove(cache / "r.bin");
    fs::create_symlink(cache / "elsewhere", cache / "r.bin");
    auto linked = recheck_downloaded_file(progress, target);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), fmt::format(kRecheckFailed, target, kNotRegularFile));
}

TEST(Download, StartRefusalsAndFailuresInTheThread) {
    TempFolder folder;
    auto progress = make_shared_progress();
    {
        auto record = progress->lock();
        (*record)->name = "kept.bin";
        (*record)->status = DownloadStatus::Finished;
    }
    // A refused name leaves the record as it was.
    auto refused = start_download(named("evil", "../x.bin"), "http://127.0.0.1/", folder.path(), progress);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format(kInvalidFileName, "evil", "../x.bin"));
    EXPECT_EQ(snapshot(progress).name, "kept.bin");
    EXPECT_EQ(snapshot(progress).status, DownloadStatus::Finished);
    // The place "../x.bin" would have reached from this folder.
    EXPECT_FALSE(fs::exists(folder.path().parent_path() / "x.bin.part"));

    // An empty server is accepted here and fails in the thread.
    ASSERT_TRUE(start_download(entry_for("a.bin", "", ""), "", folder / "cache", progress));
    ASSERT_TRUE(wait_until_done(progress));
    auto done = snapshot(progress);
    EXPECT_EQ(done.status, DownloadStatus::Failed);
    // The empty server leaves the URL as "/fw/a.bin", which does not start with a plain HTTP
    // scheme, so the thread fails without a connection.
    EXPECT_EQ(done.error, kOnlyPlainHttp);
    EXPECT_EQ(done.stage, kStageFailed);

    // A cache folder that cannot be made finishes the record as failed.
    write_file(folder / "file", "not a folder");
    // A regular file stands where the parent folder would have to be, so the cache folder cannot
    // be created.
    auto no_cache =
        start_download(entry_for("a.bin", "", ""), "http://127.0.0.1/", folder / "file" / "cache", progress);
    ASSERT_FALSE(no_cache);
    EXPECT_TRUE(no_cache.error().starts_with(fmt::format(kCreateCacheFolderFailed, ""))) << no_cache.error();
    done = snapshot(progress);
    EXPECT_NE(done.status, DownloadStatus::Running);
    EXPECT_EQ(done.status, DownloadStatus::Failed);
    // The caller and the record get the same text. A record left at Running would make later
    // starts on it fail with kDownloadRunning.
    EXPECT_EQ(done.error, no_cache.error());
    EXPECT_EQ(done.stage, kStageFailed);
}

TEST(Download, RefusedNamesWriteNothingAnywhere) {
    TempFolder root;
    // Two levels below the root, so that "../x.bin" and "../../x.bin" would still land inside it,
    // where the final emptiness check sees them.
    const fs::path cache = root / "program" / "firmware-cache";
    for (const char* name : {"../x.bin", "../../x.bin", "C:\\x.bin", "a/b", "/tmp/x.bin", ".", ".."}) {
        auto progress = make_shared_progress();
        ASSERT_FALSE(
            start_download(entry_for(name, "body", sha256_hex("body")), "http://127.0.0.1:9/", cache, progress))
            << name;
        EXPECT_NE(snapshot(progress).status, DownloadStatus::Running) << name;
    }
    // Not even the cache folder is made.
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(Download, PoisonedRecordRefusesNewDownloads) {
    TempFolder folder;
    auto progress = make_shared_progress();
    poison(progress);
    auto started = start_download(entry_for("a.bin", "", ""), "http://127.0.0.1/", folder.path(), progress);
    ASSERT_FALSE(started);
    // The text comes from the lock itself and reaches the caller unchanged.
    EXPECT_EQ(started.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tavro
