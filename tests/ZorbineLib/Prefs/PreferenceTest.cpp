// Preference domains: conversions on reading, round trips between processes, and the stored file.
//
// The preferences service keeps what it has read in memory, so every Preference here lives in a
// child process forked from a test process that never touched the preferences: each child
// starts, like a new program, from what is on disk.
#include "Prefs/Preference.h"

#include "CoreFoundation/CoreFoundation.h"
#include "UString/UString.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/BoundedWait.h"
#include "support/TextHelpers.h"

namespace
{

using testsupport::U;

// Runs body in a child process; its failures are printed there and fail the test here.
void InChild(std::function<void()> const& body)
{
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0)
    {
        body();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testsupport::ExitCodeWithin(pid, testsupport::kGuardMs, "the test's child process"), 0)
        << "the child process failed (see above)";
}

// The file that holds this program's preferences.
std::string PreferencesFile()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    std::string name(exe);
    name = name.substr(name.rfind('/') + 1);
    char const* config = std::getenv("XDG_CONFIG_HOME");
    return std::string(config ? config : "") + "/" + name + ".plist";
}

std::string ReadFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything a command prints, with its last line breaks taken off.
std::string OutputOf(std::string const& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        {
            out.append(chunk, n);
        }
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
    {
        out.pop_back();
    }
    return out;
}

// The Python interpreter that "python3" names, found once: where "python3" is a version manager's
// launcher, each start through it costs dozens of processes.
std::string const& Python()
{
    static std::string const path = []
    {
        std::string found = OutputOf("python3 -c 'import sys; print(sys.executable)' 2>/dev/null");
        return found.empty() || found.find('\'') != std::string::npos ? std::string("python3") : found;
    }();
    return path;
}

// The domain's stored value as Python's property-list reader sees it (as JSON; null when there
// is none), or the reader's complaint when the file is not a valid property list.
std::string StoredByPython(std::string const& domain)
{
    std::string command = "'" + Python() +
                          "' -c \"import plistlib,json,sys,os; "
                          "v=plistlib.load(open(sys.argv[1],'rb')) if os.path.exists(sys.argv[1]) else {}; "
                          "print(json.dumps(v.get(sys.argv[2]), sort_keys=True))\" '" +
                          PreferencesFile() + "' '" + domain + "' 2>&1";
    return OutputOf(command);
}

void StoreRawValue(char const* domain, CFPropertyListRef value)
{
    InChild(
        [&]
        {
            CFStringRef key = UStringToCF(U(domain));
            CFPreferencesSetAppValue(key, value, kCFPreferencesCurrentApplication);
            EXPECT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
            CFRelease(key);
        });
}

// Each test keeps its preferences in a folder of its own, emptied first, so that tests may run at
// the same time and again.
class Preference : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Under CTest the configuration folder is a scratch folder; run by hand, use a temporary one.
        char const* base = std::getenv("XDG_CONFIG_HOME");
        fSavedConfig = base != nullptr ? base : "";
        std::string root = base != nullptr && *base != 0
                               ? std::string(base)
                               : (std::filesystem::temp_directory_path() / "preference-test").string();
        std::string folder = root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    void TearDown() override
    {
        if (fSavedConfig.empty())
        {
            unsetenv("XDG_CONFIG_HOME");
        }
        else
        {
            setenv("XDG_CONFIG_HOME", fSavedConfig.c_str(), 1);
        }
    }

    std::string fSavedConfig;
};

} // namespace

