#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CFTestUtil.h"

namespace fs = std::filesystem;

namespace
{

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

CFDictionaryRef ParseFile(const fs::path& p)
{
    std::string bytes = ReadAll(p);
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                          static_cast<CFIndex>(bytes.size())));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    if (plist && CFGetTypeID(plist) != CFDictionaryGetTypeID())
    {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

// Each test gets its own config folder.
class CFPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cfprefs-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        fDir = fs::path(tmpl) / "config";
        const char* old = std::getenv("XDG_CONFIG_HOME");
        fOld = old ? old : "";
        setenv("XDG_CONFIG_HOME", fDir.c_str(), 1);
    }
    void TearDown() override
    {
        if (fOld.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", fOld.c_str(), 1);
        fs::remove_all(fDir.parent_path());
    }
    fs::path File(const char* app) { return fDir / (std::string(app) + ".plist"); }
    size_t EntriesInDir()
    {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(fDir))
        {
            (void)e;
            ++n;
        }
        return n;
    }

    fs::path fDir;
    std::string fOld;
};

TEST_F(CFPreferencesTest, ValuesReachAValidFileOnlyWhenSynchronised)
{
    CFStringRef app = CFSTR("com.orvo.test.prefs");
    int32_t volume = -12;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &volume));
    CFHolder<CFMutableDictionaryRef> nested(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(nested, CFSTR("Name"), CFSTR("Caf\xC3\xA9"));
    CFPreferencesSetAppValue(CFSTR("Volume"), n, app);
    CFPreferencesSetAppValue(CFSTR("Window"), nested, app);
    // The stored value is a copy: later changes of the caller's dictionary do not leak in.
    CFDictionarySetValue(nested, CFSTR("Later"), kCFBooleanTrue);

    EXPECT_FALSE(fs::exists(File("com.orvo.test.prefs")));
    CFHolder<CFPropertyListRef> seen(CFPreferencesCopyAppValue(CFSTR("Volume"), app));
    EXPECT_TRUE(CFEqual(seen, n));

    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.prefs")));
    ASSERT_TRUE(onDisk.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Volume")), n));
    auto window = static_cast<CFDictionaryRef>(CFDictionaryGetValue(onDisk, CFSTR("Window")));
    ASSERT_TRUE(window);
    EXPECT_EQ(CFDictionaryGetCount(window), 1);
    EXPECT_EQ(EntriesInDir(), 1u); // no temporary file left behind

    // Removing a key.
    CFPreferencesSetAppValue(CFSTR("Volume"), nullptr, app);
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    CFHolder<CFDictionaryRef> after(ParseFile(File("com.orvo.test.prefs")));
    EXPECT_FALSE(CFDictionaryContainsKey(after, CFSTR("Volume")));
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Volume"), app), nullptr);
}

TEST_F(CFPreferencesTest, SynchroniseMergesChangesMadeByAnotherProcess)
{
    CFStringRef app = CFSTR("com.orvo.test.merge");
    CFPreferencesSetAppValue(CFSTR("Mine"), CFSTR("1"), app);
    // Another process writes the file meanwhile.
    const void* keys[] = {CFSTR("Theirs"), CFSTR("Mine")};
    const void* values[] = {CFSTR("2"), CFSTR("old")};
    CFHolder<CFDictionaryRef> theirs(CFDictionaryCreate(
        nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFHolder<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, theirs));
    fs::create_directories(fDir);
    std::ofstream(File("com.orvo.test.merge"), std::ios::binary)
        .write(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), CFDataGetLength(xml));

    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.merge")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Theirs")), CFSTR("2")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Mine")), CFSTR("1")));
    CFHolder<CFPropertyListRef> theirsSeen(CFPreferencesCopyAppValue(CFSTR("Theirs"), app));
    EXPECT_TRUE(CFEqual(theirsSeen, CFSTR("2")));
}

