// The osc-session tool: reviewed sessions against their golden output, and its arguments.
#include "osc/OSCSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
// Without ORVO_SOURCE_DIR the path starts at ".", so it resolves against the working directory.
// The golden test asserts the variable first and so does not reach that fallback.
std::string SessionsDir()
{
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/Consoles/Vardex3/osc/sessions/";
}
} // namespace

// Each name pairs a script with a golden file. The script's path is the tool's only argument, and
// both the exit status and the whole output text are checked.
TEST(OSCSessionTool, ReviewedSessionsMatchTheirGoldenOutput)
{
    ASSERT_NE(nullptr, std::getenv("ORVO_SOURCE_DIR"))
        << "ORVO_SOURCE_DIR names the source tree (set by the test runner)";
    for (const char* name : {"strips", "radio", "faults"})
    {
        const std::string script = SessionsDir() + name + ".osc";
        const std::string goldenPath = SessionsDir() + name + ".golden";
        std::ifstream file(goldenPath);
        ASSERT_TRUE(file.good()) << "cannot read " << goldenPath;
        std::stringstream golden;
        golden << file.rdbuf();

        // Stays empty, because the script comes from the path in the arguments and not from this
        // stream.
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(0, RunOSCSessionTool({script}, in, out, err)) << name << ": " << err.str();
        if (out.str() != golden.str())
        {
            // Written to the working directory, so a failed run leaves the full output there for
            // comparison with the golden file.
            const std::string actual = std::string(name) + ".actual";
            std::ofstream(actual) << out.str();
            std::istringstream a(out.str()), g(golden.str());
            std::string la, lg;
            int line = 1;
            while (std::getline(a, la) && std::getline(g, lg) && la == lg)
                ++line;
            ADD_FAILURE() << "differs from " << goldenPath << " at line " << line << ":\n  golden: " << lg
                          << "\n  actual: " << la << "\n(the whole output is in " << actual << ")";
        }
    }
}

TEST(OSCSessionTool, ArgumentsAndRefusedLines)
{
    // Status 0 means the session ran, 1 that a line was refused, and 2 that the arguments or the
    // script file were no good. An empty outHas or errHas is found at position 0 of any text, so
    // it checks nothing.
    const struct
    {
        std::vector<std::string> args;
        const char* script;
        int status;
        const char* outHas;
        const char* errHas;
    } cases[] = {
        {{"--help"}, "", 0, "usage: osc-session", ""},
        {{"-x"}, "", 2, "", "usage: osc-session"},
        {{"a", "b"}, "", 2, "", "usage: osc-session"},
        {{"/nonexistent/script.osc"}, "", 2, "", "cannot read the script /nonexistent/script.osc"},
        {{}, "client a 10.0.0.1\nsend /x\n", 0, "> send /x", ""},
        {{"-"}, "# only a comment\n\n", 0, "", ""},
        {{}, "frobnicate\n", 1, "", "unknown command: frobnicate\nosc-session: line 1 refused: frobnicate"},
        {{}, "client a 10.0.0.1\nmodel 4 4 4\n", 1, "", "\"model\" comes before every other command"},
        {{}, "model 40 4 4\n", 1, "", "1 to 32 inputs"},
        {{}, "client a 300.0.0.1\n", 1, "", "not an IPv4 address"},
        {{}, "client a 10.0.0.1\nclient b 10.0.0.1:5\n", 1, "", "a client there already"},
        {{}, "show 0x1 0x1\n", 1, "", "no page yet"},
        {{}, "client a 10.0.0.1\npage /p\nshow 0x1\n", 1, "", "show ID WORD"},
        {{}, "client a 10.0.0.1\nsend /x f one\n", 1, "", "an argument is"},
        {{}, "set 0x09000000 1\n", 1, "", "the model has no parameter 0x09000000"},
        {{}, "pair in 3\n", 1, "", "an even channel"},
        {{}, "client a 10.0.0.1\npage /p\nwidget gauge /g\n", 1, "", "unknown widget"},
    };
    for (auto const& c : cases)
    {
        // Every row gets its script text on the input stream; for the rows that end with status 2
        // it is empty.
        std::istringstream in(c.script);
        std::ostringstream out, err;
        EXPECT_EQ(c.status, RunOSCSessionTool(c.args, in, out, err)) << c.script << err.str();
        EXPECT_NE(std::string::npos, out.str().find(c.outHas)) << c.script << "\n" << out.str();
        EXPECT_NE(std::string::npos, err.str().find(c.errHas)) << c.script << "\n" << err.str();
    }
}
