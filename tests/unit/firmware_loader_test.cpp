// The loader: which images it finds, what the firmware text says, and its exact rejections.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/app/json_lines.hpp"
#include "core/firmware/firmware_texts.hpp"
#include "core/firmware/fw_view.hpp"
#include "core/firmware/loader.hpp"
#include "core/firmware/parallel_load.hpp"
#include "core/firmware/text_runs.hpp"
#include "core/platform/platform_texts.hpp"
#include "firmware_fixtures.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::Bytes;
using test_support::image_bytes;
using test_support::image_with_text;
using test_support::ImageLayout;
using test_support::place;

// Runs the loader on buffers and files and checks the images it finds, the details it reads from
// their text and its exact error messages. Most tests build an image in memory, pass it through
// this helper and compare fields of the FirmwareInfo; on a failed load the helper records the
// failure and returns an empty FirmwareInfo so that the caller can go on. Later tests cover the
// JSON view, files written by the generator script and parallel loading, where the results of
// plain load calls serve as the reference.
FirmwareInfo loaded(const Bytes& data, const fs::path& path = "fw.bin") {
    auto info = load_bytes(path, data);
    EXPECT_TRUE(info) << info.error();
    return info ? *info : FirmwareInfo{};
}

// Copies the views into strings, so the result no longer depends on the buffer that was scanned.
std::vector<std::string> runs_of(const Bytes& bytes) {
    std::vector<std::string_view> runs;
    extract_text_runs(bytes, runs);
    return {runs.begin(), runs.end()};
}

TEST(FirmwareText, RunsAreFourOrMorePrintableTabOrNewlineBytes) {
    using V = std::vector<std::string>;
    EXPECT_EQ(runs_of(test_support::text_bytes("abc")), V{});
    EXPECT_EQ(runs_of(test_support::text_bytes("abcd")), V{"abcd"});
    // Tab, newline, space and ~ (0x7E) belong to a run, while 0x7F ends it. "xyz" has three bytes
    // and is dropped; "tail" is closed by the end of the buffer.
    EXPECT_EQ(runs_of(test_support::concat({test_support::text_bytes("a\tb\nc ~"), Bytes{0x7F},
                                            test_support::text_bytes("xyz"), Bytes{0x00},
                                            test_support::text_bytes("tail")})),
              (V{"a\tb\nc ~", "tail"}));
    // A carriage return is not part of a run, unlike a newline, and neither are bytes from 0x80
    // up.
    EXPECT_EQ(runs_of(test_support::concat({Bytes{0x0D}, test_support::text_bytes("wxyz"), Bytes{0x80, 0xE9}})),
              V{"wxyz"});
    // The newline goes between runs, with none after the last.
    EXPECT_EQ(join_text_runs({"one1", "two2", "three"}), "one1\ntwo2\nthree");
    EXPECT_EQ(join_text_runs({}), "");
}

TEST(FirmwareLoader, RejectsWithTheExactMessages) {
    // 32 bytes is the shortest input that gets past the length check, so this one fails for its
    // missing header. The 31-byte case is full of 0xE9 magic bytes and still fails on length.
    Bytes zeros32(32, 0);
    Bytes app = image_with_text({"TAVRO clock: 12:00"});
    Bytes bad_count_at_zero = image_bytes({.segments = {Bytes(40, 1)}, .count = 0});
    // Merged files: a partition table at 0x8000 says the image at 0x10000 is meant.
    Bytes bad_app = app;
    place(bad_app, 0x8000, Bytes{0xAA, 0x50, 0x01, 0x02});
    place(bad_app, 0x10000, image_bytes({.segments = {Bytes(8, 1)}, .count = 0}));
    Bytes cut_app = app;
    place(cut_app, 0x8000, Bytes{0xAA, 0x50, 0x01, 0x02});
    // The header announces two segments but one is written, and the file ends right after it, so
    // the second segment header is cut. The valid image at 0 does not rescue the file: the error
    // of the image at 0x10000 rejects all of it.
    place(cut_app, 0x10000, image_bytes({.segments = {Bytes(8, 1)}, .count = 2, .trailer = 0}));

    struct Case {
        const char* name;
        Bytes data;
        std::string message;
    };
    const Case cases[] = {
        {"31 bytes", Bytes(31, 0xE9), kFirmwareTooShort},
        {"32 zero bytes", zeros32, kNoImageHeader},
        {"bad image at 0", bad_count_at_zero, fmt::format(kFirstImageInvalid, kInvalidSegmentCount)},
        {"valid at 0, count 0 at 0x10000", bad_app, fmt::format(kAppImageInvalid, kInvalidSegmentCount)},
        {"valid at 0, cut at 0x10000", cut_app, fmt::format(kAppImageInvalid, kTruncatedSegmentHeader)},
    };
    // ASSERT_FALSE has to come before error(), which has a meaning only for a failed result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = load_bytes("fw.bin", c.data);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), c.message);
    }
}