TEST_F(Preference, ReadsConvertByKind)
{
    InChild(
        []
        {
            Zorbine::Preference p(U("Conversions"));
            p.SetNumericProperty(U("int"), 42);
            p.SetNumericProperty(U("negative"), -7);
            p.SetFloatProperty(U("half"), 2.5f);
            p.SetFloatProperty(U("whole"), 3.0f);
            p.SetStringProperty(U("text"), U("Main Mix"));
            p.SetNumericProperty(U("replaced"), 5);
            p.SetStringProperty(U("replaced"), U("now text"));

            struct Case
            {
                char const* key;
                bool numericOk;
                long numeric; // the value after the read (unchanged from -1 when nothing was stored)
                bool floatOk;
                float floating;
                bool stringOk;
            };
            const std::vector<Case> cases = {
                {"int", true, 42, true, 42.0f, false},       {"negative", true, -7, true, -7.0f, false},
                {"half", false, 2, true, 2.5f, false},       {"whole", true, 3, true, 3.0f, false},
                {"text", false, -1, false, -1.0f, true},     {"replaced", false, -1, false, -1.0f, true},
                {"missing", false, -1, false, -1.0f, false},
            };
            for (auto const& c : cases)
            {
                long n = -1;
                float f = -1.0f;
                UString s = U("unchanged");
                EXPECT_EQ(p.GetNumericProperty(U(c.key), n), c.numericOk) << c.key;
                EXPECT_EQ(n, c.numeric) << c.key;
                EXPECT_EQ(p.GetFloatProperty(U(c.key), f), c.floatOk) << c.key;
                EXPECT_EQ(f, c.floating) << c.key;
                EXPECT_EQ(p.GetStringProperty(U(c.key), s), c.stringOk) << c.key;
                if (!c.stringOk)
                {
                    EXPECT_EQ(s.utf8_str(), "unchanged") << c.key;
                }
            }
            UString text;
            p.GetStringProperty(U("replaced"), text);
            EXPECT_EQ(text.utf8_str(), "now text");

            // A number the stored 32-bit form can't hold is not stored; the old value stays.
            long big = 0;
            p.SetNumericProperty(U("int"), 0x100000000L);
            EXPECT_TRUE(p.GetNumericProperty(U("int"), big));
            EXPECT_EQ(big, 42);
        });
}

TEST_F(Preference, RoundTripBetweenProcesses)
{
    InChild(
        []
        {
            Zorbine::Preference p(U("WindowSettings"));
            p.SetNumericProperty(U("Left"), 120);
            p.SetNumericProperty(U("Top"), -40);
            p.SetFloatProperty(U("Zoom"), 1.25f);
            p.SetStringProperty(U("Device"), U("Stra\xc3\x9f"
                                               "e 8"));
            // Nothing reaches the disk before the object is destroyed.
            EXPECT_EQ(StoredByPython("WindowSettings"), "null");
        });
    InChild(
        []
        {
            Zorbine::Preference p(U("WindowSettings"));
            long left = 0, top = 0;
            float zoom = 0;
            UString device;
            EXPECT_TRUE(p.GetNumericProperty(U("Left"), left));
            EXPECT_TRUE(p.GetNumericProperty(U("Top"), top));
            EXPECT_TRUE(p.GetFloatProperty(U("Zoom"), zoom));
            EXPECT_TRUE(p.GetStringProperty(U("Device"), device));
            EXPECT_EQ(left, 120);
            EXPECT_EQ(top, -40);
            EXPECT_EQ(zoom, 1.25f);
            EXPECT_EQ(device.utf8_str(), "Stra\xc3\x9f"
                                         "e 8");
            p.SetNumericProperty(U("Left"), 8); // changed by the second program
        });
    EXPECT_EQ(StoredByPython("WindowSettings"),
              R"({"Device": "Stra\u00dfe 8", "Left": 8, "Top": -40, "Zoom": 1.25})");
}

TEST_F(Preference, DomainNamesFromDeviceTextAreStoredEscapedAndReadBack)
{
    // Names that reach the preferences from device text: control characters, the escape
    // character, a lone surrogate and a whole pair; an ordinary name is stored as it is.
    const unsigned short lone[] = {'X', 0xD800, '_', 'B'};
    const unsigned short pair[] = {'Y', 0xD83D, 0xDE00};
    struct Case
    {
        UString domain;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {U("dev\x01\x1f_BusNames"), "dev%0001%001F_BusNames"},
        {U("50%_BusNames"), "50%0025_BusNames"},
        {UString(lone, 4), "X%D800_B"},
        {UString(pair, 3), "Y\xf0\x9f\x98\x80"},
        {U("../com_orvo_0001_BusNames"), "../com_orvo_0001_BusNames"},
    };
    InChild(
        [&]
        {
            for (size_t i = 0; i < cases.size(); ++i)
            {
                Zorbine::Preference p(cases[i].domain);
                p.SetNumericProperty(U("n"), long(i));
            }
        });
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].stored);
        EXPECT_EQ(StoredByPython(cases[i].stored), "{\"n\": " + std::to_string(i) + "}");
    }
    InChild(
        [&]
        {
            for (size_t i = 0; i < cases.size(); ++i)
            {
                long n = -1;
                EXPECT_TRUE(Zorbine::Preference(cases[i].domain).GetNumericProperty(U("n"), n));
                EXPECT_EQ(n, long(i));
            }
        });
}

