// The upgrade commands through the dispatcher, against a real nginx on 127.0.0.1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/app/app_texts.hpp"
#include "core/app/app_upgrade.hpp"
#include "core/app/command_table.hpp"
#include "core/common/digests.hpp"
#include "core/upgrade/minisign.hpp"
#include "core/upgrade/upgrade_session.hpp"
#include "core/upgrade/upgrade_texts.hpp"
#include "loopback_server.hpp"
#include "minisign_signer.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using test_support::MinisignSigner;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Calls the upgrade commands by name on an App that lives in a temporary program folder, and
// checks the views, error texts and files that result. The fixture serves a manifest and one
// firmware file; ManifestUrl says which manifest a refresh fetches. A test calls make_app() before
// its first command and upgrade_list before a download it expects to start, then polls
// upgrade_status, since the download runs in the background. SignedManifest installs a key, so its
// manifests need a signature. What must outlast an App lies in files of the program folder, so a
// second make_app() acts as a restart.
Json firmware_entry(const std::string& id, const std::string& name, const std::string& body,
                    const std::string& sha256, const std::string& file) {
    return Json{{"id", id},           {"name", name},        {"title", "标题 " + id}, {"kind", "clock"},
                {"version", "1.2.3"}, {"size", body.size()}, {"sha256", sha256},      {"mode", "full"},
                {"note", "说明"},     {"file", file}};
}

// Sets TAVRO_MANIFEST_URL for one test.
class ManifestUrl {
public:
    // Some tests set this after make_app() and change it between commands, so the address has to
    // be read at each refresh, not once at start.
    explicit ManifestUrl(const std::string& url) { ::setenv("TAVRO_MANIFEST_URL", url.c_str(), 1); }
    // The variable is removed, not put back to an earlier value, so two of these must not overlap:
    // the inner one would take the outer one's address away.
    ~ManifestUrl() { ::unsetenv("TAVRO_MANIFEST_URL"); }
};

// Member order matters: `www` is built from `work`, and `app` stands after the folders and nginx,
// so it is destroyed before the server stops and the folders are removed.
struct UpgradeCommands : ::testing::Test {
    TempFolder work;
    TempFolder program;
    fs::path www = work / "www";
    std::string firmware = std::string(300000, '\x5a') + "end";
    std::unique_ptr<test_support::Nginx> nginx;
    std::unique_ptr<App> app;
    CommandTable table = make_command_table();

    void SetUp() override {
        fs::create_directories(www / "tavro");
        fs::create_directories(www / "files" / "fw");
        write_file(www / "files" / "fw" / "clock.bin", firmware);
        nginx = std::make_unique<test_support::Nginx>(work / "nginx", www);
        // Built after nginx starts because "server" holds its address. The three entries lead to
        // the same file and differ in one point each: fw-clock is good and has a leading slash in
        // its path, fw-bad carries the digest of other bytes, and fw-evil has a name that climbs
        // out of its folder.
        Json manifest = {
            {"schema", 1},
            {"updated", "2026.12.15"},
            {"server", nginx->url("/files/")},
            {"firmware",
             Json::array(
                 {firmware_entry("fw-clock", "clock.bin", firmware, sha256_hex(firmware), "/fw/clock.bin"),
                  firmware_entry("fw-bad", "clock.bin", firmware, sha256_hex("other"), "fw/clock.bin"),
                  firmware_entry("fw-evil", "../evil.bin", firmware, sha256_hex(firmware), "fw/clock.bin")})}};
        write_file(www / "tavro" / "firmware.json", manifest.dump(2));
    }

    // The new App is built, and reads the saved settings, before the assignment destroys the old
    // one. A reference from an earlier call is dead afterwards.
    App& make_app() {
        Folders folders;
        folders.executable_folder = program.path();
        folders.data = {program.path(), program.path()};
        app = std::make_unique<App>(folders);
        return *app;
    }

    Result<Json> call(const std::string& name, Json args = Json::object()) {
        return table.dispatch(*app, name, args);
    }