TEST(FirmwareLoader, ReadFailuresCarryTheSystemsReason) {
    test_support::TempFolder temp;
    const fs::path dir = temp.path();
    auto missing = load(dir / "missing.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fmt::format(kFirmwareReadFailed, "No such file or directory"));
    auto folder = load(dir);
    ASSERT_FALSE(folder);
    // A directory is not a regular file either, but it keeps the system's own wording;
    // kNotRegularFile is expected for the pipe and the device below.
    EXPECT_EQ(folder.error(), fmt::format(kFirmwareReadFailed, "Is a directory"));
    // A pipe nobody writes to and a device without end are refused at once, not waited on.
    ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0600), 0);
    for (const fs::path& odd : {dir / "pipe.bin", fs::path("/dev/zero")}) {
        auto refused = load(odd);
        ASSERT_FALSE(refused) << odd;
        EXPECT_EQ(refused.error(), fmt::format(kFirmwareReadFailed, kNotRegularFile)) << odd;
    }
}

TEST(FirmwareLoader, FindsImagesAtZeroAndAt64KiB) {
    const Bytes app = image_with_text({"TAVRO clock: 12:00"});
    {
        SCOPED_TRACE("plain application");
        auto info = loaded(app);
        ASSERT_EQ(info.images.size(), 1u);
        EXPECT_EQ(info.images[0].base, 0u);
        EXPECT_FALSE(info.has_partition_table);
        // The size counts the whole input, including what follows the last segment.
        EXPECT_EQ(info.size, app.size());
    }
    {
        SCOPED_TRACE("merged: bootloader, partition table, application");
        Bytes merged = image_with_text({"2nd stage bootloader"});
        place(merged, 0x8000, Bytes{0xAA, 0x50, 0x01, 0x02});
        place(merged, 0x10000, app);
        auto info = loaded(merged);
        ASSERT_EQ(info.images.size(), 2u);
        EXPECT_EQ(info.images[0].base, 0u);
        EXPECT_EQ(info.images[1].base, 0x10000u);
        EXPECT_TRUE(info.has_partition_table);
        // The bootloader's text has no marker, so the kind must come from the text of the image at
        // 0x10000.
        EXPECT_EQ(info.kind, FirmwareKind::Clock);
    }
    {
        SCOPED_TRACE("erased flash at 0, application at 0x10000");
        Bytes file;
        place(file, 0x10000, app);
        auto info = loaded(file);
        // No image at 0 is not an error as long as there is one at 0x10000. It is then images[0],
        // so the index does not tell the position; base does.
        ASSERT_EQ(info.images.size(), 1u);
        EXPECT_EQ(info.images[0].base, 0x10000u);
        EXPECT_EQ(info.kind, FirmwareKind::Clock);
    }
    {
        SCOPED_TRACE("0xE9 at 0x10000 of a file too short for a header there");
        Bytes file = app;
        // 23 bytes are one short of an image header, so the place is passed over and the load
        // succeeds. A full header there with bad contents is a different matter when a partition
        // table is present: it rejects the file.
        place(file, 0x10000, Bytes(23, 0xE9));
        EXPECT_EQ(loaded(file).images.size(), 1u);
    }
    {
        SCOPED_TRACE("the partition table magic needs both bytes");
        Bytes file = app;
        // The first byte matches the magic and the second, 0x51 instead of 0x50, does not.
        place(file, 0x8000, Bytes{0xAA, 0x51});
        EXPECT_FALSE(loaded(file).has_partition_table);
    }
}

