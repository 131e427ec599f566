// Where settings and the download cache go: beside the executable when that folder is the
// user's alone, else in the user's XDG folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST(DataFolders, APrivateProgramFolderKeepsBoth) {
    TempFolder program, home;
    UserEnvironment environment{home.path().string(), "", ""};
    DataFolders folders = choose_data_folders(program.path(), true, environment);
    EXPECT_EQ(folders.settings, program.path());
    EXPECT_EQ(folders.cache, program.path());
    EXPECT_TRUE(fs::is_empty(home.path())) << "nothing is created in the home folder";
}

TEST(DataFolders, AnyOtherProgramFolderMovesToTheUserFolders) {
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
        for (const fs::path& made : {folders.settings, folders.cache, folders.settings.parent_path()})
            EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all)
                << c.name << ": " << made << " made here is private";
    }
}

// folder_is_private for each folder, asked by the user `uid`: directly when that is us, else (we
// are root) in a child process that became that user.
std::vector<bool> private_as(uid_t uid, const std::vector<fs::path>& folders) {
    if (::geteuid() == uid) {
        std::vector<bool> out;
        for (const auto& folder : folders) out.push_back(folder_is_private(folder));
        return out;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(255);
        int bits = 0;
        for (std::size_t i = 0; i < folders.size(); ++i) bits |= folder_is_private(folders[i]) ? 1 << i : 0;
        ::_exit(bits);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::vector<bool> out;
    for (std::size_t i = 0; i < folders.size(); ++i) out.push_back((WEXITSTATUS(status) >> i) & 1);
    return out;
}

// Only a folder that the user owns and no one else may write keeps the program's data: a folder
// others can write could hold a planted key, state or settings file.
TEST(DataFolders, PrivateMeansOwnedByTheUserAndWritableByNoOneElse) {
    TempFolder root;
    const bool as_root = ::geteuid() == 0;
    const uid_t user = as_root ? 65534 : ::geteuid();  // as root, ask as "nobody"
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    struct Case {
        const char* name;
        mode_t mode;
        bool owned;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"private", 0700, true, true},
        {"readable by others", 0755, true, true},
        {"group-writable", 0770, true, false},
        {"world-writable", 0707, true, false},
        {"sticky and world-writable", 01777, true, false},
        {"not writable by its owner", 0500, true, false},
        {"another owner's", 0777, false, false},
    };
    std::vector<fs::path> folders;
    for (const Case& c : cases) {
        const fs::path folder = root / c.name;
        fs::create_directory(folder);
        ::chmod(folder.c_str(), c.mode);
        if (as_root && c.owned) {
            ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
        }
        folders.push_back(folder);
    }
    if (!as_root) folders.back() = "/";  // a folder of another owner we can name without root
    test_support::write_file(root / "file", "x");
    folders.push_back(root / "file");
    folders.push_back(root / "missing");
    const auto got = private_as(user, folders);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].name;
    EXPECT_FALSE(got[cases.size()]) << "a file";
    EXPECT_FALSE(got[cases.size() + 1]) << "a missing folder";
    // Root keeps nothing beside the program, even in a folder of its own: it would be /usr/bin.
    if (as_root) {
        fs::create_directory(root / "root's");
        fs::permissions(root / "root's", fs::perms::owner_all);
        EXPECT_FALSE(folder_is_private(root / "root's"));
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
    fs::permissions(root.path(), fs::perms::owner_all);
    DataFolders own = data_folders(root.path());
    // Root is never given the program's folder (see above).
    const fs::path expected = ::geteuid() == 0 ? root / "cfg" / "tavro-sim" : root.path();
    EXPECT_EQ(own.settings, expected);
}

}  // namespace
}  // namespace tavro
