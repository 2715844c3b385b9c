// A folder of the test's own under /tmp, removed with everything in it at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport
{

class ScratchDir
{
public:
    // prefix names the folder ("/tmp/<prefix>.XXXXXX").
    explicit ScratchDir(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + ".XXXXXX";
        if (mkdtemp(pattern.data()))
            fPath = pattern;
        else
            ADD_FAILURE() << "no scratch folder " << pattern;
    }
    ~ScratchDir()
    {
        std::error_code e;
        if (!fPath.empty())
            std::filesystem::remove_all(fPath, e);
        if (e)
            ADD_FAILURE() << "could not remove " << fPath << ": " << e.message();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

} // namespace testsupport