// A second image at 0x10000 is read only where a merged flash image can have one there: the
// first image ends by 0x10000 and either erased (or zeroed) flash or a partition table follows it.
TEST(FirmwareLoader, SecondImageOnlyWhereAMergedImageCanHaveOne) {
    using test_support::sealed;
    // A valid application (checksum and SHA-256 right) of 80 KiB whose data happens to hold, at
    // file offset 0x10000, bytes that look like an image header: one segment of 16 bytes.
    Bytes lookalike = image_bytes({.segments = {Bytes(16, 0x11)}, .trailer = 0});
    Bytes big_data(80 * 1024, 0x90);
    // Segment data begins at file offset 32, after 24 bytes of image header and 8 of segment
    // header. Subtracting 32 puts the copy at file offset 0x10000 exactly.
    std::copy(lookalike.begin(), lookalike.end(), big_data.begin() + (0x10000 - 32));
    const Bytes phantom_app = sealed({big_data}, true);
    // The same with a header there whose segment count is 0: the old reading rejected the file.
    Bytes zero_count = phantom_app;
    // The second byte of an image header is its segment count.
    zero_count[0x10001] = 0;
    // The changed byte is part of the segment data, so the data is cut out again and sealed anew;
    // otherwise the checksum and hash would no longer match and the is_corrupt check below would
    // fail for an unrelated reason.
    const Bytes zero_count_app =
        sealed({Bytes(zero_count.begin() + 32, zero_count.begin() + 32 + 80 * 1024)}, true);

    const Bytes boot = sealed({Bytes(64, 0x42)}, true);
    const Bytes app = sealed({test_support::text_bytes("TAVRO clock: 12:00"), Bytes(64, 0x90)}, true);
    // Pads the first image with `fill` up to 0x10000, then adds the table and the app. `first`
    // must not be longer than 0x10000 bytes, because resize would cut it. The table goes in after
    // the padding and overwrites whatever is at 0x8000.
    auto merged = [&](std::uint8_t fill, bool table, const Bytes& first) {
        Bytes file = first;
        file.resize(0x10000, fill);
        if (table) place(file, 0x8000, Bytes{0xAA, 0x50, 0x01, 0x02});
        place(file, 0x10000, app);
        return file;
    };
    Bytes junk_after_boot = merged(0xFF, false, boot);
    // A single byte that differs from the fill, in the gap behind the bootloader, is enough to
    // stop the search for a second image when there is no table.
    junk_after_boot[boot.size() + 100] = 0x12;
    Bytes signed_boot = merged(0xFF, true, boot);  // a signature block after it: the table decides
    std::fill(signed_boot.begin() + 0x1000, signed_boot.begin() + 0x1400, 0xE7);
    // With 0x9000 bytes of data it covers 0x8000, so it is merged without a table, which would
    // overwrite part of that data.
    Bytes long_boot = sealed({Bytes(0x9000, 0x42)}, true);  // a bootloader past 0x8000 (table moved)

    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::uint32_t> bases;
    };
    // In the first two cases the data of the first image ends at 32 + 81920 = 0x14020, beyond
    // 0x10000, so what lies there belongs to that image. Without this rule the first would report
    // two images and the second would be rejected for its segment count.
    const Case cases[] = {
        {"80 KiB application with a header lookalike at 0x10000", phantom_app, {0}},
        {"the lookalike has segment count 0", zero_count_app, {0}},
        {"merged, erased flash between, no table", merged(0xFF, false, boot), {0, 0x10000}},
        {"merged, zeros between, no table", merged(0x00, false, boot), {0, 0x10000}},
        {"merged with a partition table", merged(0xFF, true, boot), {0, 0x10000}},
        {"merged, signed bootloader, partition table", signed_boot, {0, 0x10000}},
        {"merged, bootloader reaching past 0x8000", merged(0xFF, false, long_boot), {0, 0x10000}},
        {"data after the first image, no table", junk_after_boot, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto info = load_bytes("fw.bin", c.data);
        ASSERT_TRUE(info) << info.error();
        std::vector<std::uint32_t> bases;
        for (const auto& image : info->images) bases.push_back(image.base);
        EXPECT_EQ(bases, c.bases);
        // Leaving out the second image must not make the first look damaged: its checksum and hash
        // still have to match.
        EXPECT_FALSE(is_corrupt(info->details));
    }
    // The lookalike really is one: read on its own it is an image with one 16-byte segment.
    const auto inside = parse_image(phantom_app, 0x10000);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->segments.size(), 1u);
    EXPECT_EQ(parse_image(zero_count_app, 0x10000).error(), kInvalidSegmentCount);
}

