// Where a test finds the files of its checkout: the folder the runner names, else the one found from
// the program's own place; a clear error naming the variable when neither gives one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/ScratchDir.h"
#include "support/TestPaths.h"

namespace
{
namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// The folder Folder() gives, or the message of its error.
struct Outcome
{
    std::optional<std::string> folder;
    std::string error;
};

Outcome Find(const char* variable, const char* value, const fs::path& program)
{
    try
    {
        return {testsupport::paths::Folder(variable, value, program), {}};
    }
    catch (const std::runtime_error& e)
    {
        return {std::nullopt, e.what()};
    }
}

TEST(TestPaths, TheRunnersFolderElseTheOneAboveTheProgramElseAnErrorNamingTheVariable)
{
    testsupport::ScratchDir dir("test-paths");
    const fs::path root = dir.Path();
    // A build tree whose cache names its source folder, a program two folders down in it; a build
    // tree whose cache names none; and a program with no build tree above it.
    Write(root / "build/CMakeCache.txt",
          "# comment\nCMAKE_HOME_DIRECTORY:INTERNAL=/somewhere/src\nOTHER:STRING=x\n");
    Write(root / "build/tests/sub/prog", "");
    Write(root / "bare/CMakeCache.txt", "OTHER:STRING=x\n");
    Write(root / "bare/prog", "");
    Write(root / "loose/prog", "");
    const std::string build = (root / "build").string();

    struct Case
    {
        const char* name;
        const char* variable;
        const char* value;
        fs::path program;
        std::optional<std::string> folder; // none: an error
        std::string errorNames;            // what the error must name
    };
    const Case cases[] = {
        {"the runner's build folder wins", "ORVO_BINARY_DIR", "/given/build", root / "build/tests/sub/prog",
         "/given/build", ""},
        {"the runner's source folder wins", "ORVO_SOURCE_DIR", "/given/src", root / "build/tests/sub/prog",
         "/given/src", ""},
        {"the build folder above the program", "ORVO_BINARY_DIR", nullptr, root / "build/tests/sub/prog",
         build, ""},
        {"an empty variable counts as unset", "ORVO_BINARY_DIR", "", root / "build/tests/sub/prog", build,
         ""},
        {"the source folder the build's cache names", "ORVO_SOURCE_DIR", nullptr,
         root / "build/tests/sub/prog", "/somewhere/src", ""},
        {"a program beside the cache", "ORVO_BINARY_DIR", nullptr, root / "bare/prog",
         (root / "bare").string(), ""},
        {"a cache that names no source folder", "ORVO_SOURCE_DIR", nullptr, root / "bare/prog", std::nullopt,
         "ORVO_SOURCE_DIR"},
        {"no build tree above the program (build)", "ORVO_BINARY_DIR", nullptr, root / "loose/prog",
         std::nullopt, "ORVO_BINARY_DIR"},
        {"no build tree above the program (source)", "ORVO_SOURCE_DIR", nullptr, root / "loose/prog",
         std::nullopt, "ORVO_SOURCE_DIR"},
        {"no program known", "ORVO_BINARY_DIR", nullptr, fs::path(), std::nullopt, "ORVO_BINARY_DIR"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome got = Find(c.variable, c.value, c.program);
        EXPECT_EQ(got.folder, c.folder) << got.error;
        if (!c.folder)
            EXPECT_NE(got.error.find(c.errorNames), std::string::npos) << got.error;
    }
}

// This program, run by the test runner or by hand, finds the folders of its own checkout: the ones
// found from its place are those the runner names, and the paths it was built with lead to files.
TEST(TestPaths, ThisProgramFindsItsOwnCheckout)
{
    const fs::path self = testsupport::paths::ThisProgram();
    ASSERT_FALSE(self.empty());
    const std::string build = testsupport::paths::Folder("ORVO_BINARY_DIR", nullptr, self);
    const std::string source = testsupport::paths::Folder("ORVO_SOURCE_DIR", nullptr, self);
    EXPECT_TRUE(fs::equivalent(testsupport::BuildPath(), build))
        << testsupport::BuildPath() << " / " << build;
    EXPECT_TRUE(fs::equivalent(testsupport::SourcePath(), source))
        << testsupport::SourcePath() << " / " << source;
    EXPECT_TRUE(fs::equivalent(testsupport::BuildPath(TEST_PATHS_PROGRAM), self)) << TEST_PATHS_PROGRAM;
    EXPECT_TRUE(fs::is_regular_file(testsupport::SourcePath(TEST_PATHS_HEADER))) << TEST_PATHS_HEADER;
    EXPECT_EQ(testsupport::SourcePath("tests/support"), source + "/tests/support");
}

} // namespace
