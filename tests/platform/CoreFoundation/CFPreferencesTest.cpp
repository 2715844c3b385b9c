/*
 * Sets, synchronises and reads back application preferences against a real folder, then checks
 * both the values held in memory and the plist files on disk. The fixture points XDG_CONFIG_HOME
 * at a config folder that does not exist yet, so a test either lets synchronising create it or
 * prepares files there first. ParseFile reads a saved file through the property list reader alone,
 * which shows what another process would see. Set values are held in the process until they are
 * synchronised, so the tests use separate application ids and do not meet each other's state.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "BinaryPlistBuilder.h"
#include "CFTestUtil.h"

namespace fs = std::filesystem;

namespace
{

// Copies the stream buffer as raw bytes, so nul bytes in binary property lists survive. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The caller owns the returned dictionary and must release it, here by putting it in a CFHolder.
// Null stands for a missing file, unreadable content or a top value that is not a dictionary, so
// tests assert on it before looking up keys.
CFDictionaryRef ParseFile(const fs::path& p)
{
    std::string bytes = ReadAll(p);
    CFHolder<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                          static_cast<CFIndex>(bytes.size())));
    CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    // The parser may return any property list type, and the cast below is only right for a
    // dictionary. The reference is owned here, so a value of another type has to be released
    // before null is returned.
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
    // The folder for a test must be in place before its first preferences call, since the variable
    // set here decides where files go. The config subfolder is only named, not created, which lets
    // tests see whether anything was written at all.
    void SetUp() override
    {
        // mkdtemp writes the unique name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/cfprefs-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        fDir = fs::path(tmpl) / "config";
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The text is copied because the pointer from getenv may stop being valid once setenv
        // changes the same variable.
        fOld = old ? old : "";
        setenv("XDG_CONFIG_HOME", fDir.c_str(), 1);
    }
    void TearDown() override
    {
        // An unset variable and an empty one were both stored as empty text, and both end up unset
        // here.
        if (fOld.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", fOld.c_str(), 1);
        // fDir is the config subfolder, so its parent, the folder mkdtemp made, is what has to go.
        fs::remove_all(fDir.parent_path());
    }
    // The suffix is appended as text because replacing the extension would damage dotted ids:
    // com.orvo.test.prefs would lose its last part and become com.orvo.test.plist.
    fs::path File(const char* app) { return fDir / (std::string(app) + ".plist"); }
    // Puts chosen bytes where the preferences code will look for them. It has to run before the
    // first read or write for that application id, so that the first load meets these bytes.
    void Store(const char* app, const std::string& bytes)
    {
        fs::create_directories(fDir);
        // The unnamed stream is closed at the end of the statement, so the bytes are in the file
        // before the next preferences call.
        std::ofstream(File(app), std::ios::binary) << bytes;
    }
    // Counts hidden files and folders too, which is how leftover temporary files show up. The
    // folder must exist, because the iterator throws otherwise.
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

    // Folder in which the property list files are expected, one level below the temporary folder.
    fs::path fDir;
    // Value of XDG_CONFIG_HOME before the test, empty when there was none.
    std::string fOld;
};

// Follows one value through its stages: set and visible in memory, absent from disk, written by
// synchronising, then removed again by setting null.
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

    // Setting alone must not touch the disk. The read that follows therefore has to be answered
    // from memory.
    EXPECT_FALSE(fs::exists(File("com.orvo.test.prefs")));
    CFHolder<CFPropertyListRef> seen(CFPreferencesCopyAppValue(CFSTR("Volume"), app));
    EXPECT_TRUE(CFEqual(seen, n));

    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.prefs")));
    ASSERT_TRUE(onDisk.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Volume")), n));
    // The nested dictionary is borrowed from onDisk, so it is not put in a holder and is valid
    // only while onDisk lives.
    auto window = static_cast<CFDictionaryRef>(CFDictionaryGetValue(onDisk, CFSTR("Window")));
    ASSERT_TRUE(window);
    // Only Name may be there. A count of 2 would mean that Later, added after the set call, had
    // reached the stored value.
    EXPECT_EQ(CFDictionaryGetCount(window), 1);
    EXPECT_EQ(EntriesInDir(), 1u); // no temporary file left behind

    // Removing a key.
    CFPreferencesSetAppValue(CFSTR("Volume"), nullptr, app);
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    CFHolder<CFDictionaryRef> after(ParseFile(File("com.orvo.test.prefs")));
    EXPECT_FALSE(CFDictionaryContainsKey(after, CFSTR("Volume")));
    // The expected result is null, so there is no reference to release.
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Volume"), app), nullptr);
}

// Uses the inode number of the file as a sign of rewriting: the same number means the file was
// left alone, another one means that a new file took its place.
TEST_F(CFPreferencesTest, SettingTheHeldValueWritesNothing)
{
    CFStringRef app = CFSTR("com.orvo.test.same");
    CFPreferencesSetAppValue(CFSTR("Name"), CFSTR("Main"), app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    // Every write puts a new file in place: another inode, made while the old file still stands.
    struct stat before;
    ASSERT_EQ(stat(File("com.orvo.test.same").c_str(), &before), 0);

    // The same text, an equal copy, and the removal of a key that is not there.
    CFPreferencesSetAppValue(CFSTR("Name"), CFSTR("Main"), app);
    // This string is built at run time, so the comparison with the held value has to go by content
    // and not rely on the caller passing the same object.
    CFHolder<CFStringRef> copy(CFStringCreateWithCString(nullptr, "Main", kCFStringEncodingUTF8));
    CFPreferencesSetAppValue(CFSTR("Name"), copy, app);
    CFPreferencesSetAppValue(CFSTR("Absent"), nullptr, app);
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    struct stat after;
    ASSERT_EQ(stat(File("com.orvo.test.same").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was written again";

    // A change and its undoing before the next synchronisation are both written.
    CFPreferencesSetAppValue(CFSTR("Name"), CFSTR("Other"), app);
    // The final value equals the one on disk, yet a write is expected. Setting a value marks the
    // change when it differs from the held one at that moment, and setting it back does not clear
    // the mark.
    CFPreferencesSetAppValue(CFSTR("Name"), CFSTR("Main"), app);
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    ASSERT_EQ(stat(File("com.orvo.test.same").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the change was not written";
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.same")));
    ASSERT_TRUE(onDisk.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Name")), CFSTR("Main")));
}

// With no pending change of its own, synchronising has to take over the state of the file, whether
// it was replaced, rewritten in place or deleted.
TEST_F(CFPreferencesTest, SynchroniseWithoutChangesTakesWhatAnotherProcessWrote)
{
    CFStringRef app = CFSTR("com.orvo.test.theirs");
    CFPreferencesSetAppValue(CFSTR("Name"), CFSTR("A"), app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    // Plays the other process by writing the file directly, past the preferences calls. In place
    // keeps the inode and changes the content; otherwise a finished file is renamed over the
    // target, which gives a new inode.
    auto writeTheirs = [&](const char* name, bool inPlace)
    {
        CFHolder<CFStringRef> value(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
        const void* keys[] = {CFSTR("Name")};
        const void* values[] = {value.get()};
        CFHolder<CFDictionaryRef> theirs(CFDictionaryCreate(
            nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFHolder<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, theirs));
        fs::path target = File("com.orvo.test.theirs");
        // The temporary file is in the same folder so that the rename stays within one file system
        // and replaces the target in one step.
        fs::path written = inPlace ? target : fDir / "theirs.tmp";
        // The stream is a temporary and closes at the end of this statement, so the rename below
        // moves a complete file.
        std::ofstream(written, std::ios::binary)
            .write(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), CFDataGetLength(xml));
        if (!inPlace)
            fs::rename(written, target);
    };
    // The steps differ in what they reveal. A to B keeps the text length but changes the inode, B
    // to Longer keeps the inode but adds five characters, and C is a replacement again. Detection
    // by size alone or by inode alone would miss one of them.
    struct Case
    {
        const char* name;
        bool inPlace;
    } const cases[] = {{"B", false}, {"Longer", true}, {"C", false}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeTheirs(c.name, c.inPlace);
        EXPECT_TRUE(CFPreferencesAppSynchronize(app));
        CFHolder<CFPropertyListRef> seen(CFPreferencesCopyAppValue(CFSTR("Name"), app));
        CFHolder<CFStringRef> expected(CFStringCreateWithCString(nullptr, c.name, kCFStringEncodingUTF8));
        EXPECT_TRUE(seen.get() && CFEqual(seen, expected));
    }
    // Removed by another process: the values go with it.
    fs::remove(File("com.orvo.test.theirs"));
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Name"), app), nullptr);
}

// A pending change and a newer file meet here. Keys changed in this process win, so Mine becomes 1
// and not old, while Theirs, which this process did not touch, is kept.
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
    // Nothing has been synchronised yet, so the folder does not exist and the stream below could
    // not create its file without it.
    fs::create_directories(fDir);
    std::ofstream(File("com.orvo.test.merge"), std::ios::binary)
        .write(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), CFDataGetLength(xml));

    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.merge")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Theirs")), CFSTR("2")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Mine")), CFSTR("1")));
    // The merge must reach memory as well as the file: Theirs was not set in this process, yet it
    // can now be read.
    CFHolder<CFPropertyListRef> theirsSeen(CFPreferencesCopyAppValue(CFSTR("Theirs"), app));
    EXPECT_TRUE(CFEqual(theirsSeen, CFSTR("2")));
}

// A file that cannot be parsed reads as having no values. On the next save its bytes are kept
// under the same name with .damaged added, and a new file takes its place.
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
    // CoreFoundation has one shared object for true, so comparing pointers is enough.
    EXPECT_EQ(CFDictionaryGetValue(onDisk, CFSTR("Fresh")), kCFBooleanTrue);
}

// A folder in the place of the file makes the write fail, because a file cannot be renamed over a
// folder. The change must stay both readable and pending afterwards.
TEST_F(CFPreferencesTest, FailedWriteIsReportedAndKeepsTheChange)
{
    CFStringRef app = CFSTR("com.orvo.test.blocked");
    fs::create_directories(File("com.orvo.test.blocked")); // a folder where the file should go
    CFPreferencesSetAppValue(CFSTR("Key"), CFSTR("value"), app);
    EXPECT_FALSE(CFPreferencesAppSynchronize(app));
    // The one entry is the blocking folder itself.
    EXPECT_EQ(EntriesInDir(), 1u); // the temporary file is gone
    CFHolder<CFPropertyListRef> still(CFPreferencesCopyAppValue(CFSTR("Key"), app));
    EXPECT_TRUE(CFEqual(still, CFSTR("value")));
    // Removes the obstacle. The next synchronise call comes without another set call, so it can
    // only write the change kept from the failed attempt.
    fs::remove(File("com.orvo.test.blocked"));
    EXPECT_TRUE(CFPreferencesAppSynchronize(app)); // the pending change is written on the next try
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.blocked")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Key")), CFSTR("value")));
}

// The id becomes part of a file name, so ids with a path separator, dot names and the empty id are
// refused at both ends: the value is not held in memory and synchronising reports failure.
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
    // With the id ../escape joined to the folder unchecked, the file would land here, one level
    // above config.
    EXPECT_FALSE(fs::exists(fDir.parent_path() / "escape.plist"));

    // A value without a property-list form is not stored.
    CFHolder<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
    CFPreferencesSetAppValue(CFSTR("Id"), uuid, CFSTR("com.orvo.test.ids"));
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Id"), CFSTR("com.orvo.test.ids")), nullptr);
}

// Values are stored with their own types and converted on reading. The valid flag tells a real 0
// or false from a missing or unusable value.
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
    // Text that is a number only in part is refused whole: 12a gives 0 with valid false, not 12.
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Text"), kCFPreferencesCurrentApplication, &valid), 0);
    EXPECT_FALSE(valid);
    EXPECT_FALSE(CFPreferencesGetAppBooleanValue(CFSTR("Missing"), kCFPreferencesCurrentApplication, &valid));
    EXPECT_FALSE(valid);
    CFHolder<CFArrayRef> keys(CFPreferencesCopyKeyList(kCFPreferencesCurrentApplication,
                                                       kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    // Flag, Count and Text are counted. Asking for Missing must not have added a key.
    EXPECT_EQ(CFArrayGetCount(keys), 3);
}

// Builds the string from a counted run of UTF-16 units, because a C string would end at the first
// nul. The caller owns the result.
CFStringRef PreferencesFromUnits(const std::vector<UniChar>& units)
{
    return CFStringCreateWithCharacters(nullptr, units.data(), static_cast<CFIndex>(units.size()));
}

// XML has no way to hold the characters U+0000 and U+0001, so the save must use a form that can.
// ParseFile does not ask for a particular format and so reads whichever was written.
TEST_F(CFPreferencesTest, TextThatXmlCannotHoldIsSavedWholeAndReadsBack)
{
    CFStringRef app = CFSTR("com.orvo.test.text");
    CFHolder<CFStringRef> control(PreferencesFromUnits({'a', 1, 'b'})),
        nul(PreferencesFromUnits({'a', 0, 'b'}));
    CFPreferencesSetAppValue(CFSTR("Control"), control, app);
    CFPreferencesSetAppValue(CFSTR("Nul"), nul, app);
    // Keys have to survive as well as values, so the control character is also used inside a key.
    CFPreferencesSetAppValue(control, CFSTR("as a key"), app);
    CFPreferencesSetAppValue(CFSTR("Plain"), CFSTR("text"), app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    // Another process reads every value whole.
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.text")));
    ASSERT_TRUE(onDisk.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Control")), control));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Nul")), nul));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, control), CFSTR("as a key")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Plain")), CFSTR("text")));
    // The next save keeps them and sets nothing aside.
    CFPreferencesSetAppValue(CFSTR("Later"), kCFBooleanTrue, app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    // A .damaged file here would mean that the second save could not read what the first one
    // wrote.
    EXPECT_FALSE(fs::exists(fDir / "com.orvo.test.text.plist.damaged"));
    CFHolder<CFPropertyListRef> seen(CFPreferencesCopyAppValue(CFSTR("Nul"), app));
    EXPECT_TRUE(CFEqual(seen, nul));
    EXPECT_EQ(EntriesInDir(), 1u);
}

// A file may hold dates far from the present. They must not make the file count as damaged, and
// saving another key must carry them along.
TEST_F(CFPreferencesTest, StoredDateOutsideTheLibraryRangeReadsAndLaterSavesSucceed)
{
    CFStringRef app = CFSTR("com.orvo.test.date");
    Store("com.orvo.test.date",
          "<plist version=\"1.0\"><dict><key>Until</key><date>2100-01-01T00:00:00Z</date>"
          "<key>Since</key><date>1800-01-01T00:00:00Z</date></dict></plist>");
    CFHolder<CFPropertyListRef> until(CFPreferencesCopyAppValue(CFSTR("Until"), app));
    ASSERT_TRUE(until.get());
    // From 2001 to 2100 there are 99 years with 24 leap days, so 99 * 365 + 24 = 36159 days, times
    // 86400 gives 3124137600 seconds.
    EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(until.get())), 3124137600.0);
    CFPreferencesSetAppValue(CFSTR("Fresh"), kCFBooleanTrue, app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.date")));
    ASSERT_TRUE(onDisk.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Until")), until));
    EXPECT_TRUE(CFDictionaryContainsKey(onDisk, CFSTR("Since")));
    EXPECT_EQ(CFDictionaryGetValue(onDisk, CFSTR("Fresh")), kCFBooleanTrue);
}

// The documents are read in this very process, so a crash in the reader would end the whole test
// program. Each must instead be treated as damaged: no values, bytes kept aside, and a fresh file
// written.
TEST_F(CFPreferencesTest, FilesThatOnceCrashedTheReaderAreSetAside)
{
    struct Case
    {
        const char* app;
        std::string bytes;
    };
    const Case cases[] = {
        {.app = "com.orvo.test.nested", .bytes = hostile::NestedArrays(100000)},
        {.app = "com.orvo.test.shared", .bytes = hostile::SharedDoubling(60)},
        {.app = "com.orvo.test.cycle", .bytes = hostile::SelfHolding()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.app);
        CFHolder<CFStringRef> app(MakeString(c.app));
        Store(c.app, c.bytes);
        EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Any"), app), nullptr);
        CFPreferencesSetAppValue(CFSTR("Fresh"), kCFBooleanTrue, app);
        EXPECT_TRUE(CFPreferencesAppSynchronize(app));
        // Compares with the stored bytes, so a shortened or converted copy does not pass.
        EXPECT_EQ(ReadAll(fDir / (std::string(c.app) + ".plist.damaged")), c.bytes);
        CFHolder<CFDictionaryRef> onDisk(ParseFile(File(c.app)));
        ASSERT_TRUE(onDisk.get());
        EXPECT_EQ(CFDictionaryGetValue(onDisk, CFSTR("Fresh")), kCFBooleanTrue);
    }
    // Text with a nul character, once fatal to read, now reads whole.
    BinaryPlistBuilder b;
    size_t key = b.Ascii("Name");
    // The builder calls return object numbers, which the dictionary uses to refer to its key and
    // value. Build is then told which object is the top one.
    size_t top = b.Dict({key}, {b.Utf16({'a', 0, 0x00E9})});
    Store("com.orvo.test.nul", b.Build(top));
    CFHolder<CFPropertyListRef> name(CFPreferencesCopyAppValue(CFSTR("Name"), CFSTR("com.orvo.test.nul")));
    CFHolder<CFStringRef> expected(PreferencesFromUnits({'a', 0, 0x00E9}));
    EXPECT_TRUE(CFEqual(name, expected));
}

// Cleaning up goes by name and by lock. The name must be a dot, the file name of this application,
// another dot and six characters; a matching file is removed only when no writer holds its lock.
TEST_F(CFPreferencesTest, TemporaryFilesOfKilledWritersAreRemoved)
{
    CFStringRef app = CFSTR("com.orvo.test.stale");
    fs::create_directories(fDir);
    // Two writers were killed mid-write; a third is still writing and holds its file locked.
    for (const char* name : {".com.orvo.test.stale.plist.a1B2c3", ".com.orvo.test.stale.plist.ZZZZZZ"})
        std::ofstream(fDir / name) << "<plist><dict><key>half";
    fs::path live = fDir / ".com.orvo.test.stale.plist.Live00";
    std::ofstream(live) << "<plist>";
    // A flock lock belongs to the opened file and not to the process, so a lock taken through this
    // descriptor also blocks an attempt made elsewhere in the same program.
    int fd = open(live.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // Files that merely look alike stay.
    std::ofstream(fDir / ".com.orvo.test.stale.plist.toolong7") << "x";
    std::ofstream(fDir / ".other.plist.a1B2c3") << "x";

    CFPreferencesSetAppValue(CFSTR("Key"), CFSTR("value"), app);
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    EXPECT_FALSE(fs::exists(fDir / ".com.orvo.test.stale.plist.a1B2c3"));
    EXPECT_FALSE(fs::exists(fDir / ".com.orvo.test.stale.plist.ZZZZZZ"));
    // This name fits the pattern too, so only the lock keeps it in place.
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(fDir / ".com.orvo.test.stale.plist.toolong7"));
    EXPECT_TRUE(fs::exists(fDir / ".other.plist.a1B2c3"));
    // Closing drops the lock, so it has to wait until synchronising is done.
    close(fd);
    CFHolder<CFDictionaryRef> onDisk(ParseFile(File("com.orvo.test.stale")));
    ASSERT_TRUE(onDisk.get());
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Key")), CFSTR("value")));
}

} // namespace