TEST(FirmwareLoader, KindFromMarkersFirstRuleWins) {
    struct Case {
        const char* name;
        Bytes data;
        FirmwareKind kind;
    };
    Bytes in_trailer = image_with_text({"nothing here"});
    // The marker has 27 bytes and starts 40 before the end, so the file keeps its size and the
    // text lies behind the segments, where it must not count.
    place(in_trailer, in_trailer.size() - 40, test_support::text_bytes("TAVRO clock: in the padding"));
    // The 0x01 byte splits the weekday table into two runs, neither of which holds the whole
    // marker.
    const Bytes interrupted =
        image_bytes({.segments = {test_support::concat({test_support::text_bytes("MONTUEWED"), Bytes{0x01},
                                                        test_support::text_bytes("THUFRISATSUN")})}});
    // Several inputs match more than one rule, which pins the order. The export path contains the
    // favs path, yet gives Audio; favs together with the weekday table gives Word, although that
    // table alone gives Clock. Text is not joined across segments, so a marker split between two
    // of them is not found.
    const Case cases[] = {
        {"export", image_with_text({"GET /api/dict/favs/export"}), FirmwareKind::Audio},
        {"favs and PLAY UK", image_with_text({"/api/dict/favs", "PLAY UK ..."}), FirmwareKind::Audio},
        {"favs and weekday table", image_with_text({"MONTUEWEDTHUFRISATSUN", "/api/dict/favs"}),
         FirmwareKind::Word},
        {"clock banner", image_with_text({"TAVRO clock: %02d"}), FirmwareKind::Clock},
        {"weekday table", image_with_text({"xMONTUEWEDTHUFRISATSUNx"}), FirmwareKind::Clock},
        {"no marker", image_with_text({"blink: led on"}), FirmwareKind::Unknown},
        {"PLAY UK without the dots", image_with_text({"PLAY UK"}), FirmwareKind::Unknown},
        {"split across segments", image_with_text({"TAVRO cl", "ock: 12"}), FirmwareKind::Unknown},
        {"interrupted by a control byte", interrupted, FirmwareKind::Unknown},
        {"only after the segments", in_trailer, FirmwareKind::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loaded(c.data).kind, c.kind);
    }
}

