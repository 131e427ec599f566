// Where settings and the download cache go: beside a writable executable, else in the user's
// XDG folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/folders.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

using test_support::TempFolder;

TEST(DataFolders, AWritableProgramFolderKeepsBoth) {
    TempFolder program, home;
    UserEnvironment environment{home.path().string(), "", ""};
    DataFolders folders = choose_data_folders(program.path(), true, environment);
    EXPECT_EQ(folders.settings, program.path());
    EXPECT_EQ(folders.cache, program.path());
    EXPECT_TRUE(fs::is_empty(home.path())) << "nothing is created in the home folder";
}

TEST(DataFolders, AnUnwritableProgramFolderMovesToTheUserFolders) {
    struct Case {
        const char* name;
        std::string config_home;  // relative to the temporary root, "" unset, "~rel" a relative value
        std::string cache_home;
        std::string settings;  // expected, relative to the temporary root
        std::string cache;
    };
    const std::vector<Case> cases = {
        {"unset", "", "", "home/.config/tavro-sim", "home/.cache/tavro-sim"},
        {"set", "cfg", "cch", "cfg/tavro-sim", "cch/tavro-sim"},
        {"only config set", "cfg", "", "cfg/tavro-sim", "home/.cache/tavro-sim"},
        {"relative values are ignored", "~cfg", "~cch", "home/.config/tavro-sim", "home/.cache/tavro-sim"},
    };
    for (const Case& c : cases) {
        TempFolder root;
        auto value = [&](const std::string& text) -> std::string {
            if (text.empty()) return "";
            if (text[0] == '~') return text.substr(1);
            return (root.path() / text).string();
        };
        fs::create_directory(root / "home");
        UserEnvironment environment{(root / "home").string(), value(c.config_home), value(c.cache_home)};
        DataFolders folders = choose_data_folders("/usr/bin", false, environment);
        EXPECT_EQ(folders.settings, root / c.settings) << c.name;
        EXPECT_EQ(folders.cache, root / c.cache) << c.name;
        EXPECT_TRUE(fs::is_directory(folders.settings)) << c.name << ": the folders are created";
        EXPECT_TRUE(fs::is_directory(folders.cache)) << c.name;
        EXPECT_EQ(fs::status(folders.settings.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all)
            << c.name << ": a base folder made here is private";
    }
}

TEST(DataFolders, WritableMeansThisProcessMayCreateFilesThere) {
    TempFolder folder;
    EXPECT_TRUE(folder_is_writable(folder.path()));
    EXPECT_FALSE(folder_is_writable(folder / "missing"));
    test_support::write_file(folder / "file", "x");
    EXPECT_FALSE(folder_is_writable(folder / "file"));
    if (::geteuid() != 0) {
        fs::create_directory(folder / "read-only");
        fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(folder_is_writable(folder / "read-only"));
        fs::permissions(folder / "read-only", fs::perms::owner_all);
    }
}

// Sets an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(DataFolders, DetectedFromTheEnvironment) {
    TempFolder root;
    ScopedVariable config("XDG_CONFIG_HOME", (root / "cfg").string());
    ScopedVariable cache("XDG_CACHE_HOME", (root / "cch").string());
    DataFolders unwritable = data_folders(root / "no-such-program-folder");
    EXPECT_EQ(unwritable.settings, root / "cfg" / "tavro-sim");
    EXPECT_EQ(unwritable.cache, root / "cch" / "tavro-sim");
    DataFolders writable = data_folders(root.path());
    EXPECT_EQ(writable.settings, root.path());
    EXPECT_EQ(writable.cache, root.path());
}

}  // namespace
}  // namespace tavro
