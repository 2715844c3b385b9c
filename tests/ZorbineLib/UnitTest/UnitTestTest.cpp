/*
 * Runs scenarios for the test manager in forked children and compares the report they print with
 * fixed text. A callback fills the manager inside the child, whose standard output is a pipe; the
 * parent gathers the text and the exit code under one deadline. Durations are replaced by a T
 * before comparing. Since run order is shuffled, scripted tests pick their outcome by position and
 * note their names, and one scenario prints that order after the report so that the parent can
 * fill it into the expected text.
 */
#include "UnitTest/UnitTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/BoundedWait.h"

namespace
{

// The manager is one per process and keeps what is added to it, so each scenario runs in a child
// process: the child builds its tests into the manager, runs it and hands back what it printed.
std::string RunManagerInChild(std::function<void(UnitTest::UnitTestMgr&)> const& build)
{
    // After pipe succeeds, fds[0] is the end to read from and fds[1] the end to write to; the
    // child keeps the second and the parent the first.
    int fds[2];
    if (pipe(fds) != 0)
    {
        ADD_FAILURE() << "pipe";
        return {};
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        // From here on whatever the child writes to std::cout goes into the pipe.
        dup2(fds[1], STDOUT_FILENO);
        UnitTest::UnitTestMgr& mgr = UnitTest::UnitTestMgr::Instance();
        build(mgr);
        mgr.Run();
        // _exit runs no destructors or exit handlers and flushes nothing, so text still buffered
        // would be lost without this. Leaving through _exit also keeps the child from returning
        // into the remaining tests of the parent's program.
        std::cout.flush();
        _exit(0);
    }
    // The parent must give up its own copy of the write end. While it is open, read cannot report
    // end of file, and the loop would last until the deadline even after the child has ended.
    close(fds[1]);
    std::string out;
    char chunk[4096];
    ssize_t n = 0;
    // The child's output and its end share one deadline; a child that runs on is killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kGuardMs);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        // The order of these checks matters: a negative timeout would make poll wait without
        // limit, so spent time is ruled out first. A poll result of 0 means time ran out and -1 an
        // error; read gives 0 once the child has closed its end. Each of them ends the loop.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            (n = read(fds[0], chunk, sizeof chunk)) <= 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    // Whatever time the reading left over, raised to 0 if the deadline has passed, is all the
    // child still gets to exit.
    const int left = static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
               .count()));
    // The expected 0 is the value given to _exit in the child, so a crash there fails the calling
    // test even when the text looks right.
    EXPECT_EQ(testsupport::ExitCodeWithin(pid, left, "the child that runs the manager"), 0)
        << "what it printed:\n"
        << out;
    return out;
}

// The times vary; everything else in the report is fixed.
// The times vary; everything else in the report is fixed. Each "(<number> nanosec)" becomes
// "(T nanosec)"; anything else in the parentheses is kept, so a malformed time shows.
std::string WithoutTimes(std::string const& report)
{
    std::string out;
    size_t from = 0;
    for (size_t end; (end = report.find(" nanosec)", from)) != std::string::npos;)
    {
        // Searching backwards from the unit finds the parenthesis that belongs to this time and
        // skips earlier ones, such as those around failure messages.
        size_t open = report.rfind('(', end);
        std::string number = report.substr(open + 1, end - open - 1);
        // Digits, a point and an exponent with a plus sign count as a number: "(1.5e+06 nanosec)"
        // becomes "(T nanosec)". A minus sign is not in the set, so "(-3 nanosec)" stays as it is
        // and fails the comparison.
        bool isNumber = !number.empty() && number.find_first_not_of("0123456789.e+") == std::string::npos;
        out += report.substr(from, open + 1 - from) + (isNumber ? "T" : number) + " nanosec)";
        // Nine is the length of " nanosec)", so the search goes on right behind it.
        from = end + 9;
    }
    return out + report.substr(from);
}

// The ways a scripted test can end: a plain return, one of the five failure exceptions, or a
// thrown int that is none of them.
enum class Outcome
{
    Pass,
    Warn,
    Continue,
    Break,
    ExitModule,
    Abort,
    Int
};

// Tests are shuffled, so a scripted test acts by the order in which tests run, not by its name,
// and remembers which names ran in which order.
struct Script
{
    // Entry 0 belongs to whichever test runs first. Tests beyond the end of the list pass.
    std::vector<Outcome> byRunOrder;
    std::vector<std::string> ran;
};

class ScriptedTest : public UnitTest::Test
{
public:
    // Keeps a reference to the script, which therefore has to outlive the test; several tests
    // share one script, and that is how they know their position.
    ScriptedTest(std::string const& name, Script& script) : Test(name), fScript(script) {}

