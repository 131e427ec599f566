// Which interpreter runs esptool: the first of the platform's names found on PATH (on Windows
// "python", then "python3", each with ".exe").
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>

#include "core/common/path_text.hpp"
#include "core/flash/esptool.hpp"
#include "core/platform/folders.hpp"
#include "temp_folder.hpp"

namespace tavro {
namespace {

#ifdef _WIN32
constexpr const char* kProgramSuffix = ".exe";
constexpr char kPathSeparator = ';';
void set_path(const std::string& value) { _putenv_s("PATH", value.c_str()); }
#else
constexpr const char* kProgramSuffix = "";
constexpr char kPathSeparator = ':';
void set_path(const std::string& value) { setenv("PATH", value.c_str(), 1); }
#endif

class PythonProgram : public ::testing::Test {
protected:
    void TearDown() override { set_path(saved_); }

    // A folder holding a runnable program under each of these names (the process tests' child).
    fs::path folder_with(const test_support::TempFolder& folder, std::span<const char* const> names) {
        const fs::path stub =
            detect_folders().program_folder() / (std::string("tavro-child-stub") + kProgramSuffix);
        for (const char* name : names) fs::copy_file(stub, folder / (std::string(name) + kProgramSuffix));
        return folder.path();
    }

    const std::string saved_ = std::getenv("PATH") ? std::getenv("PATH") : "";
};

TEST_F(PythonProgram, TheFirstNameFoundOnPathWins) {
    for (const char* name : kPythonPrograms) {
        test_support::TempFolder empty, holding;
        set_path(path_text(empty.path()) + kPathSeparator +
                 path_text(folder_with(holding, std::span<const char* const>(&name, 1))));
        EXPECT_EQ(python_program(), name);
    }
    test_support::TempFolder all;
    folder_with(all, kPythonPrograms);
    set_path(path_text(all.path()));
    EXPECT_EQ(python_program(), kPythonPrograms.front());
}

TEST_F(PythonProgram, NoneOnPathNamesTheFirst) {
    test_support::TempFolder empty;
    set_path(path_text(empty.path()));
    EXPECT_EQ(python_program(), kPythonPrograms.front());
}

}  // namespace
}  // namespace tavro
