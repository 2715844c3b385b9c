// Every program ends as a user expects from a shell: --help prints its usage on standard output and
// ends with 0; an option it does not know, or one given without its value, is named on standard
// error and ends non-zero; a program that needs the driver host and finds none says so and ends
// non-zero.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/ScratchDir.h"
#include "support/TestPaths.h"

namespace
{
// Starts each built program as a child process and checks its exit status and what it wrote on its
// two outputs. One table drives the help, unknown-option and missing-value tests, so a program
// added there is held to all three, the last only if it names an option that takes a value. The
// test without a driver host has its own cases, because it needs full command lines and a socket
// path from the fixture.
struct Program
{
    const char* name;
    const char* path;
    const char* valued; // an option that takes a value (null: none)
};

// The paths are macros that the build defines; each test passes them through BuildPath before
// running the program.
const Program kPrograms[] = {
    {"Vardex FX", VARDEX_FX, "--run-for"},
    {"Tavisk", TAVISK, "--socket"},
    {"Brannock", BRANNOCK, nullptr},
    {"Tessaly", TESSALY, "--system-version"},
    {"Pimbrel", PIMBREL, "--session-interval"},
    {"Corwist", CORWIST, nullptr},
    {"orvo-driverhost", DRIVER_HOST, "--socket"},
    {"orvo-sounddevices", SOUND_DEVICES, "--socket"},
    {"tessaly-probe", TESSALY_PROBE, "--socket"},
    {"fx-layout", FX_LAYOUT, nullptr},
    {"dump-model", DUMP_MODEL, nullptr},
    {"analysis_probe", ANALYSIS_PROBE, "--rate"},
    {"osc-session", OSC_SESSION, nullptr},
    {"tuner_cli", TUNER_CLI, "--reference"},
    {"eq_coeffs", EQ_COEFFS, "--freq"},
    {"scope_demo", SCOPE_DEMO, "--out"},
    {"orvo-cmio-capture", CMIO_CAPTURE, "--format"},
};

// Either capitalisation is accepted, as the programs need not share one usage text.
bool HasUsage(const std::string& text)
{
    return text.find("usage:") != std::string::npos || text.find("Usage:") != std::string::npos;
}

class ProgramExits : public testing::Test
{
protected:
    // googletest builds a new fixture for each test, so each gets its own ScratchDir object; every
    // program run is handed its path.
    testsupport::ScratchDir fDir{"program-exits"};
    // Where no driver host listens.
    std::string NoHost() const { return fDir.Path() + "/no-host.sock"; }
};

TEST_F(ProgramExits, HelpPrintsTheUsageAndEndsWithZero)
{
    for (const Program& p : kPrograms)
    {
        SCOPED_TRACE(p.name);
        const testsupport::ProgramOutcome r =
            testsupport::RunProgram(testsupport::BuildPath(p.path), p.name, {"--help"}, fDir.Path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(HasUsage(r.out)) << "out:\n" << r.out << "err:\n" << r.err;
    }
}

TEST_F(ProgramExits, AnUnknownOptionIsNamedAndEndsNonZero)
{
    for (const Program& p : kPrograms)
    {
        SCOPED_TRACE(p.name);
        const testsupport::ProgramOutcome r = testsupport::RunProgram(testsupport::BuildPath(p.path), p.name,
                                                                      {"--no-such-option"}, fDir.Path());
        // Any positive status will do here, unlike the missing host test, which asks for exactly
        // 1.
        EXPECT_GT(r.status, 0) << "out:\n" << r.out << "err:\n" << r.err;
        EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << "err:\n" << r.err;
        EXPECT_NE(r.err.find("unknown"), std::string::npos) << "err:\n" << r.err;
    }
}

TEST_F(ProgramExits, AnOptionWithoutItsValueSaysSoAndEndsNonZero)
{
    for (const Program& p : kPrograms)
    {
        // Programs without such an option are skipped; building a string from the null pointer
        // further down would be undefined.
        if (!p.valued)
            continue;
        SCOPED_TRACE(p.name);
        // The option is the last argument, so nothing follows that could be taken as its value.
        const testsupport::ProgramOutcome r =
            testsupport::RunProgram(testsupport::BuildPath(p.path), p.name, {p.valued}, fDir.Path());
        EXPECT_GT(r.status, 0) << "out:\n" << r.out << "err:\n" << r.err;
        // For eq_coeffs this looks for "--freq needs". The std::string is required because two
        // character pointers cannot be added.
        EXPECT_NE(r.err.find(std::string(p.valued) + " needs"), std::string::npos) << "err:\n" << r.err;
        // Tells a known option lacking its value from one the program does not recognise, which
        // would also end non-zero.
        EXPECT_EQ(r.err.find("unknown"), std::string::npos) << "err:\n" << r.err;
    }
}

TEST_F(ProgramExits, WithoutADriverHostTheToolsSaySoAndEndNonZero)
{
    struct Case
    {
        const char* name;
        const char* path;
        std::vector<std::string> args;
    };
    // Every case names the socket outright, so a driver host already running on the machine is not
    // the one asked. The first gives tessaly-probe no command at all, the second gives it watch.
    const Case cases[] = {
        {"tessaly-probe", TESSALY_PROBE, {"--socket", NoHost()}},
        {"tessaly-probe", TESSALY_PROBE, {"--socket", NoHost(), "watch"}},
        {"orvo-sounddevices", SOUND_DEVICES, {"--socket", NoHost(), "list"}},
        {"orvo-cmio-capture", CMIO_CAPTURE, {"--socket", NoHost(), "list"}},
    };
    for (const Case& c : cases)
    {
        // The last argument tells the two tessaly-probe cases apart: the socket path in the first,
        // watch in the second. A case with no arguments would break back().
        SCOPED_TRACE(std::string(c.name) + " " + c.args.back());
        const testsupport::ProgramOutcome r =
            testsupport::RunProgram(testsupport::BuildPath(c.path), c.name, c.args, fDir.Path());
        EXPECT_EQ(r.status, 1) << "out:\n" << r.out << "err:\n" << r.err;
        EXPECT_NE(r.err.find("no driver host answers"), std::string::npos) << "err:\n" << r.err;
    }
}
} // namespace
