// Firmware discovery: which files of the search folders are listed, how, and in what order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/firmware/discovery.hpp"
#include "core/firmware/firmware_texts.hpp"
#include "firmware_fixtures.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::Bytes;
using test_support::image_with_text;
using test_support::write_file;

// `temp` has to stay declared above `root`: members are initialised in declaration order, and
// `root` is taken from `temp`.
struct FirmwareDiscovery : ::testing::Test {
    test_support::TempFolder temp;
    const fs::path root = temp.path();

    // An existing folder is no error here, so a test may ask for the same name twice and get the
    // same path.
    fs::path folder(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }
};

// Built once and shared. One segment holds two lead bytes, the 22-character text and a NUL, so the
// file is 24 + 8 + 25 + 48 = 105 bytes.
const Bytes& clock_image() {
    static const Bytes image = image_with_text({"TAVRO clock: %02d:%02d"});
    return image;
}

// Keeps the order and the repeats of the list, so one comparison checks the count, the sorting and
// the duplicates.
std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) out.push_back(entry["name"]);
    return out;
}

TEST_F(FirmwareDiscovery, SortsByNameBytesAcrossFoldersAndKeepsDiscoveryOrderForTies) {
    const fs::path first = folder("first"), second = folder("second");
    write_file(first / "b.bin", clock_image());
    write_file(first / "A.bin", clock_image());
    write_file(second / "a.bin", clock_image());
    write_file(second / "b.bin", clock_image());
    const Json list = list_firmware_in({first, second});
    // Byte order puts 'A' (0x41) before 'a' (0x61) before 'b' (0x62). The entry from `second`
    // lands between two from `first`, so the sort runs over the merged list and not folder by
    // folder.
    EXPECT_EQ(names(list), (std::vector<std::string>{"A.bin", "a.bin", "b.bin", "b.bin"}));
    EXPECT_EQ(list[1]["path"], (second / "a.bin").string());
    // The names tie here, so the order of the folders passed in decides.
    EXPECT_EQ(list[2]["path"], (first / "b.bin").string());
    EXPECT_EQ(list[3]["path"], (second / "b.bin").string());
}

TEST_F(FirmwareDiscovery, ListsOnlyRegularFilesWithALowerCaseBinExtension) {
#ifdef _WIN32
    GTEST_SKIP() << "the cases need file names that differ in case alone";
#endif
    const fs::path dir = folder("fw");
    // The extension starts at the last dot: "fw.bin.bak" has ".bak" and "v1.2.bin" has ".bin". A
    // name such as ".bin", whose only dot leads, has no extension at all.
    for (const char* name : {"upper.bin", "UPPER.BIN", "fw.bin.bak", ".bin", "notes.txt", "x.Bin", "v1.2.bin"})
        write_file(dir / name, clock_image());
    fs::create_directory(dir / "x.bin");
    write_file(dir / "x.bin" / "inner.bin", clock_image());  // no recursion
    EXPECT_EQ(names(list_firmware_in({dir})), (std::vector<std::string>{"upper.bin", "v1.2.bin"}));
}

TEST_F(FirmwareDiscovery, EntriesOfLoadedAndRejectedFiles) {
    const fs::path dir = folder("fw");
    write_file(dir / "clock.bin", clock_image());
    // The first byte is that of an image, but ten bytes cannot hold the 24-byte header. The file
    // is still listed, as unknown.
    write_file(dir / "broken.bin", Bytes(10, 0xE9));
    write_file(dir / "plain.bin", image_with_text({"blink: led on"}));
    const Json list = list_firmware_in({dir});
    ASSERT_EQ(list.size(), 3u);
    // Comparing the whole dump also fails on an extra key, which checks of single fields would let
    // through.
    EXPECT_EQ(list[0].dump(), Json({{"name", "broken.bin"},
                                    {"path", (dir / "broken.bin").string()},
                                    {"size", 10},
                                    {"kind", "unknown"},
                                    {"kind_label", kUnloadableBinLabel}})
                                  .dump());
    EXPECT_EQ(list[1]["kind"], "clock");
    EXPECT_EQ(list[1]["kind_label"], kKindLabelClock);
    EXPECT_EQ(list[1]["size"], clock_image().size());
    EXPECT_EQ(list[2]["kind"], "unknown");
    EXPECT_EQ(list[2]["kind_label"], kKindLabelUnknown);
}