TEST(FirmwareLoader, ServerIsTheUrlStretchOfTheFirstRunWithHttp) {
    struct Case {
        const char* name;
        Bytes data;
        std::optional<std::string> server;
    };
    const Case cases[] = {
        {"space ends it", image_with_text({"GET http://10.0.0.7:8080/api/dict/favs?user=vondrel&n=5%20 HTTP/1.1"}),
         "http://10.0.0.7:8080/api/dict/favs?user=vondrel&n=5%20"},
        {"quote ends it", image_with_text({"{\"url\":\"http://h.example/x_y-z\"}"}), "http://h.example/x_y-z"},
        {"newline ends it", image_with_text({"http://a.b/c\nnext line"}), "http://a.b/c"},
        {"brace ends it", image_with_text({"http://a.b/{id}"}), "http://a.b/"},
        {"first run wins", image_with_text({"see http://first.one/", "http://second.one/"}), "http://first.one/"},
        {"https is not it", image_with_text({"https://secure.example/"}), std::nullopt},
        {"no url", image_with_text({"no address at all"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loaded(c.data).server, c.server);
    }
}

TEST(FirmwareLoader, UserAndWifi) {
    // "BU1LD" contains "U1" inside a word. For a clock image that is not enough and a fuller text
    // such as "WiFi U1 up" is needed; for a word image the bare two characters count.
    auto clock_inside_word = loaded(image_with_text({"TAVRO clock:", "BU1LD 42"}));
    EXPECT_EQ(clock_inside_word.wifi, std::nullopt);
    auto word_inside_word = loaded(image_with_text({"/api/dict/favs", "BU1LD 42"}));
    EXPECT_EQ(word_inside_word.wifi, "U1");
    auto clock_full_marker = loaded(image_with_text({"TAVRO clock:", "WiFi U1 up"}));
    EXPECT_EQ(clock_full_marker.wifi, "U1");
    EXPECT_EQ(clock_full_marker.user, std::nullopt);
    // This image has no kind marker, so the user is found independently of the kind.
    EXPECT_EQ(loaded(image_with_text({"hello vondrel"})).user, "vondrel");
}

TEST(FirmwareView, KeysInOrderNullsAndLossyNames) {
    ImageLayout five{.segments = std::vector<Bytes>(5, Bytes(4, 0x90)), .entry = 0x40370000};
    // The bytes 0xFF and 0xFE can't occur in UTF-8. The view must replace them with U+FFFD (EF BF
    // BD), since JSON text has to be valid Unicode.
    FirmwareInfo info = loaded(image_bytes(five), "/tmp/d\xFF/f\xFE.bin");
    const Json view = to_json(fw_view(info));
    std::vector<std::string> keys;
    for (const auto& item : view.items()) keys.push_back(item.key());
    // Compares the order as well as the names. Missing values keep their key and show up as null,
    // so the list is the same for any firmware.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "size", "kind", "kind_label", "images",
                                              "has_partition_table", "server", "user", "wifi"}));
    EXPECT_EQ(view["name"], "f\xEF\xBF\xBD.bin");
    EXPECT_EQ(view["path"], "/tmp/d\xEF\xBF\xBD/f\xEF\xBF\xBD.bin");
    EXPECT_EQ(view["kind"], "unknown");
    EXPECT_EQ(view["kind_label"], kKindLabelUnknown);
    EXPECT_TRUE(view["server"].is_null());
    EXPECT_TRUE(view["user"].is_null());
    EXPECT_TRUE(view["wifi"].is_null());
    // The entry is written as a decimal number: 0x40370000 is 1077346304. `segments` is the count,
    // not a list.
    EXPECT_EQ(view["images"].dump(), R"([{"base":0,"entry":1077346304,"chip_id":9,"segments":5}])");

    info.path = "/";
    EXPECT_EQ(fw_view(info).name, "");
    // std::filesystem's filename() is empty for a path that ends in a slash, so the view has to go
    // back to the last real part.
    info.path = "folder/sub/";
    EXPECT_EQ(fw_view(info).name, "sub");
}

TEST(FirmwareKinds, NamesAndLabels) {
    // Nothing here walks the enum, so a new FirmwareKind needs its own row to be covered.
    const std::pair<FirmwareKind, std::pair<std::string, std::string>> table[] = {
        {FirmwareKind::Clock, {"clock", "圆时钟 (PCF8563)"}},
        {FirmwareKind::Word, {"word", "收藏词轮播 (WiFi)"}},
        {FirmwareKind::Audio, {"audio", "学习播放器 (WiFi + ES8311)"}},
        {FirmwareKind::Unknown, {"unknown", "未识别的镜像"}},
    };
    for (const auto& [kind, texts] : table) {
        EXPECT_EQ(kind_name(kind), texts.first);
        EXPECT_EQ(kind_label(kind), texts.second);
    }
}