    // Gives up after 2000 tries of 5 ms, about 10 s. A status that fails is simply tried again.
    // "running" is also false when nothing was ever started, so call this only after
    // upgrade_download has succeeded.
    Json wait_for_download() {
        for (int i = 0; i < 2000; ++i) {
            auto view = call("upgrade_status");
            if (view && !(*view)["download"]["running"].get<bool>()) return *view;
            std::this_thread::sleep_for(5ms);
        }
        ADD_FAILURE() << "download did not end";
        return Json();
    }

    // Runs sync_download_message once, by hand, and returns the message it leaves. It takes the
    // state lock itself, which is why the tests put their own use of the lock in a block that ends
    // before the call.
    std::string tick_message() {
        auto state = app->state.lock();
        sync_download_message(**state);
        return (*state)->message;
    }
};

TEST_F(UpgradeCommands, ListDownloadStatusConsume) {
    ManifestUrl url(nginx->url("/tavro/firmware.json"));
    make_app();

    // Without a manifest the view is still complete, with an empty firmware array.
    auto view = call("upgrade_status");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["has_manifest"], false);
    EXPECT_EQ((*view)["firmware"], Json::array());
    EXPECT_EQ((*view)["download"]["active"], false);

    auto early = call("upgrade_download", {{"id", "fw-clock"}});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), kRefreshListFirst);

    auto listed = call("upgrade_list");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["has_manifest"], true);
    EXPECT_EQ((*listed)["updated"], "2026.12.15");
    EXPECT_EQ((*listed)["server"], nginx->url("/files/"));
    ASSERT_EQ((*listed)["firmware"].size(), 3u);
    EXPECT_EQ((*listed)["firmware"][0]["title"], "标题 fw-clock");
    // The view's keys are compared as a sequence, so a key that is added, removed or moved fails
    // here.
    std::vector<std::string> keys;
    for (const auto& [key, _] : (*listed).items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"config", "has_manifest", "updated", "server", "manifest_error",
                                              "firmware", "download", "signature", "signature_comment",
                                              "signature_key_id", "manifest_warning", "install_warning"}));
    // No update key installed: taken unsigned.
    EXPECT_EQ((*listed)["signature"], "none");
    EXPECT_EQ((*listed)["signature_comment"], "");

    // Ids are matched by exact case: "FW-CLOCK" does not find fw-clock.
    auto missing = call("upgrade_download", {{"id", "FW-CLOCK"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "固件不存在: FW-CLOCK");

    // The file name is checked when the download is asked for, not when the list is taken: this
    // entry was among the three listed above.
    auto evil = call("upgrade_download", {{"id", "fw-evil"}});
    ASSERT_FALSE(evil);
    EXPECT_EQ(evil.error(), fmt::format(kInvalidFileName, "fw-evil", "../evil.bin"));
    EXPECT_FALSE(fs::exists(program.path().parent_path() / "evil.bin.part"));

    auto started = call("upgrade_download", {{"id", "fw-clock"}});
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ((*started)["download"]["active"], true);
    EXPECT_EQ((*started)["download"]["name"], "clock.bin");

    auto done = wait_for_download();
    const fs::path target = program / "firmware-cache" / "clock.bin";
    // The whole object is compared, so an extra or missing field fails. "active" stays true after
    // "running" turns false: it tells that there is a download to report, not that one is under
    // way.
    EXPECT_EQ(done["download"], (Json{{"active", true},
                                      {"running", false},
                                      {"ok", true},
                                      {"failed", false},
                                      {"name", "clock.bin"},
                                      {"version", "1.2.3"},
                                      {"target_path", target.string()},
                                      {"bytes", firmware.size()},
                                      {"total", firmware.size()},
                                      {"progress", 100},
                                      {"stage", kStageFinished},
                                      {"error", ""},
                                      {"consumed", false},
                                      {"cancelled", false}}));
    EXPECT_EQ(read_file(target), firmware);

    // The file changed in the cache after its check: the install refuses to flash it.
    write_file(target, firmware.substr(0, firmware.size() - 1) + "!");
    // The changed file keeps its 300003 bytes and differs only in the last one, 'd' replaced by
    // '!', so a size check would pass and only the digest tells. The error expected below gives
    // the digest found first, then the one the manifest promised.
    auto flashed =
        call("flash_start_real", {{"path", target.string()}, {"port", "/dev/ttyUSB9"}, {"mode", "full"}});
    ASSERT_FALSE(flashed);
    EXPECT_EQ(flashed.error(), fmt::format(kRecheckFailed, target.string(),
                                           fmt::format(kRecheckSha256Mismatch, sha256_hex(read_file(target)),
                                                       sha256_hex(firmware))));
    // The good bytes go back because the target is compared with them again after the failed
    // download.
    write_file(target, firmware);
    EXPECT_FALSE(fs::exists(target.string() + ".part"));

    EXPECT_EQ(tick_message(), "固件下载完成 · clock.bin · 可刷入设备");
    {
        // Another message takes the place of the outcome; until the download is consumed, the next
        // tick puts the outcome back.
        auto state = app->state.lock();
        (*state)->message = "按键 UP · GPIO39 = 低电平";
    }
    EXPECT_EQ(tick_message(), "固件下载完成 · clock.bin · 可刷入设备");
    {
        // The outcome follows from the record, not from words another message holds.
        auto state = app->state.lock();
        (*state)->message = "已载入 下载完成 下载失败.bin";
    }
    EXPECT_EQ(tick_message(), "固件下载完成 · clock.bin · 可刷入设备");
    // Consuming returns null and marks the download as seen, after which a tick leaves other
    // messages alone.
    auto consumed = call("upgrade_consume");
    ASSERT_TRUE(consumed);
    EXPECT_TRUE(consumed->is_null());
    EXPECT_EQ((*call("upgrade_status"))["download"]["consumed"], true);
    {
        auto state = app->state.lock();
        (*state)->message = "模拟器已复位";
    }
    EXPECT_EQ(tick_message(), "模拟器已复位");

    // A digest mismatch keeps the good file and announces the failure.
    ASSERT_TRUE(call("upgrade_download", {{"id", "fw-bad"}}));
    auto failed = wait_for_download();
    EXPECT_EQ(failed["download"]["failed"], true);
    EXPECT_EQ(failed["download"]["stage"], kStageFailed);
    // A failed download names no target, so its view offers no path to flash.
    EXPECT_EQ(failed["download"]["target_path"], "");
    EXPECT_EQ(read_file(target), firmware);
    const std::string error = failed["download"]["error"];
    // The earlier download was consumed, yet this outcome is announced: each new download starts
    // out unconsumed.
    EXPECT_EQ(tick_message(), "固件下载失败 · " + error);
    {
        auto state = app->state.lock();
        (*state)->message = "按键 OK / BOOT · GPIO0 = 低电平";
    }
    EXPECT_EQ(tick_message(), "固件下载失败 · " + error);
}

TEST_F(UpgradeCommands, FailedRefreshKeepsTheStoredManifest) {
    make_app();
    // A manifest error stored earlier (a refused signature leaves one): a good refresh clears it, a
    // refresh that fails on the way keeps it and the manifest it had.
    auto set_manifest_error = [&] { app->state.lock().value()->upgrade.manifest_error = "stored earlier"; };
    // Written straight into the state, so the next refresh has something to clear or to keep.
    set_manifest_error();
    {
        // The block limits the address to one refresh; the next block sets another.
        ManifestUrl url(nginx->url("/tavro/firmware.json"));
        auto listed = call("upgrade_list");
        ASSERT_TRUE(listed);
        EXPECT_EQ((*listed)["manifest_error"], "");
    }
    // Needed again because the good refresh has just cleared it.
    set_manifest_error();
    write_file(www / "tavro" / "broken.json", "{\"schema\": 1}");
    {
        ManifestUrl url(nginx->url("/tavro/broken.json"));
        auto refreshed = call("upgrade_list");
        ASSERT_FALSE(refreshed);
        // The document is valid JSON of 13 characters, and column 13 is its closing brace, where
        // the object ends without the required key.
        EXPECT_EQ(refreshed.error(),
                  fmt::format(kManifestParseFailed, R"(missing key "updated" at line 1, column 13)"));
    }
    {
        // No such file is served, so nginx answers 404 and the error quotes the status line.
        ManifestUrl url(nginx->url("/tavro/none.json"));
        auto refreshed = call("upgrade_list");
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error(), fmt::format(kHttpStatusNotOk, "HTTP/1.1 404 Not Found"));
    }
    // Both failures were reported only by the command that met them: the manifest with its three
    // entries and the older error are as they were.
    auto view = call("upgrade_status");
    EXPECT_EQ((*view)["has_manifest"], true);
    EXPECT_EQ((*view)["firmware"].size(), 3u);
    EXPECT_EQ((*view)["manifest_error"], "stored earlier");
}

