#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CoreServices/CoreServices.h"

namespace
{

std::string Text(CFTypeRef s)
{
    char buf[1024] = {};
    if (s && CFGetTypeID(s) == CFStringGetTypeID())
        CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LoginItems : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvo-login.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        setenv("XDG_CONFIG_DIRS", (fDir + "/xdg:/etc/xdg").c_str(), 1);
        setenv("ORVO_APPLICATION_PATHS", ("/Apps/Pimbrel.app=" + fDir + "/pimbrel program").c_str(), 1);
        std::ofstream(fDir + "/pimbrel program") << "#!/bin/sh\n";
        chmod((fDir + "/pimbrel program").c_str(), 0755);
    }
    void TearDown() override
    {
        unsetenv("XDG_CONFIG_DIRS");
        unsetenv("ORVO_APPLICATION_PATHS");
        EXPECT_EQ(std::system(("rm -rf '" + fDir + "'").c_str()), 0);
    }
    // Each item's path ("-" when it has none) and file.
    static std::vector<std::string> Items(CFStringRef user)
    {
        CFArrayRef items = LSCopyLoginItems(user);
        std::vector<std::string> out;
        if (!items)
            return {"<none>"};
        for (CFIndex i = 0; i < CFArrayGetCount(items); ++i)
        {
            auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(items, i));
            const std::string path = Text(CFDictionaryGetValue(d, kLSLoginItemPathKey));
            out.push_back((path.empty() ? "-" : path) + " " +
                          Text(CFDictionaryGetValue(d, kLSLoginItemAutostartFileKey)));
        }
        CFRelease(items);
        return out;
    }
    static bool Append(CFStringRef user, const char* path)
    {
        CFArrayRef items = LSCopyLoginItems(user);
        CFMutableArrayRef copy = items ? CFArrayCreateMutableCopy(nullptr, 0, items)
                                       : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        CFMutableDictionaryRef item = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        CFStringRef p = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
        CFDictionarySetValue(item, kLSLoginItemPathKey, p);
        CFArrayAppendValue(copy, item);
        const bool ok = LSSetLoginItems(user, copy);
        for (CFTypeRef v :
             {static_cast<CFTypeRef>(p), static_cast<CFTypeRef>(item), static_cast<CFTypeRef>(copy)})
            CFRelease(v);
        if (items)
            CFRelease(items);
        return ok;
    }
    std::string fDir;
};

// Items are added as autostart entries of the users' folder, listed with their paths, and removed
// by leaving them out; the entries of other programs stay as they are.
TEST_F(LoginItems, AutostartEntriesAddedListedAndRemoved)
{
    EXPECT_EQ(Items(kCFPreferencesAnyUser), std::vector<std::string>{"<none>"});
    ASSERT_TRUE(Append(kCFPreferencesAnyUser, "/Apps/Pimbrel.app"));
    ASSERT_TRUE(Append(kCFPreferencesAnyUser, "/Apps/Pimbrel.app"));
    const std::string folder = fDir + "/xdg/autostart";
    const std::string other = "[Desktop Entry]\nType=Application\nExec=other\n";
    std::ofstream(folder + "/Another.desktop") << other;
    std::ofstream(folder + "/notes.txt") << "not an entry";
    EXPECT_EQ(Items(kCFPreferencesAnyUser),
              (std::vector<std::string>{"- Another.desktop", "/Apps/Pimbrel.app Pimbrel-2.desktop",
                                        "/Apps/Pimbrel.app Pimbrel.desktop"}));
    EXPECT_EQ(Read(folder + "/Pimbrel.desktop"), "[Desktop Entry]\nType=Application\nName=Pimbrel\nExec=\"" +
                                                     fDir +
                                                     "/pimbrel program\"\nNoDisplay=true\nX-Orvo-Path=/Apps/"
                                                     "Pimbrel.app\n");
    // The current user's folder is another list.
    EXPECT_EQ(Items(kCFPreferencesCurrentUser), std::vector<std::string>{"<none>"});

    // Keep only the other program's entry.
    CFArrayRef items = LSCopyLoginItems(kCFPreferencesAnyUser);
    const void* first = CFArrayGetValueAtIndex(items, 0);
    CFArrayRef kept = CFArrayCreate(nullptr, &first, 1, &kCFTypeArrayCallBacks);
    EXPECT_TRUE(LSSetLoginItems(kCFPreferencesAnyUser, kept));
    CFRelease(kept);
    CFRelease(items);
    EXPECT_EQ(Items(kCFPreferencesAnyUser), std::vector<std::string>{"- Another.desktop"});
    EXPECT_EQ(Read(folder + "/Another.desktop"), other);
    EXPECT_EQ(Read(folder + "/notes.txt"), "not an entry");

    // An item without a path cannot be stored; a folder that cannot be made fails.
    CFMutableDictionaryRef empty = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    const void* only = empty;
    CFArrayRef bad = CFArrayCreate(nullptr, &only, 1, &kCFTypeArrayCallBacks);
    EXPECT_FALSE(LSSetLoginItems(kCFPreferencesAnyUser, bad));
    CFRelease(bad);
    CFRelease(empty);
    std::ofstream(fDir + "/file") << "x";
    setenv("XDG_CONFIG_DIRS", (fDir + "/file").c_str(), 1);
    EXPECT_FALSE(Append(kCFPreferencesAnyUser, "/Apps/Pimbrel.app"));
}

