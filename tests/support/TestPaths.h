// Where a test finds the files of this checkout: the source folder and the build folder, taken at
// run time so that no compiled test holds an absolute path (the objects are then the same in every
// clone, and the shared compiler cache serves them).
//
// The test runner sets ORVO_SOURCE_DIR and ORVO_BINARY_DIR for every test process (cmake/Orvo.cmake).
// A test program started by hand finds its build folder as the nearest folder above the program that
// holds CMakeCache.txt, and the source folder as that cache names it. Paths a test program is given
// at build time (orvo_test_locations) are relative to one of the two folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport
{
namespace paths
{

// The nearest folder at or above `start` that holds CMakeCache.txt; empty when there is none.
inline std::filesystem::path BuildFolderAbove(std::filesystem::path start)
{
    std::error_code e;
    for (std::filesystem::path dir = start; !dir.empty(); dir = dir.parent_path())
    {
        if (std::filesystem::is_regular_file(dir / "CMakeCache.txt", e))
            return dir;
        if (dir == dir.root_path())
            break;
    }
    return {};
}

// The source folder that the build folder's CMakeCache.txt names; empty when it names none.
inline std::string SourceFolderOfBuild(const std::filesystem::path& build)
{
    std::ifstream in(build / "CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0)
            return line.substr(key.size());
    return {};
}

// The folder that `variable` (ORVO_BINARY_DIR or ORVO_SOURCE_DIR) names, else the one found from
// `program` (this program's own file); throws, naming the variable, when neither gives one.
inline std::string Folder(const char* variable, const char* value, const std::filesystem::path& program)
{
    if (value && *value)
        return value;
    const bool source = std::string_view(variable) == "ORVO_SOURCE_DIR";
    const std::filesystem::path build = BuildFolderAbove(program.parent_path());
    std::string found = build.empty() ? std::string() : source ? SourceFolderOfBuild(build) : build.string();
    if (found.empty())
        throw std::runtime_error(
            std::string(variable) + " is not set, and no CMakeCache.txt" +
            (source && !build.empty() ? " naming the source folder is in " + build.string()
                                      : " is in a folder above " + program.string()) +
            ": set " + variable + " to the " + (source ? "source" : "build") + " folder (ctest sets it)");
    return found;
}

inline std::filesystem::path ThisProgram()
{
    std::error_code e;
    return std::filesystem::read_symlink("/proc/self/exe", e);
}

inline std::string Join(const std::string& folder, std::string_view relative)
{
    return relative.empty() ? folder : folder + "/" + std::string(relative);
}

} // namespace paths

// The build folder (ORVO_BINARY_DIR), and `relative` below it.
inline std::string BuildPath(std::string_view relative = {})
{
    static const std::string folder =
        paths::Folder("ORVO_BINARY_DIR", std::getenv("ORVO_BINARY_DIR"), paths::ThisProgram());
    return paths::Join(folder, relative);
}

// The source folder (ORVO_SOURCE_DIR), and `relative` below it.
inline std::string SourcePath(std::string_view relative = {})
{
    static const std::string folder =
        paths::Folder("ORVO_SOURCE_DIR", std::getenv("ORVO_SOURCE_DIR"), paths::ThisProgram());
    return paths::Join(folder, relative);
}

} // namespace testsupport