TEST_F(UpgradeCommands, SetConfigSavesBesideTheProgramAndIsReadAtStart) {
    make_app();
    // The arguments are in camel case, while the view and the saved file use snake case.
    auto set = call("upgrade_set_config",
                    {{"autoUpdate", true}, {"autoInstall", false}, {"targetId", "fw-1"}, {"port", "COM5"}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ((*set)["config"],
              (Json{{"auto_update", true}, {"auto_install", false}, {"target_id", "fw-1"}, {"port", "COM5"}}));
    // The exact bytes are compared: indent of two, keys in this order and no newline at the end.
    EXPECT_EQ(read_file(program / "upgrade-config.json"),
              "{\n  \"auto_update\": true,\n  \"auto_install\": false,\n  \"target_id\": \"fw-1\",\n"
              "  \"port\": \"COM5\"\n}");

    make_app();  // a restart reads it back
    auto view = call("upgrade_status");
    EXPECT_EQ((*view)["config"]["target_id"], "fw-1");

    // A string where a bool belongs fails the command.
    auto wrong = call("upgrade_set_config",
                      {{"autoUpdate", "yes"}, {"autoInstall", false}, {"targetId", ""}, {"port", ""}});
    ASSERT_FALSE(wrong);

    // Unwritable: the command fails and the settings stay changed in memory.
    fs::remove(program / "upgrade-config.json");
    // A folder in the file's place makes the write fail even for root, whom permission bits would
    // not stop.
    fs::create_directory(program / "upgrade-config.json");
    auto unsaved =
        call("upgrade_set_config",
             {{"autoUpdate", false}, {"autoInstall", true}, {"targetId", ""}, {"port", "/dev/ttyUSB0"}});
    ASSERT_FALSE(unsaved);
    // Formatting with an empty detail leaves the fixed start of the message, so the system's own
    // wording after it is not compared.
    EXPECT_TRUE(unsaved.error().starts_with(fmt::format(kConfigWriteFailed, ""))) << unsaved.error();
    view = call("upgrade_status");
    // The settings are changed before the save is tried, so a failed save does not undo them.
    EXPECT_EQ((*view)["config"]["auto_install"], true);
    EXPECT_EQ((*view)["config"]["port"], "/dev/ttyUSB0");
}

TEST_F(UpgradeCommands, PoisonedLocks) {
    make_app();
    // Copies the handle to the progress record; the state lock is held only for this statement, so
    // the record can be poisoned alone.
    auto progress = app->state.lock().value()->upgrade.progress;
    try {
        // `held` looks unused but must be alive at the throw: a lock released while an exception
        // unwinds becomes poisoned.
        auto held = progress->lock();
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    // A poisoned progress record: the view falls back to the all-default download, consume does nothing.
    auto view = call("upgrade_status");
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ((*view)["download"]["stage"], "");
    EXPECT_EQ((*view)["download"]["active"], false);
    EXPECT_TRUE(call("upgrade_consume"));
    // There is no readable outcome to announce, so the start message stays.
    EXPECT_EQ(tick_message(), "尚未载入固件 · 可从列表选择或把 bin 拖到窗口");
    {
        ManifestUrl url(nginx->url("/tavro/firmware.json"));
        // Refreshing the list still works with the poisoned record; starting a download reports
        // the poison as its error.
        ASSERT_TRUE(call("upgrade_list"));
        auto started = call("upgrade_download", {{"id", "fw-clock"}});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), "poisoned lock: another task failed inside");
    }

    table.add({"test_poison", {}, [](App& a, const Args&) -> Result<Json> {
                   // As above, the lock must be held when the exception leaves, this time the lock
                   // of the whole state.
                   auto state = a.state.lock();
                   throw std::runtime_error("boom");
               }});
    // The dispatcher turns the exception into a failed Result, so it does not reach the test.
    ASSERT_FALSE(call("test_poison"));
    // With the state itself poisoned there is no fallback: each of these commands fails with the
    // same text.
    for (const char* name : {"upgrade_status", "upgrade_consume", "upgrade_list"}) {
        ManifestUrl url(nginx->url("/tavro/firmware.json"));
        auto out = call(name);
        ASSERT_FALSE(out) << name;
        EXPECT_EQ(out.error(), "poisoned lock: another task failed inside") << name;
    }
}

// Sets TAVRO_UPDATE_KEY for one test.
class UpdateKey {
public:
    // The file named here wins over update-key.pub beside the program: the test that names a
    // missing file gets an error although a good key is installed.
    explicit UpdateKey(const fs::path& path) { ::setenv("TAVRO_UPDATE_KEY", path.c_str(), 1); }
    ~UpdateKey() { ::unsetenv("TAVRO_UPDATE_KEY"); }
};

// The base fixture is complete before these members are built, so they may use `work` and `www`.
// The address is filled in later, in SetUp, because nginx does not run before that.
struct SignedManifest : UpgradeCommands {
    MinisignSigner signer{work.path(), "server"};
    fs::path manifest = www / "tavro" / "firmware.json";
    std::string manifest_url;

    void SetUp() override {
        // Must come first: it writes the manifest and starts the server used below.
        UpgradeCommands::SetUp();
        manifest_url = nginx->url("/tavro/firmware.json");
        // A key in this place is what makes a signature compulsory; the base fixture has none and
        // takes unsigned manifests.
        fs::copy_file(signer.public_key(), program / "update-key.pub");
    }

    // Signs after the last write, because the signature covers the exact bytes of the file. The
    // signature lands beside the manifest as firmware.json.minisig, where the server offers it.
    void publish(const std::string& updated, const std::string& comment) {
        Json document = Json::parse(read_file(manifest));
        document["updated"] = updated;
        write_file(manifest, document.dump(2));
        signer.sign(manifest, comment);
    }

    // A failed command returns an error and no view, so the state it left behind has to be asked
    // for separately.
    Json status() { return call("upgrade_status").value(); }
};

TEST_F(SignedManifest, OnlyAManifestTheKeySignedIsTaken) {
    ManifestUrl url(manifest_url);
    make_app();

    // SetUp wrote the manifest but signed nothing, so the request for the signature gets a 404.
    auto unsigned_list = call("upgrade_list");
    ASSERT_FALSE(unsigned_list);
    const std::string missing = fmt::format(kSignatureMissing, manifest_url + ".minisig",
                                            fmt::format(kHttpStatusNotOk, "HTTP/1.1 404 Not Found"));
    EXPECT_EQ(unsigned_list.error(), missing);
    EXPECT_EQ(status()["has_manifest"], false);
    // Unlike a manifest that cannot be fetched or parsed, a refused signature is also stored and
    // shown in later views.
    EXPECT_EQ(status()["manifest_error"], missing);
    EXPECT_EQ(status()["signature"], "none");

    // The comment holds text outside ASCII and must come back from the signature file unchanged.
    publish("2026.12.15", "TAVRO 升级服务器 · 2026.12.15");
    auto listed = call("upgrade_list");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["has_manifest"], true);
    EXPECT_EQ((*listed)["manifest_error"], "");
    EXPECT_EQ((*listed)["signature"], "verified");
    EXPECT_EQ((*listed)["signature_comment"], "TAVRO 升级服务器 · 2026.12.15");
    EXPECT_EQ((*listed)["firmware"].size(), 3u);

    // One byte changed after signing: refused, the verified manifest stays with its signature.
    std::string text = read_file(manifest);
    // The replacement has the same length and leaves valid JSON, so nothing but the signature can
    // reveal it.
    text.replace(text.find("fw-clock"), 8, "fw-clocK");
    write_file(manifest, text);
    auto changed = call("upgrade_list");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), fmt::format(kSignatureInvalid, kManifestSignatureMismatch));
    Json view = status();
    EXPECT_EQ(view["manifest_error"], changed.error());
    // "verified" describes the manifest still held, not the one just refused; the old id below
    // shows that its entries stayed too.
    EXPECT_EQ(view["signature"], "verified");
    EXPECT_EQ(view["firmware"][0]["id"], "fw-clock");

    // A signature of another key.
    MinisignSigner other(work.path(), "other");
    // This signature fits the altered file, so the refusal rests on the key alone.
    other.sign(manifest, "other");
    auto foreign = call("upgrade_list");
    ASSERT_FALSE(foreign);
    const auto key_id = [](const MinisignSigner& who) {
        return key_id_text(parse_minisign_public_key(read_file(who.public_key()))->key_id);
    };
    // The key that signed is named first, then the installed one.
    EXPECT_EQ(foreign.error(),
              fmt::format(kSignatureInvalid, fmt::format(kSignedByOtherKey, key_id(other), key_id(signer))));

    // Anything but a signature file at <manifest>.minisig.
    write_file(www / "tavro" / "firmware.json.minisig", "<html>not here</html>");
    auto not_signature = call("upgrade_list");
    ASSERT_FALSE(not_signature);
    // A signature file needs 4 lines and this page has 1.
    EXPECT_EQ(not_signature.error(),
              fmt::format(kSignatureNotMinisign, manifest_url + ".minisig", fmt::format(kTooFewLines, 4, 1)));

    // A newer one is taken, and an error shown before is cleared.
    publish("2026.12.16", "newer");
    ASSERT_TRUE(call("upgrade_list"));
    EXPECT_EQ(status()["manifest_error"], "");
    EXPECT_EQ(status()["updated"], "2026.12.16");
    // The last verified date sits in its own file beside the settings, not in upgrade-config.json.
    EXPECT_NE(read_file(program / "update-state.json").find("\"updated\": \"2026.12.16\""), std::string::npos);
    // A refresh writes no settings; only upgrade_set_config creates that file.
    EXPECT_FALSE(fs::exists(program / "upgrade-config.json"));

    // Rollback: an older manifest, properly signed, is refused, also after a restart.
    publish("2026.12.15", "older");
    // The new App has no manifest in memory, so the date 2026.12.16 in the refusal can only come
    // from update-state.json.
    make_app();
    auto older = call("upgrade_list");
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), fmt::format(kSignedRollback, "2026.12.15", "2026.12.16"));
    // The refused manifest is not kept, and the restart dropped the one before it.
    EXPECT_EQ(status()["has_manifest"], false);
    EXPECT_EQ(status()["manifest_error"], older.error());
}