TEST_F(Preference, ADomainHoldingAnotherKindStartsEmptyAndBecomesADictionary)
{
    CFStringRef notADictionary = UStringToCF(U("just text"));
    StoreRawValue("Odd", notADictionary);
    CFRelease(notADictionary);
    EXPECT_EQ(StoredByPython("Odd"), "\"just text\"");

    InChild(
        []
        {
            Zorbine::Preference p(U("Odd"));
            UString s;
            long n = 0;
            EXPECT_FALSE(p.GetStringProperty(U("just text"), s));
            EXPECT_FALSE(p.GetNumericProperty(U("Odd"), n));
            p.SetNumericProperty(U("fresh"), 1);
        });
    EXPECT_EQ(StoredByPython("Odd"), R"({"fresh": 1})");
}

TEST_F(Preference, TwoObjectsOnOneDomainLastDestroyedWinsOthersUntouched)
{
    InChild(
        []
        {
            Zorbine::Preference other(U("Other"));
            other.SetNumericProperty(U("kept"), 3);
        });
    InChild(
        []
        {
            auto first = std::make_unique<Zorbine::Preference>(U("Shared"));
            auto second = std::make_unique<Zorbine::Preference>(U("Shared"));
            first->SetNumericProperty(U("a"), 1);
            second->SetNumericProperty(U("b"), 2);
            first.reset();
            second.reset();
        });
    EXPECT_EQ(StoredByPython("Shared"), R"({"b": 2})");
    EXPECT_EQ(StoredByPython("Other"), R"({"kept": 3})");
}

TEST_F(Preference, TheFileIsNeverSeenHalfWritten)
{
    // One program rewrites a large domain again and again while this one keeps reading the
    // file: every complete read must be a whole property list.
    const int kRounds = 60;
    pid_t writer = fork();
    if (writer == 0)
    {
        for (int round = 0; round < kRounds; ++round)
        {
            Zorbine::Preference p(U("Big"));
            p.SetStringProperty(U("payload"),
                                UString(std::string(200000, char('a' + round % 26)), UString::kUTF8Encoding));
            p.SetNumericProperty(U("round"), round);
        }
        _exit(0);
    }
    ASSERT_GT(writer, 0);

    int reads = 0;
    int status = 0;
    // Sixty rewrites of 200 KB, each read back and parsed under the sanitizers, can take minutes
    // on two busy cores: the guard only keeps a stuck writer from hanging the run.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * testsupport::kGuardMs);
    while (waitpid(writer, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            std::string why;
            testsupport::WaitForChild(writer, 0, &status, &why);
            FAIL() << "waiting for the writing child: " << why;
        }
        std::string bytes = ReadFile(PreferencesFile());
        if (bytes.empty())
        {
            continue; // not written yet
        }
        ++reads;
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<UInt8 const*>(bytes.data()),
                                      static_cast<CFIndex>(bytes.size()));
        CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        CFRelease(data);
        ASSERT_NE(plist, nullptr) << "read " << reads << ": a partial file of " << bytes.size() << " bytes";
        EXPECT_EQ(CFGetTypeID(plist), CFDictionaryGetTypeID());
        CFRelease(plist);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string last = StoredByPython("Big");
    EXPECT_NE(last.find("\"round\": " + std::to_string(kRounds - 1)), std::string::npos)
        << last.substr(0, 200);
}
