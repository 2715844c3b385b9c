#pragma once
// The framework's small in-process unit-test harness: named tests in named suites, a process-wide
// manager that runs the top suite, failure exceptions that tell the enclosing suite how to go on,
// and a logger that writes an indented, timed report (printed only when something failed).
#include <list>
#include <ostream>
#include <sstream>
#include <string>

namespace UnitTest
{

// The current time in nanoseconds on the absolute clock.
double nanos();

// A base without data that forbids copying.
class Noncopyable
{
protected:
    Noncopyable() = default;
    ~Noncopyable() = default;

public:
    Noncopyable(Noncopyable const&) = delete;
    Noncopyable& operator=(Noncopyable const&) = delete;
};

// The one object of T in the process: built on first use and destroyed at exit. s_creator asks
// for it while static data is initialised, so it exists before the program starts running.
template <class T> class Singleton : private Noncopyable
{
public:
    static T& Instance()
    {
        static T sInstance;
        (void)&s_creator;
        return sInstance;
    }

private:
    struct Creator
    {
        Creator() { Singleton<T>::Instance(); }
    };
    static Creator s_creator;
};

template <class T> typename Singleton<T>::Creator Singleton<T>::s_creator;

// A test's failure report: message = what + " (" + file + ", line " + line + ")".
class Exception
{
public:
    Exception(char const* what, char const* file, int line);
    std::string const& Message() const { return fMessage; }

private:
    std::string fMessage;
};

class Failure : public Exception
{
public:
    using Exception::Exception;
};

// The suite counts a failure and goes on.
class FailureContinue : public Failure
{
public:
    using Failure::Failure;
};

// The suite counts a warning and goes on.
class FailureWarn : public Failure
{
public:
    using Failure::Failure;
};

// The suite counts a failure and skips its remaining tests.
class FailureBreak : public Failure
{
public:
    using Failure::Failure;
};

// The suite stops and passes the failure on.
class FailureExitModule : public Failure
{
public:
    using Failure::Failure;
};

// The suite stops and passes the failure on.
class FailureAbort : public Failure
{
public:
    using Failure::Failure;
};

// Writes the indented report. Flags: 1 = passed tests, 2 = warnings, 8 = failures.
class Logger
{
public:
    enum
    {
        kLogPassed = 1,
        kLogWarnings = 2,
        kLogFailures = 8
    };

    // Written to a stream, 4 blanks per level.
    struct Indentor
    {
        int fLevel;
        explicit Indentor(int level) : fLevel(level) {}
    };

    Logger(int maximalDepth, int flags);

    void LogBegin();
    void LogEnd(bool ok);
    void LogTestSuiteBegin(std::string const& name);
    void LogTestSuiteEnd(int passed, int failed, int warnings, int skipped, double nanoseconds);
    void LogTestBegin(std::string const& name);
    void LogTestEnd(double nanoseconds);
    void LogSuccess(std::string const& message);
    void LogFailure(char const* kind, std::string const& message);
    void LogFailureWarn(std::string const& message);
    void LogFailureContinue(std::string const& message);
    void LogFailureBreak(std::string const& message);
    void LogFailureExitModule(std::string const& message);
    void LogFailureAbort(std::string const& message);
    void LogFailureUnexpected();
    void LogPath(int from);

private:
    Indentor indent() const;
    void LogTestPlace();
    void PopPath();

    std::list<std::string> fPath; // suites and the running test, outermost first
    std::ostringstream fReport;
    int fMaximalDepth;
    int fFlags;
};

std::ostream& operator<<(std::ostream& out, Logger::Indentor const& indentor);

class TestBase
{
public:
    explicit TestBase(std::string const& name) : fName(name) {}
    virtual ~TestBase() = default;
    TestBase(TestBase const&) = delete;
    TestBase& operator=(TestBase const&) = delete;

    virtual void Run() = 0;

    std::string const& Name() const { return fName; }

protected:
    // Forward to the manager's logger; the Begin operations record the start time.
    void LogTestSuiteBegin();
    void LogTestSuiteEnd(int passed, int failed, int warnings, int skipped);
    void LogTestBegin();
    void LogSuccess(std::string const& message);
    void LogFailureWarn(std::string const& message);
    void LogFailureContinue(std::string const& message);
    void LogFailureBreak(std::string const& message);
    void LogFailureExitModule(std::string const& message);
    void LogFailureAbort(std::string const& message);
    void LogFailureUnexpected();

private:
    std::string fName;
    double fStartTime = 0; // nanoseconds
};

class Test : public TestBase
{
public:
    explicit Test(std::string const& name) : TestBase(name) {}

    void Run() override;
    virtual void RunTest() {}
};

class TestSuite : public Test
{
public:
    explicit TestSuite(std::string const& name) : Test(name) {}
    ~TestSuite() override;

    void Run() override;
    void RunTest() override;
    // The suite owns the test from then on.
    virtual void Add(TestBase* test);

private:
    std::list<TestBase*> fTests;
};

class UnitTestMgr : public Singleton<UnitTestMgr>, public TestSuite
{
public:
    UnitTestMgr();
    ~UnitTestMgr() override;

    void Run() override;
    Logger& GetLogger() { return *fLogger; }

private:
    Logger* fLogger;
};

// Registers a test module at start-up; registration has no effect.
template <class Module> class ModuleTestImplementation
{
public:
    class Registrar
    {
    public:
        Registrar() {}
    };

private:
    static Registrar s_reg;
};

template <class Module>
typename ModuleTestImplementation<Module>::Registrar ModuleTestImplementation<Module>::s_reg;

} // namespace UnitTest