TEST_F(SignedManifest, AKeyThatCannotBeReadRefusesEveryManifest) {
    ManifestUrl url(manifest_url);
    // The manifest is properly signed, so what gets refused below is the unreadable key, not the
    // signature. A key that is named but missing does not count as having no key.
    publish("2026.12.15", "signed");
    make_app();
    UpdateKey named(work / "missing.pub");
    auto listed = call("upgrade_list");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(),
              fmt::format(kUpdateKeyUnreadable, (work / "missing.pub").string(), "No such file or directory"));
    EXPECT_EQ(status()["manifest_error"], listed.error());
}

TEST_F(SignedManifest, AKeyInstalledAfterAnUnsignedRefreshBlocksTheDownload) {
    ManifestUrl url(manifest_url);
    // Without the key this refresh is taken unsigned.
    fs::remove(program / "update-key.pub");
    make_app();
    ASSERT_TRUE(call("upgrade_list"));
    EXPECT_EQ(status()["signature"], "none");
    fs::copy_file(signer.public_key(), program / "update-key.pub");
    // The key is looked for again when a download is asked for. The list in memory has the
    // signature "none", so it is no longer good enough.
    auto started = call("upgrade_download", {{"id", "fw-clock"}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kListNotVerified);
    // The refusal comes before any work: no download is recorded and no cache folder is made.
    EXPECT_EQ(status()["download"]["active"], false);
    EXPECT_FALSE(fs::exists(program / "firmware-cache"));
}

// upgrade_cancel ends a download held by a server that sent part of the body and went quiet.
TEST_F(UpgradeCommands, CancelEndsTheRunningDownload) {
    // Promises 300003 bytes, sends 1000 and then waits for the client to hang up, so the body
    // never completes and the download is still running when the cancel comes.
    test_support::LoopbackServer held([&](int fd) {
        test_support::read_request(fd);
        test_support::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(firmware.size()) +
                                       "\r\n\r\n" + firmware.substr(0, 1000));
        test_support::wait_for_client_close(fd);
    });
    // A manifest of its own is needed because "server" must be the holding server; nginx still
    // serves the manifest itself.
    Json manifest = {
        {"schema", 1},
        {"updated", "1"},
        {"server", held.url("/")},
        {"firmware",
         Json::array({firmware_entry("fw-clock", "clock.bin", firmware, sha256_hex(firmware), "clock.bin")})}};
    write_file(www / "tavro" / "held.json", manifest.dump());
    ManifestUrl url(nginx->url("/tavro/held.json"));
    make_app();
    // Cancelling with nothing under way succeeds and returns the ordinary view.
    auto idle = call("upgrade_cancel");
    ASSERT_TRUE(idle) << idle.error();
    EXPECT_EQ((*idle)["download"]["active"], false);

    ASSERT_TRUE(call("upgrade_list"));
    ASSERT_TRUE(call("upgrade_download", {{"id", "fw-clock"}}));
    // Waits until the 1000 bytes have arrived, so that the cancel falls inside the body. After
    // about 10 s the loop just ends and the checks below decide.
    for (int i = 0; i < 2000 && (*call("upgrade_status"))["download"]["bytes"] < 1000; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(fs::exists(program / "firmware-cache" / "clock.bin.part"));
    auto cancelled = call("upgrade_cancel");
    ASSERT_TRUE(cancelled) << cancelled.error();
    const Json& download = (*cancelled)["download"];
    // The view returned by the cancel itself already shows the download ended, and the partial
    // file is gone straight after, so the command may not return before the cleanup is done.
    EXPECT_EQ(download["running"], false);
    // A cancelled download has its own flag and stage and does not count as failed.
    EXPECT_EQ(download["failed"], false);
    EXPECT_EQ(download["cancelled"], true);
    EXPECT_EQ(download["stage"], kStageCancelled);
    EXPECT_FALSE(fs::exists(program / "firmware-cache" / "clock.bin.part"));
    // The cancel sets this message itself; no tick has run in this test.
    EXPECT_EQ(app->state.lock().value()->message, kDownloadCancelled);
}

TEST_F(UpgradeCommands, AutomaticInstallWithoutAKeySaysUnsignedFirmwareIsWritten) {
    make_app();
    ASSERT_TRUE(call("upgrade_set_config",
                     {{"autoUpdate", false}, {"autoInstall", true}, {"targetId", ""}, {"port", ""}}));
    // The warning needs two things at once, automatic install switched on and no key installed;
    // the steps below take away one at a time.
    EXPECT_EQ(call("upgrade_status").value()["install_warning"], kUnsignedInstallWarning);
    MinisignSigner signer(work.path(), "server");
    fs::copy_file(signer.public_key(), program / "update-key.pub");
    // Installing the key is enough, with no command in between, so the view looks for the key each
    // time it is asked for.
    EXPECT_EQ(call("upgrade_status").value()["install_warning"], "");
    fs::remove(program / "update-key.pub");
    ASSERT_TRUE(call("upgrade_set_config",
                     {{"autoUpdate", false}, {"autoInstall", false}, {"targetId", ""}, {"port", ""}}));
    EXPECT_EQ(call("upgrade_status").value()["install_warning"], "");
}

// A key file with the old and the new key: either signs; the view names the one that did. An
// expired manifest, another manifest under the last label, a damaged state: refused. An old
// "updated" date without "expires" is taken with a warning.
TEST_F(SignedManifest, RotationExpiryAndTheStateFile) {
    ManifestUrl url(manifest_url);
    MinisignSigner next(work.path(), "next");
    // The two key files are simply joined, the old key first and the new one after it.
    write_file(program / "update-key.pub", read_file(signer.public_key()) + read_file(next.public_key()));
    const std::string next_id = key_id_text(parse_minisign_public_key(read_file(next.public_key()))->key_id);
    make_app();

    Json document = Json::parse(read_file(manifest));
    // Takes the document by value and signs with a chosen key, where publish() uses one fixed
    // signer and edits only the date.
    auto sign_with = [&](const MinisignSigner& who, Json doc) {
        write_file(manifest, doc.dump(2));
        who.sign(manifest, "rotation");
    };
    document["updated"] = "2026.12.20";
    document["expires"] = "2099-01-01T00:00:00Z";
    // Signed with the second key in the file, so a reader that stopped at the first would refuse
    // it. The key id in the view must then be the second one's.
    sign_with(next, document);
    auto listed = call("upgrade_list");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ((*listed)["signature"], "verified");
    EXPECT_EQ((*listed)["signature_key_id"], next_id);
    EXPECT_EQ((*listed)["manifest_warning"], "");

    // The same label, other contents, signed all the same.
    document["firmware"] = Json::array();
    // Signed with the old key, which still counts. The date equals the last verified one, so
    // comparing dates finds nothing wrong; the emptied firmware list makes the contents differ.
    sign_with(signer, document);
    auto same_label = call("upgrade_list");
    ASSERT_FALSE(same_label);
    EXPECT_EQ(same_label.error(), fmt::format(kSignedContentChanged, "2026.12.20"));

    // The date moves forward so that neither the rollback check nor the check for a reused label
    // applies, which leaves the past expiry as the ground for refusal.
    document["updated"] = "2026.12.21";
    document["expires"] = "2020-05-01T00:00:00Z";
    sign_with(signer, document);
    auto expired = call("upgrade_list");
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error(), fmt::format(kManifestExpired, "2020-05-01T00:00:00Z"));
    EXPECT_EQ(status()["manifest_error"], expired.error());

    // A state file someone damaged: every signed manifest waits until it is deleted.
    document.erase("expires");
    document["updated"] = "2000.1.1";
    sign_with(signer, document);
    // Cut off in the middle of the JSON. The error must be about the state file, although the
    // manifest's date is also older than the last one verified.
    write_file(program / "update-state.json", "{\"key_id\": ");
    auto damaged = call("upgrade_list");
    ASSERT_FALSE(damaged);
    // The parser's detail is not fixed here: a newline is put in its place, and only the text
    // before that newline is compared.
    const std::string state_damaged =
        fmt::format(kUpdateStateDamaged, (program / "update-state.json").string(), "\n");
    EXPECT_TRUE(damaged.error().starts_with(state_damaged.substr(0, state_damaged.find('\n')))) << damaged.error();
    fs::remove(program / "update-state.json");
    // With the state file deleted no earlier date is known, so 2000.1.1 is taken although
    // 2026.12.20 was verified before.
    auto reset = call("upgrade_list");
    ASSERT_TRUE(reset) << reset.error();
    // An old date without "expires" gives a warning, not a refusal. The number of days grows with
    // the calendar, so only the text after it is looked for.
    EXPECT_NE((*reset)["manifest_warning"].get<std::string>().find("天未更新（updated 2000.1.1）"),
              std::string::npos)
        << "a signed manifest without expires, years old";
}

}  // namespace
}  // namespace tavro
