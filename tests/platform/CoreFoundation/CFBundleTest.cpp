/*
 * Tests CFBundle on a real bundle folder that the fixture builds afresh under /tmp for each test
 * and deletes afterwards. The tests open that folder and check its info dictionary, the lookup of
 * localized resources, the loading of its executable and the main bundle's replaceable resources
 * folder. Language choice depends on environment variables, which are process-wide, so they are
 * changed through a scoped guard that puts the old values back. The main bundle's resources path
 * is process-wide too, and the test that sets it also clears it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CFTestUtil.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace
{

// The parent folders come first because an ofstream doesn't create them. The stream is a
// temporary, so the file is flushed and closed by the time the function returns.
void WriteFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string BundlePathOf(CFURLRef url)
{
    if (!url)
        return "<none>";
    CFHolder<CFStringRef> p(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    return Utf8(p);
}

// Sets an environment variable, or unsets it for a null value, and restores the earlier state at
// the end of the scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : fName(name)
    {
        // The old value is copied before setenv or unsetenv runs, since either may invalidate the
        // pointer from getenv. fHad tells a variable that was unset from one that was set to an
        // empty text.
        const char* old = std::getenv(name);
        fHad = old != nullptr;
        if (old)
            fOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (fHad)
            setenv(fName.c_str(), fOld.c_str(), 1);
        else
            unsetenv(fName.c_str());
    }

private:
    std::string fName, fOld;
    bool fHad;
};

class CFBundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array.
        char tmpl[] = "/tmp/cfbundle-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        fRoot = tmpl;
        fBundle = fRoot / "Sample.bundle";
        const void* keys[] = {kCFBundleIdentifierKey, kCFBundleExecutableKey, kCFBundleVersionKey,
                              CFSTR("Custom")};
        const void* values[] = {CFSTR("com.orvo.test.sample"), CFSTR("Sample"), CFSTR("2.1.3"), CFSTR("yes")};
        CFHolder<CFDictionaryRef> info(CFDictionaryCreate(
            nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFHolder<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, info));
        // The length is passed explicitly because the data's bytes carry no terminating zero.
        WriteFile(fBundle / "Contents/Info.plist",
                  std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), CFDataGetLength(xml)));
        WriteFile(fBundle / "Contents/Resources/Global.txt", "global");
        WriteFile(fBundle / "Contents/Resources/en.lproj/Strings.xml", "en");
        WriteFile(fBundle / "Contents/Resources/de.lproj/Strings.xml", "de");
        // Legacy.xml exists under the language's old-style folder name alone, so finding it for
        // "de_DE" proves that "de" also leads to "German".
        WriteFile(fBundle / "Contents/Resources/German.lproj/Legacy.xml", "de-legacy");
        WriteFile(fBundle / "Contents/Resources/Base.lproj/Menu.xml", "base");
        WriteFile(fBundle / "Contents/Resources/Images/Knob.png", "png");
        // Lies beside the bundle, exactly where "../../.." from Contents/Resources leads
        // (Contents, Sample.bundle, fRoot). The lookups that try this path must fail although the
        // file exists.
        WriteFile(fRoot / "Outside.txt", "secret");
        fs::create_directories(fBundle / "Contents/Linux");
        // The file name must equal the CFBundleExecutableKey value above, "Sample", for the bundle
        // to find its executable.
        fs::copy_file(testsupport::BuildPath(BUNDLE_PLUGIN_PATH), fBundle / "Contents/Linux/Sample");
    }
    void TearDown() override { fs::remove_all(fRoot); }

    // The caller owns the returned reference and wraps it in a CFHolder.
    CFBundleRef Open()
    {
        CFHolder<CFURLRef> url(
            CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(fBundle.c_str()),
                                                    static_cast<CFIndex>(fBundle.string().size()), true));
        return CFBundleCreate(nullptr, url);
    }

    fs::path fRoot, fBundle;
};

TEST_F(CFBundleTest, InfoDictionaryIdentifierAndRegistry)
{
    CFHolder<CFBundleRef> b(Open());
    ASSERT_TRUE(b.get());
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(b), CFSTR("com.orvo.test.sample")));
    EXPECT_TRUE(CFEqual(CFBundleGetValueForInfoDictionaryKey(b, CFSTR("Custom")), CFSTR("yes")));
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(b, CFSTR("Missing")), nullptr);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.orvo.test.sample")), b.get());
    // Version 2.1.3 packed by digits: 02 for the major number, 1 and 3 sharing the next byte as
    // 0x13, 0x80 for a final release and 00 for the build.
    EXPECT_EQ(CFBundleGetVersionNumber(b), 0x02138000u);

    CFHolder<CFBundleRef> again(Open()); // the same folder gives the same bundle
    EXPECT_EQ(again.get(), b.get());

    // 21 is the length of the path in bytes, without the terminating zero.
    CFHolder<CFURLRef> missing(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>("/nonexistent/X.bundle"), 21, true));
    EXPECT_EQ(CFBundleCreate(nullptr, missing), nullptr);
}

// Each row sets the language variables and names one resource. "de_AT.UTF-8" falls back to "de";
// "fr_FR" has no folder, so Strings comes from "en", while Legacy, which "en" lacks, isn't found.
// Knob.png is found with its subfolder given and not without it.
TEST_F(CFBundleTest, ResourceLookupFollowsPreferredLanguages)
{
    CFHolder<CFBundleRef> b(Open());
    const std::string res = (fBundle / "Contents/Resources").string();
    struct Case
    {
        const char* language; // LANGUAGE
        const char* lang;     // LANG
        const char* name;
        const char* type;
        const char* subDir;
        std::string expected; // empty: not found
    } cases[] = {
        {"de:en", nullptr, "Strings", "xml", nullptr, res + "/de.lproj/Strings.xml"},
        {nullptr, "de_AT.UTF-8", "Strings", "xml", nullptr, res + "/de.lproj/Strings.xml"},
        {nullptr, "fr_FR.UTF-8", "Strings", "xml", nullptr, res + "/en.lproj/Strings.xml"},
        {nullptr, "C", "Strings.xml", nullptr, nullptr, res + "/en.lproj/Strings.xml"},
        {nullptr, "de_DE", "Legacy", "xml", nullptr, res + "/German.lproj/Legacy.xml"},
        {nullptr, "fr_FR", "Legacy", "xml", nullptr, ""},
        {nullptr, "ja_JP", "Menu", "xml", nullptr, res + "/Base.lproj/Menu.xml"},
        {"de", nullptr, "Global", "txt", nullptr, res + "/Global.txt"},
        {nullptr, nullptr, "Knob", ".png", "Images", res + "/Images/Knob.png"},
        {nullptr, nullptr, "Knob", "png", nullptr, ""},
        {nullptr, nullptr, "../../../Outside", "txt", nullptr, ""},
        {nullptr, nullptr, "Outside", "txt", "../../..", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " " + (c.language ? c.language : "-") + " " +
                     (c.lang ? c.lang : "-"));
        ScopedEnv language("LANGUAGE", c.language);
        // LC_ALL and LC_MESSAGES take precedence over LANG in locale selection, so a value set on
        // the machine would override the row's own.
        ScopedEnv all("LC_ALL", nullptr);
        ScopedEnv messages("LC_MESSAGES", nullptr);
        ScopedEnv lang("LANG", c.lang);
        CFHolder<CFStringRef> name(MakeString(c.name));
        CFHolder<CFStringRef> type(c.type ? MakeString(c.type) : nullptr);
        CFHolder<CFStringRef> sub(c.subDir ? MakeString(c.subDir) : nullptr);
        CFHolder<CFURLRef> url(CFBundleCopyResourceURL(b, name, type, sub));
        EXPECT_EQ(BundlePathOf(url), c.expected.empty() ? "<none>" : c.expected);
    }
    CFHolder<CFArrayRef> langs(CFBundleCopyBundleLocalizations(b));
    // One for each .lproj folder: en, de, German and Base; de and German count separately.
    EXPECT_EQ(CFArrayGetCount(langs), 4);
}

TEST_F(CFBundleTest, ExecutableLoadsAndExportsFunctions)
{
    CFHolder<CFBundleRef> b(Open());
    CFHolder<CFURLRef> exe(CFBundleCopyExecutableURL(b));
    EXPECT_EQ(BundlePathOf(exe), (fBundle / "Contents/Linux/Sample").string());
    // No explicit load comes before this: asking for a function loads the executable, as the check
    // of the loaded state below confirms.
    auto answer =
        reinterpret_cast<int (*)()>(CFBundleGetFunctionPointerForName(b, CFSTR("BundlePluginAnswer")));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);
    EXPECT_TRUE(CFBundleIsExecutableLoaded(b));
    EXPECT_EQ(CFBundleGetFunctionPointerForName(b, CFSTR("NoSuchFunction")), nullptr);
    // From here on the pointer in answer leads into unloaded code and must not be called.
    CFBundleUnloadExecutable(b);
    EXPECT_FALSE(CFBundleIsExecutableLoaded(b));
}

TEST_F(CFBundleTest, BundleLessMainBundleUsesTheResourcesFolderSetForIt)
{
    // A Get function gives no ownership, so this reference isn't put in a holder.
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_TRUE(main);
    EXPECT_EQ(main, CFBundleGetMainBundle());
    EXPECT_EQ(CFBundleGetIdentifier(main), nullptr); // a test program is not inside an .app
    CFHolder<CFStringRef> res(MakeString((fBundle / "Contents/Resources").string()));
    CFBundleSetMainBundleResourcesPath(res);
    CFHolder<CFURLRef> url(CFBundleCopyResourceURL(main, CFSTR("Global"), CFSTR("txt"), nullptr));
    EXPECT_EQ(BundlePathOf(url), (fBundle / "Contents/Resources/Global.txt").string());
    // Clears the process-wide setting, which would otherwise outlive the test and name a folder
    // that TearDown deletes.
    CFBundleSetMainBundleResourcesPath(nullptr);
    CFHolder<CFURLRef> gone(CFBundleCopyResourceURL(main, CFSTR("Global"), CFSTR("txt"), nullptr));
    EXPECT_EQ(gone.get(), nullptr);
}

} // namespace
