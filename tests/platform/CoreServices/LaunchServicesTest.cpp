/*
 * Checks how an application path is turned into a program and started, and how the reported system
 * version follows from a setting. The fixture lays out a shell script, a nested bundle linking to
 * it and an empty bundle in a scratch folder, and points two environment variables there; Open
 * then wraps a path and its items in a launch spec. Started programs run on their own, so the
 * script appends its path and arguments to a common file, which the launch test polls until the
 * expected text is there. The version test uses none of this and just sets one variable and reads
 * the numbers back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "CoreServices/CoreServices.h"
#include "support/BoundedWait.h"
#include "support/ScratchDir.h"

namespace
{

using testsupport::kGuardMs;

// A file that does not exist reads as an empty string, so polling can begin before the first
// program has written.
std::string ReadLaunchFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Marks the URL as a folder even for plain items such as /tmp/one; the arguments are expected
// without a trailing slash all the same. The caller releases the result.
CFURLRef FileURL(const std::string& path)
{
    return CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                   static_cast<CFIndex>(path.size()), true);
}

class LaunchServices : public testing::Test
{
protected:
    void SetUp() override
    {
        // A program that notes its arguments, once as a plain file and once inside a bundle.
        fProgram = fDir + "/noter";
        // $0 is the path the script was started by, so the log tells a start through the bundle's
        // link from a direct one. Without arguments the line ends in a space.
        std::ofstream(fProgram) << "#!/bin/sh\necho \"$0 $*\" >> '" << fDir << "/started'\n";
        chmod(fProgram.c_str(), 0755);
        // The program is expected in Contents/Linux under the name Info.plist gives. Empty.app
        // gets a Contents folder with nothing in it, for the case without an executable.
        const std::string contents = fDir + "/Ext/Fendral.kext/Contents/MacOS/Tessaly.app/Contents";
        ASSERT_EQ(
            std::system(("mkdir -p '" + contents + "/Linux' '" + fDir + "/Ext/Empty.app/Contents'").c_str()),
            0);
        std::ofstream(contents + "/Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                                                   "version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                                                   "<string>Tessaly</string></dict></plist>\n";
        ASSERT_EQ(symlink(fProgram.c_str(), (contents + "/Linux/Tessaly").c_str()), 0);
        setenv("ORVO_EXTENSIONS_DIR", (fDir + "/Ext").c_str(), 1);
        // Two entries parted by a colon, each a path and what it stands for. Quellmar.app fits
        // both; if the shorter one won, it would lead to a Quellmar.app in the scratch folder,
        // which does not exist.
        setenv("ORVO_APPLICATION_PATHS",
               ("/Applications/Quellmar.app=" + fProgram + ":/Applications=" + fDir).c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ORVO_EXTENSIONS_DIR");
        unsetenv("ORVO_APPLICATION_PATHS");
    }
    // Builds the spec from borrowed objects: url and list stay owned here and are released after
    // the call. A URL returned through launched belongs to the caller.
    OSStatus Open(const std::string& app, LSLaunchFlags flags, const std::vector<std::string>& items = {},
                  CFURLRef* launched = nullptr)
    {
        CFURLRef url = FileURL(app);
        CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (const std::string& i : items)
        {
            // An item equal to the application is the very same URL object; the extra retain
            // balances the release below, as the array keeps its own reference.
            CFURLRef u = i == app ? static_cast<CFURLRef>(CFRetain(url)) : FileURL(i);
            CFArrayAppendValue(list, u);
            CFRelease(u);
        }
        LSLaunchURLSpec spec{url, list, nullptr, flags, nullptr};
        const OSStatus r = LSOpenFromURLSpec(&spec, launched);
        CFRelease(list);
        CFRelease(url);
        return r;
    }
    // Has to stand before fDir, which is initialised from it.
    testsupport::ScratchDir fScratch{"orvo-ls"};
    std::string fDir = fScratch.Path();
    std::string fProgram;
};

// An application path leads to its program through the setting (longest folder first), through the
// extensions folder, or as it stands; a bundle starts its executable. Items become arguments unless
// no parameters are asked for, and the application itself never does.
TEST_F(LaunchServices, OpensTheProgramAnApplicationPathStandsFor)
{
    CFURLRef launched = nullptr;
    ASSERT_EQ(Open("/Applications/Quellmar.app", kLSLaunchNoParams | kLSLaunchDontAddToRecents,
                   {"/Applications/Quellmar.app"}, &launched),
              noErr);
    ASSERT_NE(launched, nullptr);
    CFRelease(launched);
    // Each start is awaited before the next, because the programs share one log: run together,
    // they could write in any order and the exact comparison below would fail.
    testsupport::SpinUntil([&] { return ReadLaunchFile(fDir + "/started").size() > 0; }, kGuardMs,
                           "the first program");
    ASSERT_EQ(Open("/System/Library/Extensions/Fendral.kext/Contents/MacOS/Tessaly.app", 0x10B00,
                   {"/System/Library/Extensions/Fendral.kext/Contents/MacOS/Tessaly.app"}),
              noErr);
    testsupport::SpinUntil(
        [&]
        {
            const std::string started = ReadLaunchFile(fDir + "/started");
            // Two newlines mean that the second program's line is complete, not merely begun.
            return std::count(started.begin(), started.end(), '\n') == 2;
        },
        kGuardMs, "the bundle's program");
    ASSERT_EQ(Open("/Applications/noter", kLSLaunchDefaults, {"/tmp/one", "/tmp/two"}), noErr);
    testsupport::SpinUntil([&] { return ReadLaunchFile(fDir + "/started").find("two") != std::string::npos; },
                           kGuardMs, "the program with arguments");
    // The first two lines have no arguments, though the application was given as its own item. The
    // third shows /Applications/noter led to the scratch folder by the shorter entry.
    EXPECT_EQ(ReadLaunchFile(fDir + "/started"),
              fProgram + " \n" + fDir +
                  "/Ext/Fendral.kext/Contents/MacOS/Tessaly.app/Contents/Linux/Tessaly \n" + fDir +
                  "/noter /tmp/one /tmp/two\n");

    // A bundle that is not where its path leads is found by name beside the extensions folder.
    ASSERT_EQ(
        std::system(("mkdir -p '" + fDir + "/Applications' && ln -s '" + fDir +
                     "/Ext/Fendral.kext/Contents/MacOS/Tessaly.app' '" + fDir + "/Applications/Found.app'")
                        .c_str()),
        0);
    // Starts as an error, so that noErr has to come from the call.
    OSStatus found = paramErr;
    CFStringRef foundProgram =
        LSCopyProgramPathForApplicationPath(CFSTR("/Somewhere/Else/Found.app"), &found);
    EXPECT_EQ(found, noErr);
    if (foundProgram)
        CFRelease(foundProgram);

    // Missing.app leads to a path where nothing is, while Empty.app and the scratch folder itself
    // exist but hold no program to start, which is a different error.
    struct Case
    {
        const char* app;
        OSStatus result;
    };
    for (const Case& c : {Case{.app = "/Applications/Missing.app", .result = kLSApplicationNotFoundErr},
                          Case{.app = "/System/Library/Extensions/Empty.app", .result = kLSNoExecutableErr},
                          Case{.app = "/Applications", .result = kLSNoExecutableErr}})
        EXPECT_EQ(Open(c.app, kLSLaunchNoParams), c.result) << c.app;
    EXPECT_EQ(LSOpenFromURLSpec(nullptr, nullptr), paramErr);
    OSStatus why = noErr;
    CFStringRef program = LSCopyProgramPathForApplicationPath(CFSTR("/Applications/Quellmar.app"), &why);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(why, noErr);
    char text[1024] = {};
    CFStringGetCString(program, text, sizeof text, kCFStringEncodingUTF8);
    EXPECT_EQ(text, fProgram);
    CFRelease(program);
}

TEST(Gestalt, SystemVersionFromTheSetting)
{
    struct Case
    {
        const char* setting;
        // packed holds the version as hex digits: two for major, one for minor, one for bugFix. A
        // minor above 9 is held at 9, so 10.15.7 becomes 0x1097 while minor alone still says 15.
        SInt32 major, minor, bugFix, packed;
    };
    // A setting with a part missing or with text after it is not used in part: like no setting at
    // all, it gives 10.9.5 as a whole.
    for (const Case& c : {Case{.setting = "10.6.8", .major = 10, .minor = 6, .bugFix = 8, .packed = 0x1068},
                          Case{.setting = "10.6.7", .major = 10, .minor = 6, .bugFix = 7, .packed = 0x1067},
                          Case{.setting = "11.2.3", .major = 11, .minor = 2, .bugFix = 3, .packed = 0x1123},
                          Case{.setting = "10.15.7", .major = 10, .minor = 15, .bugFix = 7, .packed = 0x1097},
                          Case{.setting = nullptr, .major = 10, .minor = 9, .bugFix = 5, .packed = 0x1095},
                          Case{.setting = "10.6", .major = 10, .minor = 9, .bugFix = 5, .packed = 0x1095},
                          Case{.setting = "10.6.8x", .major = 10, .minor = 9, .bugFix = 5, .packed = 0x1095}})
    {
        // The unset branch matters because the previous case's value would otherwise still be
        // there.
        if (c.setting)
            setenv("ORVO_SYSTEM_VERSION", c.setting, 1);
        else
            unsetenv("ORVO_SYSTEM_VERSION");
        SInt32 major = 0, minor = 0, bugFix = 0, packed = 0;
        EXPECT_EQ(Gestalt(gestaltSystemVersionMajor, &major), noErr);
        EXPECT_EQ(Gestalt(gestaltSystemVersionMinor, &minor), noErr);
        EXPECT_EQ(Gestalt(gestaltSystemVersionBugFix, &bugFix), noErr);
        EXPECT_EQ(Gestalt(gestaltSystemVersion, &packed), noErr);
        const char* s = c.setting ? c.setting : "unset";
        EXPECT_EQ(major, c.major) << s;
        EXPECT_EQ(minor, c.minor) << s;
        EXPECT_EQ(bugFix, c.bugFix) << s;
        EXPECT_EQ(packed, c.packed) << s;
    }
    unsetenv("ORVO_SYSTEM_VERSION");
    SInt32 r = 0;
    // An unknown selector and a null result pointer are different errors; this one has a valid
    // pointer, the next a valid selector.
    EXPECT_EQ(Gestalt(0x6e6f6e65 /* "none" */, &r), gestaltUndefSelectorErr);
    EXPECT_EQ(Gestalt(gestaltSystemVersionMajor, nullptr), paramErr);
}

} // namespace