TEST_F(FirmwareDiscovery, DeduplicatesByLowerCasedPathBeforeLoading) {
    // `upper` is passed before `lower`, and the first path found under a lower-cased key wins, so
    // the entry from "Case" stays even where the two folders are distinct.
    const fs::path dir = folder("fw"), upper = folder("Case"), lower = folder("case");
    write_file(dir / "one.bin", clock_image());
    write_file(upper / "z.bin", clock_image());
    write_file(lower / "z.bin", Bytes(10, 0));
    // The same folder twice (not as neighbours), and two folder names that differ only in case.
    const Json list = list_firmware_in({dir, upper, dir, lower});
    ASSERT_EQ(names(list), (std::vector<std::string>{"one.bin", "z.bin"}));
    EXPECT_EQ(list[1]["path"], (upper / "z.bin").string());
}

TEST_F(FirmwareDiscovery, FollowsLinksAndSkipsWhatCannotBeRead) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
    const fs::path store = folder("store"), dir = folder("fw");
    write_file(store / "real.bin", clock_image());
    fs::create_symlink(store / "real.bin", dir / "link.bin");
    // The target is never created, so the link leads to no regular file and gets no entry.
    fs::create_symlink(store / "gone.bin", dir / "dangling.bin");
    fs::create_directory_symlink(store, dir / "folder.bin");
    // Reached through a second folder path: listed again, as the lower-cased paths differ.
    fs::create_directory_symlink(store, root / "alias");
    // The missing folder comes first to show that it adds nothing and does not stop the search of
    // the rest.
    const Json list = list_firmware_in({root / "missing", dir, store, root / "alias"});
    ASSERT_EQ(names(list), (std::vector<std::string>{"link.bin", "real.bin", "real.bin"}));
    // The path is that of the link itself, while kind and size come from the file it points to.
    EXPECT_EQ(list[0]["path"], (dir / "link.bin").string());
    EXPECT_EQ(list[0]["kind"], "clock");
    EXPECT_EQ(list[0]["size"], clock_image().size());
    EXPECT_EQ(list[2]["path"], (root / "alias" / "real.bin").string());
}

TEST_F(FirmwareDiscovery, SearchFoldersMergeOnlyEqualNeighbours) {
    // The expected lists need the current folder because `firmware_search_folders` adds it by
    // itself, as the last entry.
    const fs::path cwd = fs::current_path();
    const fs::path other = folder("other");
    auto folders_of = [](std::optional<fs::path> exe, fs::path fixed) {
        Folders folders;
        folders.executable_folder = std::move(exe);
        folders.fixed_folder = std::move(fixed);
        return firmware_search_folders(folders);
    };
    using Paths = std::vector<fs::path>;
    EXPECT_EQ(folders_of(other, root / "fixed"), (Paths{other, root / "fixed", cwd}));
    EXPECT_EQ(folders_of(std::nullopt, root / "fixed"), (Paths{root / "fixed", cwd}));
    EXPECT_EQ(folders_of(other, other), (Paths{other, cwd}));
    // All three candidates are equal and adjacent, so they shrink to one.
    EXPECT_EQ(folders_of(cwd, cwd), (Paths{cwd}));
    // `other` stands between the two equal entries, so both stay; dropping the repeated files is
    // left to `list_firmware_in`.
    EXPECT_EQ(folders_of(cwd, other), (Paths{cwd, other, cwd}));
}

TEST_F(FirmwareDiscovery, StartedFromItsOwnFolderListsEachFileOnce) {
    const fs::path dir = folder("program");
    write_file(dir / "clock.bin", clock_image());
    write_file(dir / "notes.txt", Bytes(40, 'x'));
    Folders folders;
    folders.executable_folder = dir;
    // Sits between the executable folder and the current folder, so merging neighbours cannot
    // remove the repeat and the check on file paths has to.
    folders.fixed_folder = root / "no-such-fixed-folder";
    const fs::path before = fs::current_path();
    // Must come before the call below, which reads the current folder.
    fs::current_path(dir);
    const Json list = list_firmware_in(firmware_search_folders(folders));
    // The current folder belongs to the whole process, so it is restored before the ASSERT, which
    // would leave the test early on failure.
    fs::current_path(before);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["kind"], "clock");
}

}  // namespace
}  // namespace tavro
