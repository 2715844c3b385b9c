/*
 * Runs the built Corwist program as a child process and checks its exit code, both output streams
 * and the desktop entries it leaves behind. The fixture points XDG_CONFIG_DIRS into a scratch
 * folder, so the login items are written and looked up there. Between runs of one test the only
 * state is that folder, which makes the order of the runs part of each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/BoundedWait.h"
#include "support/ScratchDir.h"
#include "support/TestPaths.h"

namespace
{

struct Outcome
{
    int status;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string Read(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CorwistProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set in the test process itself, since the child inherits its environment through fork
        // and execv. The folder is only named here, not created, which leaves the path free for a
        // test to put a plain file there.
        setenv("XDG_CONFIG_DIRS", (fDir + "/xdg").c_str(), 1);
        fFolder = fDir + "/xdg/autostart";
    }
    void TearDown() override { unsetenv("XDG_CONFIG_DIRS"); }
    Outcome Corwist(const std::vector<std::string>& args)
    {
        std::vector<char*> argv{const_cast<char*>("Corwist")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Every run truncates and reuses these two files, so the outcome carries copies of their
        // text.
        const std::string out = fDir + "/out", err = fDir + "/err";
        const std::string program = testsupport::BuildPath(CORWIST_PATH);
        const pid_t pid = fork();
        if (pid == 0)
        {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            execv(program.c_str(), argv.data());
            // Reached only when execv fails; 127 matches none of the codes the tests expect (0, 1
            // and 2).
            _exit(127);
        }
        // The wait comes before the reads, as the files are complete only once the child has
        // ended.
        const int status = testsupport::ExitCodeWithin(pid, testsupport::kGuardMs, "Corwist");
        return {status, Read(out), Read(err)};
    }
    // Answers in the order of this fixed list, not of the folder, so results compare directly with
    // ==. A file under another name goes unnoticed.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const char* name :
             {"Pimbrel.desktop", "Pimbrel-2.desktop", "Pimbrel-3.desktop", "Other.desktop"})
            if (access((fFolder + "/" + name).c_str(), F_OK) == 0)
                names.push_back(name);
        return names;
    }
    // Must stay declared before fDir, whose initializer reads its path.
    testsupport::ScratchDir fScratch{"orvo-corwist"};
    std::string fDir = fScratch.Path();
    std::string fFolder;
};

// Adding twice adds once; query says so; uninstall removes every entry of the launcher (also those
// added by hand) and keeps the others; an unknown argument is named with the usage line on the error
// output and changes nothing.
TEST_F(CorwistProgram, AddsQueriesAndRemovesTheLoginItem)
{
    struct Step
    {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::vector<std::string> entries;
        std::string err = "";
    };
    const std::string notInstalled = "Item is not installed\n", installed = "Item is installed\n";
    const std::string usage = "usage: Corwist {query|uninstall}\n";
    // Each step starts from the entries the step before left. "q" and "quiet" act as "query" does,
    // while "Query" is refused, so case counts.
    const std::vector<Step> steps = {
        {.args = {"query"}, .status = 0, .out = notInstalled, .entries = {}},
        {.args = {}, .status = 0, .out = "", .entries = {"Pimbrel.desktop"}},
        {.args = {}, .status = 0, .out = "", .entries = {"Pimbrel.desktop"}},
        {.args = {"q", "ignored"}, .status = 0, .out = installed, .entries = {"Pimbrel.desktop"}},
        {.args = {"quiet"}, .status = 0, .out = installed, .entries = {"Pimbrel.desktop"}},
        {.args = {"install"},
         .status = 2,
         .out = "",
         .entries = {"Pimbrel.desktop"},
         .err = "Corwist: unknown argument \"install\"\n" + usage},
        {.args = {"Query"},
         .status = 2,
         .out = "",
         .entries = {"Pimbrel.desktop"},
         .err = "Corwist: unknown argument \"Query\"\n" + usage},
    };
    for (const Step& s : steps)
    {
        const Outcome r = Corwist(s.args);
        const std::string what = s.args.empty() ? "(no argument)" : s.args[0];
        EXPECT_EQ(r.status, s.status) << what;
        EXPECT_EQ(r.out, s.out) << what;
        EXPECT_EQ(r.err, s.err) << what;
        EXPECT_EQ(Entries(), s.entries) << what;
    }
    // A second entry of the launcher made by hand, and another program's entry.
    std::ofstream(fFolder + "/Pimbrel-2.desktop") << Read(fFolder + "/Pimbrel.desktop");
    std::ofstream(fFolder + "/Other.desktop") << "[Desktop Entry]\nType=Application\nExec=other\n";
    EXPECT_EQ(Corwist({"uninstall"}).status, 0);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Other.desktop"});
    EXPECT_EQ(Corwist({"query"}).out, notInstalled);
    EXPECT_EQ(Corwist({"u"}).status, 0) << "nothing to remove";
}

// What cannot be done says why and ends non-zero; --help explains.
TEST_F(CorwistProgram, FailuresAreReported)
{
    // A plain file in the place of a parent folder makes creating autostart fail even for root,
    // which permission bits would not.
    std::ofstream(fDir + "/xdg") << "a file where the folder should be";
    const Outcome r = Corwist({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Corwist: could not add the login item in " + fFolder + "\n");
    EXPECT_EQ(Corwist({"query"}).out, "Item is not installed\n");
    const Outcome help = Corwist({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 tests only the start, so more help text may follow the usage line.
    EXPECT_EQ(help.out.rfind("usage: Corwist {query|uninstall}\n", 0), 0u) << help.out;
}

} // namespace
