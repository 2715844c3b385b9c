// Serialized resource files and the string table, with a table in the test's own resources
// folder.
#include "File/FileSpecification.h"
#include "XML/MissingStrings.h"
#include "XML/XMLSerializable.h"
#include "XML/XMLSerializableUtils.h"

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "support/TextHelpers.h"

using namespace Zorbine;

namespace
{

using testsupport::U;

// Builds a path only and creates nothing; /tmp stands in when HOME is not set.
std::string Scratch(char const* leaf)
{
    char const* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "/tmp") + "/" + leaf;
}

std::string ResourcesFolder()
{
    return Scratch("StringTableResources");
}

void WriteFile(std::string const& path, std::string const& text)
{
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before the caller goes on to read the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// GoogleTest runs SetUp once before the first test, so the table file and the resources path are
// in place before any lookup. The object registered below belongs to GoogleTest, which deletes it.
class TableEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        mkdir(ResourcesFolder().c_str(), 0755);
        WriteFile(ResourcesFolder() + "/LocalizableStrings.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource_list>\n<XSET "
                  "name=\"LocalizableStrings\">\n"
                  "<TEXT name=\"k\">The text for k</TEXT>\n"
                  "<TEXT name=\"Undo %s\">Undo %s &amp; more</TEXT>\n"
                  "<TEXT name=\"d\">hidden</TEXT><DBLE name=\"d\" value=\"1\"/>\n"
                  "<TEXT name=\"German\" lang=\"dede\">Deutsch</TEXT>\n"
                  "<TEXT name=\"caf\xC3\xA9\">coffee</TEXT>\n"
                  "</XSET>\n</resource_list>");
        CFStringRef path =
            CFStringCreateWithCString(nullptr, ResourcesFolder().c_str(), kCFStringEncodingUTF8);
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
    }
};

::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TableEnvironment);

} // namespace

TEST(StringTable, LooksKeysUp)
{
    struct Case
    {
        UString key;
        UString expected;
    };
    const Case cases[] = {
        {U("k"), U("The text for k")},
        {U("Undo %s"), U("Undo %s & more")},
        {U("d"), U("d")},           // the last item of that name is no text
        {U("German"), U("German")}, // other languages are not in the table
        {U("caf\xC3\xA9"), U("coffee")},
        {U("missing"), U("missing")},
        {U(""), U("")},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.key.utf8_str());
        EXPECT_EQ(LookupString(c.key), c.expected);
        // The second lookup shows that the first one, hit or miss, does not change the answer.
        EXPECT_EQ(LookupString(c.key), c.expected);
    }
    // These two go through the overload for plain C strings, the ones above through the one for
    // UString.
    EXPECT_EQ(LookupString("k"), U("The text for k"));
    EXPECT_EQ(LookupString("nothing"), U("nothing"));
}

TEST(StringTable, ReadsSerializedFiles)
{
    const std::string good = Scratch("good.xml");
    const std::string empty = Scratch("empty.xml");
    const std::string broken = Scratch("broken.xml");
    WriteFile(good, "<resource_list><XSET name='top'><SINT name='a' value='4'/></XSET></resource_list>");
    WriteFile(empty, "");
    WriteFile(broken, "<resource_list><XSET name='top'>");

    auto top = ReadSerializedFile(FileSpecification(U(good.c_str())));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetName(), U("top"));
    EXPECT_EQ(top->GetNumItems(), 1u);
    // A tree fresh from a file has to count as unchanged, although reading it added items.
    EXPECT_FALSE(top->HasChanged());

    // A file that does not exist and an empty specification give null. A file that is there but
    // cannot be parsed throws instead, as the loop below checks with an empty file and one without
    // its closing tags.
    EXPECT_EQ(ReadSerializedFile(FileSpecification(U(Scratch("no such file.xml").c_str()))), nullptr);
    EXPECT_EQ(ReadSerializedFile(FileSpecification()), nullptr);
    for (std::string const& bad : {empty, broken})
    {
        SCOPED_TRACE(bad);
        try
        {
            ReadSerializedFile(FileSpecification(U(bad.c_str())));
            ADD_FAILURE() << "no exception";
        }
        catch (int code)
        {
            EXPECT_EQ(code, -50);
        }
    }

    // Finds by name and extension the file that SetUp wrote into the resources folder.
    auto table = ReadSerializedResourceFile(U("LocalizableStrings"), U("xml"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetUStringItemValue(U("k")), U("The text for k"));
    EXPECT_EQ(ReadSerializedResourceFile(U("NoSuchResource"), U("xml")), nullptr);
}

namespace
{

// Guards gMissing while the observer adds to it. The test reads the list without the lock, after
// the observer has been removed.
std::mutex gMissingMutex;
std::vector<UString> gMissing;

void RecordMissing(UString const& key)
{
    std::lock_guard<std::mutex> lock(gMissingMutex);
    gMissing.push_back(key);
}

} // namespace

TEST(StringTable, TellsTheObserverEveryKeyItHasNoTextFor)
{
    SetMissingStringObserver(RecordMissing);
    // 'k' and 'Undo %s' have texts and must not be reported. 'missing' is looked up twice and
    // expected twice, so the observer is told of every failed lookup, not once for each key.
    for (char const* key : {"k", "missing", "d", "German", "", "Undo %s", "missing"})
        LookupString(key);
    SetMissingStringObserver(nullptr);
    // With the observer removed, this miss must not reach the list.
    LookupString("after");
    const std::vector<UString> expected = {U("missing"), U("d"), U("German"), U(""), U("missing")};
    EXPECT_EQ(gMissing, expected);
}