TEST_F(CFPreferencesTest, DamagedFileIsKeptAsideNotOverwritten)
{
    CFStringRef app = CFSTR("com.orvo.test.damaged");
    fs::create_directories(fDir);
    std::ofstream(File("com.orvo.test.damaged")) << "<plist><dict><key>half";
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Any"), app), nullptr);
    CFPreferencesSetAppValue(CFSTR("Fresh"), kCFBooleanTrue, app);
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    EXPECT_EQ(ReadAll(fDir / "com.orvo.test.damaged.plist.damaged"), "<plist><dict><key>half");
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.damaged")));
    ASSERT_TRUE(onDisk.get());
    EXPECT_EQ(CFDictionaryGetValue(onDisk, CFSTR("Fresh")), kCFBooleanTrue);
}

TEST_F(CFPreferencesTest, FailedWriteIsReportedAndKeepsTheChange)
{
    CFStringRef app = CFSTR("com.orvo.test.blocked");
    fs::create_directories(File("com.orvo.test.blocked")); // a folder where the file should go
    CFPreferencesSetAppValue(CFSTR("Key"), CFSTR("value"), app);
    EXPECT_FALSE(CFPreferencesAppSynchronize(app));
    EXPECT_EQ(EntriesInDir(), 1u); // the temporary file is gone
    CFHolder<CFPropertyListRef> still(CFPreferencesCopyAppValue(CFSTR("Key"), app));
    EXPECT_TRUE(CFEqual(still, CFSTR("value")));
    fs::remove(File("com.orvo.test.blocked"));
    EXPECT_TRUE(CFPreferencesAppSynchronize(app)); // the pending change is written on the next try
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.blocked")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Key")), CFSTR("value")));
}

TEST_F(CFPreferencesTest, ApplicationIdsThatCannotNameAFileAreRefused)
{
    for (const char* bad : {"", ".", "..", "../escape", "a/b"})
    {
        SCOPED_TRACE(bad);
        CFHolder<CFStringRef> app(MakeString(bad));
        CFPreferencesSetAppValue(CFSTR("Key"), CFSTR("v"), app);
        EXPECT_FALSE(CFPreferencesAppSynchronize(app));
        EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Key"), app), nullptr);
    }
    EXPECT_FALSE(fs::exists(fDir.parent_path() / "escape.plist"));

    // A value without a property-list form is not stored.
    CFHolder<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    CFPreferencesSetAppValue(CFSTR("Id"), uuid, CFSTR("com.orvo.test.ids"));
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Id"), CFSTR("com.orvo.test.ids")), nullptr);
}

TEST_F(CFPreferencesTest, CurrentApplicationAndTypedReads)
{
    CFPreferencesSetAppValue(CFSTR("Flag"), CFSTR("YES"), kCFPreferencesCurrentApplication);
    int64_t seven = 7;
    CFHolder<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &seven));
    CFPreferencesSetAppValue(CFSTR("Count"), n, kCFPreferencesCurrentApplication);
    CFPreferencesSetAppValue(CFSTR("Text"), CFSTR("12a"), kCFPreferencesCurrentApplication);
    EXPECT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
    // Without a bundle identifier the program's name names the file.
    EXPECT_TRUE(fs::exists(File("test_CoreFoundation")));

    Boolean valid = false;
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("Flag"), kCFPreferencesCurrentApplication, &valid));
    EXPECT_TRUE(valid);
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Count"), kCFPreferencesCurrentApplication, &valid), 7);
    EXPECT_TRUE(valid);
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Text"), kCFPreferencesCurrentApplication, &valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_FALSE(CFPreferencesGetAppBooleanValue(CFSTR("Missing"), kCFPreferencesCurrentApplication, &valid));
    EXPECT_FALSE(valid);
    CFHolder<CFArrayRef> keys(CFPreferencesCopyKeyList(kCFPreferencesCurrentApplication,
                                                       kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    EXPECT_EQ(CFArrayGetCount(keys), 3);
}

} // namespace