    void RunTest() override
    {
        // Taken before the name is appended, so the first test to run gets 0.
        size_t index = fScript.ran.size();
        fScript.ran.push_back(Name());
        Outcome outcome = index < fScript.byRunOrder.size() ? fScript.byRunOrder[index] : Outcome::Pass;
        switch (outcome)
        {
        case Outcome::Pass:
            return;
        case Outcome::Warn:
            throw UnitTest::FailureWarn("careful", "w.cpp", 1);
        case Outcome::Continue:
            throw UnitTest::FailureContinue("wrong", "c.cpp", 2);
        case Outcome::Break:
            throw UnitTest::FailureBreak("broken", "b.cpp", 3);
        case Outcome::ExitModule:
            throw UnitTest::FailureExitModule("leave", "e.cpp", 4);
        case Outcome::Abort:
            throw UnitTest::FailureAbort("stop", "a.cpp", 5);
        case Outcome::Int:
            // An int carries no message, file or line; the report shows it with empty parentheses
            // as an unexpected exception.
            throw 7;
        }
    }

private:
    Script& fScript;
};

} // namespace

TEST(UnitTestHarness, ExceptionMessageNamesFileAndLine)
{
    EXPECT_EQ(UnitTest::Exception("x", "f", 3).Message(), "x (f, line 3)");
    EXPECT_EQ(UnitTest::FailureAbort("subtest(s) failed", "", 0).Message(), "subtest(s) failed (, line 0)");
}

TEST(UnitTestHarness, RunWithoutFailuresPrintsNothing)
{
    EXPECT_EQ(RunManagerInChild([](UnitTest::UnitTestMgr&) {}), "");

    // Passing tests and a warning are reported only in a failed run; every test runs once.
    std::string out = RunManagerInChild(
        [](UnitTest::UnitTestMgr& mgr)
        {
            // Static because the callback returns before RunManagerInChild calls Run, and the
            // tests still refer to the script then. Three outcomes serve five tests, so the last
            // two pass; the thrown int does not make the run a failed one either.
            static Script script{{Outcome::Pass, Outcome::Warn, Outcome::Int}, {}};
            // Made with new because a suite deletes what was added to it, as
            // SuiteDestroysNestedTests checks.
            auto* inner = new UnitTest::TestSuite("Inner");
            for (char const* name : {"a", "b", "c", "d"})
            {
                inner->Add(new ScriptedTest(name, script));
            }
            mgr.Add(inner);
            mgr.Add(new ScriptedTest("e", script));
        });
    EXPECT_EQ(out, "");
}

TEST(UnitTestHarness, OneContinueFailureGivesThreeLineReport)
{
    struct Failing : UnitTest::Test
    {
        Failing() : Test("lonely") {}
        void RunTest() override { throw UnitTest::FailureContinue("x", "f", 3); }
    };
    std::string out = RunManagerInChild([](UnitTest::UnitTestMgr& mgr) { mgr.Add(new Failing); });

    EXPECT_EQ(WithoutTimes(out), "UnitTests\n"
                                 "        FAILED     lonely (x (f, line 3)) (Continue)\n"
                                 "FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n");
}