// The generator's files, as users and the demo get them.
TEST(FirmwareLoader, ReadsTheGeneratorsFirmware) {
    test_support::TempFolder temp;
    const fs::path dir = temp.path();
    // `images` also tells whether a partition table is expected, and `wifi` whether a server is. A
    // new case must fit both pairings, or these checks need fields of their own.
    struct Case {
        const char* family;
        const char* layout;
        FirmwareKind kind;
        std::size_t images;
        bool wifi;
    };
    const Case cases[] = {
        {"clock", "merged", FirmwareKind::Clock, 2, false},
        {"word", "app", FirmwareKind::Word, 1, true},
        {"audio", "merged", FirmwareKind::Audio, 2, true},
        {"unknown", "app", FirmwareKind::Unknown, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.layout);
        const fs::path file = dir / (std::string(c.family) + "-" + c.layout + ".bin");
        // TAVRO_PYTHON and TAVRO_SOURCE_DIR must be string literals from the build; the second is
        // joined to its neighbours at compile time.
        const std::string command = std::string(TAVRO_PYTHON) +
                                    " " TAVRO_SOURCE_DIR "/tools/make_firmware.py --family " + c.family +
                                    " --layout " + c.layout + " --size 100000 -o " + file.string();
        // Stops at a failed script, with the command in the message, instead of reporting a
        // confusing read error from load.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto info = load(file);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->kind, c.kind);
        EXPECT_EQ(info->images.size(), c.images);
        EXPECT_EQ(info->has_partition_table, c.images == 2);
        EXPECT_EQ(info->wifi.has_value(), c.wifi);
        EXPECT_EQ(info->server.has_value(), c.wifi);
        EXPECT_EQ(info->size, fs::file_size(file));
        for (const auto& image : info->images) EXPECT_EQ(image.chip_id, 9);
    }
}

// Many files at once: the same results, in the order given, whatever the number of workers, with
// the per-thread buffer growing, shrinking and being reused between files of different sizes.
TEST(FirmwareLoader, LoadsManyFilesInOrderOnSeveralThreads) {
    test_support::TempFolder folder;
    std::vector<std::string> files;
    // Small and large sizes alternate so that a reused buffer must grow and shrink. Fourteen files
    // go through the seven sizes twice.
    const std::size_t sizes[] = {40u << 10, 3u << 20, 100u << 10, 17u << 20, 0, 64u << 10, 2u << 20};
    for (std::size_t i = 0; i < 14; ++i) {
        const std::string name = (folder / ("fw" + std::to_string(i) + ".bin")).string();
        files.push_back(name);
        // Skips files 4 and 9, whose load must then fail without shifting the results of the
        // others.
        if (i % 5 == 4) continue;  // never written: a failure in its place
        Bytes data = image_with_text({"TAVRO clock: " + std::to_string(i) + " keep this line"});
        // The maximum keeps the image whole when the listed size is smaller: file 11 gets size 0
        // from the table and stays at its natural length. Longer files are filled with 0xFF.
        data.resize(std::max(data.size(), sizes[i % std::size(sizes)]), 0xFF);
        test_support::write_file(name, data);
    }
    std::vector<std::string> expected;
    // Plain load calls, one after another, give the reference. Successes and failures both become
    // one string per file, so a single comparison covers content, order and count.
    for (const auto& file : files) {
        auto info = load(file);
        expected.push_back(info
                               ? file + " " + std::to_string(info->size) + " " + dump_json(to_json(fw_view(*info)))
                               : info.error());
    }
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
        std::vector<std::string> got;
        // The callback appends to `got` without a lock, so it relies on for_each_loaded making its
        // calls one at a time and in the order of `files`, whichever worker finishes first.
        for_each_loaded(
            files,
            [&](const std::string& file, Result<FirmwareInfo>& info) {
                got.push_back(info ? file + " " + std::to_string(info->size) + " " +
                                         dump_json(to_json(fw_view(*info)))
                                   : info.error());
            },
            workers);
        EXPECT_EQ(got, expected) << workers << " workers";
    }
}

}  // namespace
}  // namespace tavro
