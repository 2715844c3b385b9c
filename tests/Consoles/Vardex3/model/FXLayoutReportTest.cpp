// The fx-layout report: every model, standard rate and bank setting against a reviewed golden
// file, and the tool's handling of its arguments.
#include "model/FXLayoutReport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// One test compares the complete report text with a stored file; the other feeds argument lists to
// the command-line entry point and checks its status and both output streams. The comparison is
// exact, so a changed space fails it too, and the test then writes what it got to the working
// directory for diffing. The source tree is found through an environment variable.
TEST(FXLayoutReport, AllModelsRatesAndBanksMatchTheGoldenFile)
{
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    // ASSERT leaves the test at once, which matters because building a std::string from a null
    // pointer is undefined.
    ASSERT_NE(nullptr, source) << "ORVO_SOURCE_DIR names the source tree (set by the test runner)";
    const std::string path = std::string(source) + "/tests/Consoles/Vardex3/model/fx-layout.golden";
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << "cannot read " << path;
    std::stringstream golden;
    golden << file.rdbuf();

    const std::string actual = DescribeAllFXLayouts();
    if (actual != golden.str())
    {
        std::ofstream("fx-layout.actual") << actual;
        // Name the first differing line to make the review quick.
        std::istringstream a(actual), g(golden.str());
        std::string la, lg;
        int line = 1;
        while (std::getline(a, la) && std::getline(g, lg) && la == lg)
        {
            ++line;
        }
        FAIL() << "differs from " << path << " at line " << line << ":\n  golden: " << lg
               << "\n  actual: " << la << "\n(the whole output is in fx-layout.actual)";
    }
}

TEST(FXLayoutReport, ToolArguments)
{
    // Arguments are model, rate and two bank modes. The first row's frame is 696 meter bytes + 8 +
    // 768 pad = 1472. Twenty nines exceed 64 bits, so that row covers overflow.
    const struct
    {
        std::vector<std::string> args;
        int status;
        const char* outHas;
        const char* errHas;
    } cases[] = {
        {{"karvomk3", "44100", "0", "0"}, 0, "meter bytes 696, pad 768, frame 1472", ""},
        {{"10", "88200", "1", "2"}, 0, "output map 0 1 2 3 4 5 - 6 - - - 7 8 - -  (9 pairs", ""},
        {{"22", "48000", "0", "0"}, 0, "Karvo mk3 Hybrid, Vizodi", ""},
        {{"Sorvik", "32000", "2", "2"}, 0, "meters      none at this rate", ""},
        {{}, 2, "", "usage: fx-layout"},
        {{"Sorvik", "44100", "0"}, 2, "", "usage: fx-layout"},
        {{"Karvo", "44100", "0", "0"}, 2, "", "unknown model \"Karvo\""},
        {{"17", "44100", "0", "0"}, 2, "", "unknown model"},
        {{"Sorvik", "44.1k", "0", "0"}, 2, "", "not a whole number of Hz"},
        {{"Sorvik", "-44100", "0", "0"}, 2, "", "not a whole number of Hz"},
        {{"Sorvik", "99999999999999999999", "0", "0"}, 2, "", "not a whole number of Hz"},
        {{"Sorvik", "44100", "3", "0"}, 2, "", "bank modes are 0"},
        {{"Sorvik", "44100", "0", "-1"}, 2, "", "bank modes are 0"},
        {{"--help"}, 0, "usage: fx-layout", ""},
        {{"Sorvik", "44100", "0", "0", "--help"}, 0, "usage: fx-layout", ""},
        {{"Sorvik", "--rate", "0", "0"}, 2, "", "fx-layout: unknown option \"--rate\""},
    };
    for (auto const& c : cases)
    {
        std::string joined;
        for (auto const& a : c.args)
        {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        // New streams for each case keep one run's text from satisfying the next.
        std::ostringstream out, err;
        EXPECT_EQ(c.status, RunFXLayoutTool(c.args, out, err));
        EXPECT_NE(std::string::npos, out.str().find(c.outHas)) << out.str();
        EXPECT_NE(std::string::npos, err.str().find(c.errHas)) << err.str();
        // A refused call must print nothing to the normal output, not even a partial report.
        if (c.status != 0)
        {
            EXPECT_TRUE(out.str().empty());
        }
    }
}