TEST(UnitTestHarness, SuiteGoesOnAsEachFailureKindTells)
{
    struct Case
    {
        std::vector<Outcome> byRunOrder;
        // Report with the names of the first, second and third test to run put in for %1 %2 %3.
        std::string expected;
    };
    const std::string head = "UnitTests\n    Inner\n";
    // The inner summary counts tests and the outer one counts "Inner" as a single entry. A warning
    // or a Continue failure lets the next test run, while Break, Exit Module and Abort leave the
    // third one skipped. The last two print a report although no failure is counted, and the outer
    // line then has 0 succeeded and 0 failed. An unexpected exception is counted as succeeded,
    // which gives the 2 in the last case.
    const std::vector<Case> cases = {
        {{Outcome::Pass, Outcome::Warn, Outcome::Continue},
         head + "            passed     %1\n"
                "            FAILED     %2 (careful (w.cpp, line 1)) (Warning)\n"
                "            FAILED     %3 (wrong (c.cpp, line 2)) (Continue)\n"
                "    FAILED: 1 succeded, 1 failed, 1 warnings, 0 skipped (T nanosec)\n"
                "FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"},
        {{Outcome::Pass, Outcome::Break},
         head + "            passed     %1\n"
                "            FAILED     %2 (broken (b.cpp, line 3)) (Break)\n"
                "    FAILED: 1 succeded, 1 failed, 0 warnings, 1 skipped (T nanosec)\n"
                "FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"},
        {{Outcome::Pass, Outcome::ExitModule},
         head + "            passed     %1\n"
                "            FAILED     %2 (leave (e.cpp, line 4)) (Exit Module)\n"
                "    PASSED: 1 succeded, 0 failed, 0 warnings, 1 skipped (T nanosec)\n"
                "PASSED: 0 succeded, 0 failed, 0 warnings, 0 skipped (T nanosec)\n"},
        {{Outcome::Pass, Outcome::Abort},
         head + "            passed     %1\n"
                "            FAILED     %2 (stop (a.cpp, line 5)) (Abort)\n"
                "    PASSED: 1 succeded, 0 failed, 0 warnings, 1 skipped (T nanosec)\n"
                "PASSED: 0 succeded, 0 failed, 0 warnings, 0 skipped (T nanosec)\n"},
        {{Outcome::Pass, Outcome::Int, Outcome::Continue},
         head + "            passed     %1\n"
                "            FAILED     %2 () (Unexpected Exception)\n"
                "            FAILED     %3 (wrong (c.cpp, line 2)) (Continue)\n"
                "    FAILED: 2 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"
                "FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"},
    };

    for (size_t c = 0; c < cases.size(); ++c)
    {
        // The child reports the run order on its last line, after the report.
        std::string out = RunManagerInChild(
            [&](UnitTest::UnitTestMgr& mgr)
            {
                static Script script;
                // The child works on its own copy of the parent's memory, so cases[c] can be read
                // here, while changes to the script stay in this child and every case starts with
                // an empty list of names.
                script.byRunOrder = cases[c].byRunOrder;
                auto* inner = new UnitTest::TestSuite("Inner");
                for (char const* name : {"alpha", "beta", "gamma"})
                {
                    inner->Add(new ScriptedTest(name, script));
                }
                mgr.Add(inner);
                // Run here instead of being left to RunManagerInChild, because the order is known
                // only after the run. The _exit below then prevents a second run.
                mgr.Run();
                std::cout << "ORDER";
                for (auto const& name : script.ran)
                {
                    std::cout << ' ' << name;
                }
                std::cout << '\n';
                std::cout.flush();
                _exit(0);
            });
        size_t orderAt = out.rfind("ORDER");
        ASSERT_NE(orderAt, std::string::npos) << out;
        // Skips the five letters of the marker; the stream then splits the names at the blanks.
        std::istringstream order(out.substr(orderAt + 5));
        std::vector<std::string> ran;
        for (std::string name; order >> name;)
        {
            ran.push_back(name);
        }
        std::string expected = cases[c].expected;
        // Run order, not order of adding, decides which name replaces which mark. Skipped tests
        // are absent from ran, and their marks are absent from the expected text as well.
        for (size_t i = 0; i < ran.size(); ++i)
        {
            std::string mark = "%" + std::to_string(i + 1);
            expected.replace(expected.find(mark), mark.size(), ran[i]);
        }
        EXPECT_EQ(WithoutTimes(out.substr(0, orderAt)), expected) << "case " << c;
    }
}

TEST(UnitTestHarness, DeepSuitesShowHeadersToDepthSixAndTheRestAsPath)
{
    std::string out = RunManagerInChild(
        [](UnitTest::UnitTestMgr& mgr)
        {
            static Script script{{Outcome::Continue}, {}};
            // The manager is itself a suite, so it can serve as the first parent. Each new suite
            // then becomes the parent of the next, which puts the test "t" below S8.
            UnitTest::TestSuite* parent = &mgr;
            for (int level = 1; level <= 8; ++level)
            {
                auto* suite = new UnitTest::TestSuite("S" + std::to_string(level));
                parent->Add(suite);
                parent = suite;
            }
            parent->Add(new ScriptedTest("t", script));
        });
    // Six levels of four blanks, the deepest indentation in the report. S7 and S8 get no header of
    // their own and appear in the path before the test's name; from S5 outwards the summaries step
    // back by four blanks each.
    const std::string b(24, ' ');
    EXPECT_EQ(WithoutTimes(out),
              "UnitTests\n"
              "    S1\n"
              "        S2\n"
              "            S3\n"
              "                S4\n"
              "                    S5\n" +
                  b + "S6\n" + b + "FAILED S7...S8...t... (wrong (c.cpp, line 2)) (Continue)\n" + b +
                  "FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n" + b +
                  "FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"
                  "                    FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"
                  "                FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"
                  "            FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"
                  "        FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"
                  "    FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n"
                  "FAILED: 0 succeded, 1 failed, 0 warnings, 0 skipped (T nanosec)\n");
}

TEST(UnitTestHarness, SuiteDestroysNestedTests)
{
    // Static because a member function of a local class cannot use the automatic variables of the
    // function around it.
    static int destroyed = 0;
    struct Counted : UnitTest::Test
    {
        Counted() : Test("counted") {}
        ~Counted() override { ++destroyed; }
    };
    {
        // Lives on the stack, so the end of the block destroys it, and with it the nested suite.
        // The expected 3 is two tests inside "inner" and one directly in "top".
        UnitTest::TestSuite top("top");
        auto* inner = new UnitTest::TestSuite("inner");
        inner->Add(new Counted);
        inner->Add(new Counted);
        top.Add(inner);
        top.Add(new Counted);
    }
    EXPECT_EQ(destroyed, 3);
}
