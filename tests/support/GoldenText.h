// Compares a text with a golden file; with the named environment variable set the file is
// rewritten from the text instead (after a deliberate change of what is drawn or laid out).
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace testsupport
{
inline void ExpectGoldenText(std::string const& text, std::string const& folder, std::string const& name,
                             char const* rewriteVariable)
{
    const std::string path = folder + "/" + name;
    if (std::getenv(rewriteVariable) != nullptr)
    {
        std::ofstream(path) << text;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << "missing golden file " << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(golden.str(), text) << "differs from " << name;
}
} // namespace testsupport
