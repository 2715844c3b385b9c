// The string table's first read: a table that cannot be read throws to the caller and is tried
// again on the next lookup; without a table every key stands for itself.
#include "XML/MissingStrings.h"
#include "XML/XMLSerializableUtils.h"

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>

using namespace Zorbine;

namespace
{
std::vector<UString> gMissing;
} // namespace

TEST(StringTableFirstRead, ThrowsThenRetriesThenFallsBackToKeys)
{
    char const* home = std::getenv("HOME");
    const std::string folder = std::string(home != nullptr ? home : "/tmp") + "/RetryResources";
    const std::string table = folder + "/LocalizableStrings.xml";
    mkdir(folder.c_str(), 0755);
    std::ofstream(table, std::ios::trunc) << "<resource_list><XSET name='s'><TEXT name='k'>v</TEXT>";
    CFStringRef path = CFStringCreateWithCString(nullptr, folder.c_str(), kCFStringEncodingUTF8);
    CFBundleSetMainBundleResourcesPath(path);
    CFRelease(path);

    SetMissingStringObserver([](UString const& key) { gMissing.push_back(key); });
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            LookupString("k");
            ADD_FAILURE() << "a broken table was taken";
        }
        catch (int code)
        {
            EXPECT_EQ(code, -50);
        }
    }

    // Once the table is gone, the read succeeds with no table: every key is its own text, and
    // each one is missing. A lookup that threw reported nothing.
    EXPECT_TRUE(gMissing.empty());
    std::remove(table.c_str());
    for (char const* key : {"k", "", "Save"})
    {
        EXPECT_EQ(LookupString(key), UString(key, UString::kOneByteEncoding));
        EXPECT_EQ(LookupString(UString(key, UString::kOneByteEncoding)),
                  UString(key, UString::kOneByteEncoding));
    }
    SetMissingStringObserver(nullptr);
    EXPECT_EQ(gMissing.size(), 6u);
    CFBundleSetMainBundleResourcesPath(nullptr);
}
