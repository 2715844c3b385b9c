// The dump-model listing: the small reference model against a reviewed golden file, and the
// tool's handling of its argument.
#include "model/ModelDump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Runs the dump tool in process, with string streams in place of standard output and error, and
// checks its text and exit status. One test compares a whole listing with a stored file, the other
// looks for fragments over a table of arguments. The first needs ORVO_SOURCE_DIR in the
// environment to find the stored file and stops at once without it.
TEST(ModelDump, SmallReferenceModelMatchesTheGoldenFile)
{
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    ASSERT_NE(nullptr, source) << "ORVO_SOURCE_DIR names the source tree (set by the test runner)";
    const std::string path = std::string(source) + "/tests/Consoles/Vardex3/model/dump-model.golden";
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << "cannot read " << path;
    std::stringstream golden;
    golden << file.rdbuf();

    std::ostringstream out, err;
    ASSERT_EQ(0, RunDumpModelTool({"test-small"}, out, err)) << err.str();
    const std::string actual = out.str();
    if (actual != golden.str())
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // FAIL leaves the test. It lands in the current working directory.
        std::ofstream("dump-model.actual") << actual;
        std::istringstream a(actual), g(golden.str());
        std::string la, lg;
        int line = 1;
        // Counts matching pairs of lines from 1, so line ends up as the number of the first line
        // that differs or where one side runs out.
        while (std::getline(a, la) && std::getline(g, lg) && la == lg)
        {
            ++line;
        }
        FAIL() << "differs from " << path << " at line " << line << ":\n  golden: " << lg
               << "\n  actual: " << la << "\n(the whole output is in dump-model.actual)";
    }
}

TEST(ModelDump, ToolArguments)
{
    const struct
    {
        std::vector<std::string> args;
        int status;
        // An empty string is found at position 0 of any text, so an empty entry here or in errHas
        // checks nothing.
        const char* outHas;
        const char* errHas;
    } cases[] = {
        {{"test"}, 0, "model DevType 0: 32 inputs, 8 mix busses, 32 outputs", ""},
        {{"test"}, 0, "input 31 slot 83  id 011F0C03  ValuePreemptiveScaler", ""},
        {{"test"}, 0, "bus 7 slot 332  id 02071F0B", ""},
        {{"test-small"}, 0, "input 1 slot 3  id 01010005  ValuePreemptive", ""},
        {{}, 2, "", "usage: dump-model <DevType>"},
        {{"test", "test"}, 2, "", "usage: dump-model"},
        {{"10"}, 0, "model DevType 10: 28 inputs, 8 mix busses, 30 outputs", ""},
        {{"22"}, 0, "model DevType 22: 28 inputs, 8 mix busses, 30 outputs", ""},
        {{"20"}, 0, "model DevType 20: 16 inputs, 8 mix busses, 14 outputs", ""},
        {{"15"}, 2, "", "DevType 15 is not an effects-generation interface"},
        {{"17"}, 2, "", "DevType 17 is not an effects-generation interface"},
        {{"-1"}, 2, "", "\"-1\" is not a DevType"},
        {{"--help"}, 0, "usage: dump-model <DevType>", ""},
        {{"--all"}, 2, "", "dump-model: unknown option \"--all\""},
        {{"256"}, 2, "", "is not a DevType"},
        {{"1x"}, 2, "", "is not a DevType"},
        {{""}, 2, "", "is not a DevType"},
    };
    for (auto const& c : cases)
    {
        std::string joined;
        // Rebuilds the command line for the trace, as the rows have no names.
        for (auto const& a : c.args)
        {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        std::ostringstream out, err;
        EXPECT_EQ(c.status, RunDumpModelTool(c.args, out, err));
        EXPECT_NE(std::string::npos, out.str().find(c.outHas));
        EXPECT_NE(std::string::npos, err.str().find(c.errHas)) << err.str();
        // Failures must report on the error stream only, so that a caller who redirects the
        // listing never receives partial output.
        if (c.status != 0)
        {
            EXPECT_TRUE(out.str().empty());
        }
    }
}