class ConsoleSession : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvo-session.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        fFile = fDir + "/session";
        setenv("ORVO_CONSOLE_SESSION", fFile.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ORVO_CONSOLE_SESSION");
        EXPECT_EQ(std::system(("rm -rf '" + fDir + "'").c_str()), 0);
    }
    std::string fDir, fFile;
};

// The scripted session as the dictionary's three keys; no file, no session.
TEST_F(ConsoleSession, DictionaryFromTheScriptedSession)
{
    EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
    struct Case
    {
        const char* script;
        long long uid; // -1: no user id
        bool loginDone, onConsole;
    };
    for (const Case& c :
         {Case{.script = "", .uid = -1, .loginDone = false, .onConsole = false},
          Case{.script = "UserID=1000\nLoginDone=1\nOnConsole=1\n",
          .uid = 1000,
          .loginDone = true,
          .onConsole = true},
          Case{.script = "UserID=501\nLoginDone=0\nOnConsole=1\n",
          .uid = 501,
          .loginDone = false,
          .onConsole = true},
          Case{.script = "UserID=x\nLoginDone=yes\n", .uid = -1, .loginDone = false, .onConsole = false}})
    {
        std::ofstream(fFile, std::ios::trunc) << c.script;
        CFDictionaryRef d = CGSessionCopyCurrentDictionary();
        ASSERT_NE(d, nullptr);
        long long uid = -1;
        if (CFTypeRef n = CFDictionaryGetValue(d, CFSTR("kCGSSessionUserIDKey")))
            CFNumberGetValue(static_cast<CFNumberRef>(n), kCFNumberLongLongType, &uid);
        EXPECT_EQ(uid, c.uid) << c.script;
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("kCGSessionLoginDoneKey")),
                  c.loginDone ? kCFBooleanTrue : kCFBooleanFalse);
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("kCGSSessionOnConsoleKey")),
                  c.onConsole ? kCFBooleanTrue : kCFBooleanFalse);
        CFRelease(d);
    }
}

// The watch calls back on the run loop once per change of the session, not while it stays the same.
TEST_F(ConsoleSession, WatchCallsBackOnChanges)
{
    std::ofstream(fFile) << "UserID=1000\nLoginDone=0\n";
    int calls = 0;
    CFRunLoopTimerRef watch = ConsoleSessionCreateWatch(
        0.01, [](void* n) { ++*static_cast<int*>(n); }, &calls);
    ASSERT_NE(watch, nullptr);
    auto runUntil = [&](int want, const char* what)
    {
        const CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + 60;
        while (calls < want)
        {
            ASSERT_LT(CFAbsoluteTimeGetCurrent(), deadline) << "waited in vain for " << what;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true);
        }
    };
    std::ofstream(fFile, std::ios::trunc) << "UserID=1000\nLoginDone=1\nOnConsole=1\n";
    runUntil(1, "the login");
    std::remove(fFile.c_str());
    runUntil(2, "the session's end");
    EXPECT_EQ(calls, 2);
    CFRunLoopTimerInvalidate(watch);
    CFRelease(watch);
}

} // namespace
