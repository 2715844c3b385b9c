/*
 * Runs a tree of tests and suites and builds a text report of the outcome. The manager's Run
 * clears the report, runs the top suite and prints the text only when an exception reaches it.
 * Results travel as exceptions: Test::Run logs a failure and rethrows it, and the enclosing suite
 * counts it and chooses whether to go on. The logger keeps a path of open suites and the running
 * test; a name pushed by a begin call must be popped by the matching end or outcome call, or later
 * indentation and names go wrong.
 */
#include "UnitTest/UnitTest.h"

#include "UI/AbsoluteTime.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace UnitTest
{

namespace
{

Logger& TheLogger()
{
    return UnitTestMgr::Instance().GetLogger();
}

} // namespace

double nanos()
{
    return Zorbine::GetAbsoluteTime() * 1e9;
}

// A null what or file becomes empty text, since building a std::string from a null pointer is
// undefined.
Exception::Exception(char const* what, char const* file, int line)
    : fMessage(std::string(what ? what : "") + " (" + (file ? file : "") + ", line " + std::to_string(line) +
               ")")
{
}

// ---- Logger

std::ostream& operator<<(std::ostream& out, Logger::Indentor const& indentor)
{
    for (int i = 0; i < indentor.fLevel; ++i)
    {
        out << "    ";
    }
    return out;
}

Logger::Logger(int maximalDepth, int flags) : fMaximalDepth(maximalDepth), fFlags(flags) {}

Logger::Indentor Logger::indent() const
{
    return Indentor(std::min(static_cast<int>(fPath.size()), fMaximalDepth));
}

void Logger::PopPath()
{
    if (!fPath.empty())
    {
        fPath.pop_back();
    }
}

void Logger::LogBegin()
{
    fPath.clear();
    fReport.str(std::string());
    // str empties the text but leaves the stream's error flags, which clear resets.
    fReport.clear();
}

void Logger::LogEnd(bool ok)
{
    if (!ok)
    {
        std::cout << fReport.str();
        std::cout.flush();
    }
}

void Logger::LogTestSuiteBegin(std::string const& name)
{
    if (static_cast<int>(fPath.size()) <= fMaximalDepth)
    {
        // The header is written before the name is pushed, so a suite is indented by the number of
        // suites around it.
        fReport << indent() << name << '\n';
    }
    fPath.push_back(name);
}

void Logger::LogTestSuiteEnd(int passed, int failed, int warnings, int skipped, double nanoseconds)
{
    PopPath();
    if (static_cast<int>(fPath.size()) <= fMaximalDepth + 1)
    {
        fReport << indent() << (failed > 0 ? "FAILED: " : "PASSED: ") << passed << " succeded, " << failed
                << " failed, " << warnings << " warnings, " << skipped << " skipped "
                << "(" << nanoseconds << " nanosec)" << '\n';
    }
}

void Logger::LogTestBegin(std::string const& name)
{
    fPath.push_back(name);
}

void Logger::LogTestEnd(double /*nanoseconds*/)
{
    LogSuccess(std::string());
}

// The test's place: the path elements not yet shown as suite headers, or the test's name.
void Logger::LogTestPlace()
{
    if (static_cast<int>(fPath.size()) > fMaximalDepth)
    {
        // With a limit of 6 and a path of 9 names, this writes those at index 7 and 8.
        LogPath(fMaximalDepth + 1);
    }
    else
    {
        fReport << Indentor(1) << (fPath.empty() ? std::string() : fPath.back());
    }
}

void Logger::LogSuccess(std::string const& message)
{
    if (fFlags & kLogPassed)
    {
        fReport << indent() << "passed " << message;
        LogTestPlace();
        fReport << '\n';
    }
    // The pop stands outside the flag test because LogTestBegin pushed the name whatever the flags
    // are.
    PopPath();
}

// Leaves the path alone: LogTestPlace still needs the test's name, so the callers pop it
// afterwards.
void Logger::LogFailure(char const* kind, std::string const& message)
{
    fReport << indent() << "FAILED ";
    LogTestPlace();
    fReport << " (" << message << ") " << kind << '\n';
}

void Logger::LogFailureWarn(std::string const& message)
{
    if (fFlags & kLogWarnings)
    {
        LogFailure("(Warning)", message);
    }
    PopPath();
}

void Logger::LogFailureContinue(std::string const& message)
{
    if (fFlags & kLogFailures)
    {
        LogFailure("(Continue)", message);
    }
    PopPath();
}

void Logger::LogFailureBreak(std::string const& message)
{
    if (fFlags & kLogFailures)
    {
        LogFailure("(Break)", message);
    }
    PopPath();
}

void Logger::LogFailureExitModule(std::string const& message)
{
    if (fFlags & kLogFailures)
    {
        LogFailure("(Exit Module)", message);
    }
    PopPath();
}

void Logger::LogFailureAbort(std::string const& message)
{
    if (fFlags & kLogFailures)
    {
        LogFailure("(Abort)", message);
    }
    PopPath();
}

void Logger::LogFailureUnexpected()
{
    if (fFlags & kLogFailures)
    {
        LogFailure("(Unexpected Exception)", std::string());
    }
    PopPath();
}

void Logger::LogPath(int from)
{
    int index = 0;
    for (std::string const& element : fPath)
    {
        if (index++ >= from)
        {
            fReport << element << "...";
        }
    }
}

// ---- TestBase

void TestBase::LogTestSuiteBegin()
{
    fStartTime = nanos();
    TheLogger().LogTestSuiteBegin(fName);
}

void TestBase::LogTestSuiteEnd(int passed, int failed, int warnings, int skipped)
{
    TheLogger().LogTestSuiteEnd(passed, failed, warnings, skipped, nanos() - fStartTime);
}

void TestBase::LogTestBegin()
{
    fStartTime = nanos();
    TheLogger().LogTestBegin(fName);
}

void TestBase::LogSuccess(std::string const& message)
{
    TheLogger().LogSuccess(message);
}

void TestBase::LogFailureWarn(std::string const& message)
{
    TheLogger().LogFailureWarn(message);
}

void TestBase::LogFailureContinue(std::string const& message)
{
    TheLogger().LogFailureContinue(message);
}

void TestBase::LogFailureBreak(std::string const& message)
{
    TheLogger().LogFailureBreak(message);
}

void TestBase::LogFailureExitModule(std::string const& message)
{
    TheLogger().LogFailureExitModule(message);
}

void TestBase::LogFailureAbort(std::string const& message)
{
    TheLogger().LogFailureAbort(message);
}

void TestBase::LogFailureUnexpected()
{
    TheLogger().LogFailureUnexpected();
}

// ---- Test

void Test::Run()
{
    LogTestBegin();
    try
    {
        RunTest();
    }
    catch (FailureWarn const& e)
    {
        LogFailureWarn(e.Message());
        throw;
    }
    catch (FailureContinue const& e)
    {
        LogFailureContinue(e.Message());
        throw;
    }
    catch (FailureBreak const& e)
    {
        LogFailureBreak(e.Message());
        throw;
    }
    catch (FailureExitModule const& e)
    {
        LogFailureExitModule(e.Message());
        throw;
    }
    catch (FailureAbort const& e)
    {
        LogFailureAbort(e.Message());
        throw;
    }
    catch (...)
    {
        // Anything else is reported, and the test counts as passed.
        LogFailureUnexpected();
        // LogFailureUnexpected has popped the path, so LogSuccess below must not run as well.
        return;
    }
    LogSuccess(std::string());
}

// ---- TestSuite

TestSuite::~TestSuite()
{
    for (TestBase* test : fTests)
    {
        delete test;
    }
}

// The pointer must come from new and be added once, as the destructor deletes each entry.
void TestSuite::Add(TestBase* test)
{
    fTests.push_back(test);
}

void TestSuite::RunTest()
{
    // The qualified call bypasses virtual dispatch, so the manager's own Run is not entered from
    // here.
    TestSuite::Run();
}

void TestSuite::Run()
{
    LogTestSuiteBegin();

    // A copy is shuffled, leaving fTests in the order of addition. Element i changes places with
    // one at 0 to i, so at i = 3 the partner is 0, 1, 2 or 3. Tests must not depend on a fixed
    // order.
    std::vector<TestBase*> order(fTests.begin(), fTests.end());
    for (size_t i = 1; i < order.size(); ++i)
    {
        std::swap(order[i], order[static_cast<size_t>(rand()) % (i + 1)]);
    }

    int passed = 0;
    int failed = 0;
    int warnings = 0;
    // Starts at the full count and drops as each test begins, so a break in the third of five
    // leaves 2 skipped.
    int skipped = static_cast<int>(order.size());
    for (TestBase* test : order)
    {
        --skipped;
        try
        {
            // A nested suite runs the same way: it throws once at its end when tests in it failed,
            // so three such failures add one to the count here.
            test->Run();
            ++passed;
        }
        catch (FailureWarn const&)
        {
            ++warnings;
        }
        catch (FailureContinue const&)
        {
            ++failed;
        }
        catch (FailureBreak const&)
        {
            ++failed;
            break;
        }
        catch (...)
        {
            // Exit-module and abort failures (and anything unforeseen) end the suite and go on up.
            LogTestSuiteEnd(passed, failed, warnings, skipped);
            // LogTestSuiteEnd has popped this suite by now, so the suites further up find the path
            // as they left it.
            throw;
        }
    }

    LogTestSuiteEnd(passed, failed, warnings, skipped);
    if (failed > 0)
    {
        throw FailureContinue("subtest(s) failed", "", 0);
    }
}

// ---- UnitTestMgr

UnitTestMgr::UnitTestMgr() : TestSuite("UnitTests"), fLogger(new Logger(6, 15)) {}

UnitTestMgr::~UnitTestMgr()
{
    // This runs before the TestSuite destructor deletes the tests, so a test's destructor must not
    // log.
    delete fLogger;
}

void UnitTestMgr::Run()
{
    bool ok = true;
    try
    {
        fLogger->LogBegin();
        TestSuite::Run();
    }
    catch (...)
    {
        ok = false;
    }
    // Reached after a failure too, since the handler does not rethrow. A run with warnings alone
    // leaves ok true and prints nothing.
    fLogger->LogEnd(ok);
}

} // namespace UnitTest
