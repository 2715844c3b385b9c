/*
 * Exercises file, folder and memory handle calls in the style of the classic Mac API against real
 * files on disk. The fixture makes a new folder under /tmp for a test and keeps its FSRef, from
 * which children are looked up by UTF-16 name. Items are made with POSIX or stream calls and
 * examined through the API, or made through the API and checked with stat, so that the two views
 * confirm one another. The last two tests use no fixture: one points the process environment at a
 * scratch home folder and restores it at its end, the other works on memory alone.
 */
#include "CoreServices/CoreServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{

// Widens each char to one UTF-16 unit, which is right for ASCII only; the test with an accented
// name therefore spells out its units. The whole range is copied, so a zero byte in the middle
// survives.
std::vector<UniChar> Name(std::string const& ascii)
{
    return std::vector<UniChar>(ascii.begin(), ascii.end());
}

// A scratch folder for one test, removed afterwards.
class FileManager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to the literal.
        char pattern[] = "/tmp/orvo-fm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<UInt8 const*>(fDir.c_str()), &fDirRef, nullptr), noErr);
    }

    // Goes through the shell because the folder still has content. Single quotes are enough, as
    // the name comes from the fixed pattern in SetUp.
    void TearDown() override { std::system(("rm -rf '" + fDir + "'").c_str()); }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the bytes can be read as soon as this returns. Earlier content is replaced.
    void WriteFile(std::string const& name, std::string const& bytes)
    {
        std::ofstream(fDir + "/" + name, std::ios::binary) << bytes;
    }

    // Looks up a direct child of the scratch folder and hands back the API's status. The count
    // travels apart from the units, so an empty name or one with a zero unit reaches the API
    // unchanged.
    OSErr Child(std::string const& name, FSRef& ref)
    {
        std::vector<UniChar> units = Name(name);
        return FSMakeFSRefUnicode(&fDirRef, units.size(), units.data(), 0, &ref);
    }

    // Absolute and without a trailing slash; callers add the slash and the name.
    std::string fDir;
    FSRef fDirRef;
};

} // namespace

// A child name is a single component and not a path: "sub/../a.txt" gives bdNamErr although that
// path leads to an existing file, while a well-formed name without an item gives fnfErr.
TEST_F(FileManager, LooksUpChildrenAndRefusesUnsafeNames)
{
    WriteFile("a.txt", "abc");
    mkdir((fDir + "/sub").c_str(), 0777);
    struct Case
    {
        // A std::string and not a char pointer, so that the case with a zero byte keeps its three
        // characters.
        std::string name;
        OSErr status;
    } const cases[] = {
        {"a.txt", noErr},
        {"sub", noErr},
        {"missing", fnfErr},
        {"..", bdNamErr},
        {".", bdNamErr},
        {"sub/../a.txt", bdNamErr},
        {std::string("a\0b", 3), bdNamErr},
        {"", bdNamErr},
    };
    for (Case const& c : cases)
    {
        FSRef ref;
        EXPECT_EQ(Child(c.name, ref), c.status) << c.name;
    }
    FSRef file;
    ASSERT_EQ(Child("a.txt", file), noErr);
    std::vector<UniChar> name = Name("x");
    FSRef ignored;
    // This parent is a valid reference to a file, which must be told apart from the zeroed one
    // below, which is no reference at all.
    EXPECT_EQ(FSMakeFSRefUnicode(&file, 1, name.data(), 0, &ignored), errFSNotAFolder);
    FSRef garbage{};
    EXPECT_EQ(FSMakeFSRefUnicode(&garbage, 1, name.data(), 0, &ignored), errFSBadFSRef);
}

TEST_F(FileManager, CatalogInfoNamesParentsAndTheRoot)
{
    // The name is written as UTF-8 and looked up as UTF-16: the bytes C3 A9 are the one unit
    // 0x00E9, so nine bytes on disk match eight units.
    WriteFile("caf\xC3\xA9.txt", "12345");
    std::vector<UniChar> units = {'c', 'a', 'f', 0x00E9, '.', 't', 'x', 't'};
    FSRef file;
    ASSERT_EQ(FSMakeFSRefUnicode(&fDirRef, units.size(), units.data(), 0, &file), noErr);
    FSCatalogInfo info{};
    HFSUniStr255 name{};
    FSRef parent;
    // One call fills three outputs: the fields of info chosen by the mask, the name and the
    // parent's reference. An output that is not wanted is passed as null.
    ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoNodeFlags | kFSCatInfoParentDirID | kFSCatInfoDataSizes,
                               &info, &name, nullptr, &parent),
              noErr);
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, 0);
    EXPECT_EQ(info.dataLogicalSize, 5u);
    EXPECT_EQ(std::vector<UniChar>(name.unicode, name.unicode + name.length), units);
    EXPECT_EQ(FSCompareFSRefs(&parent, &fDirRef), noErr);
    FSCatalogInfo dirInfo{};
    ASSERT_EQ(FSGetCatalogInfo(&fDirRef, kFSCatInfoNodeID, &dirInfo, nullptr, nullptr, nullptr), noErr);
    // The parent id read from the file has to equal the id the folder gives for itself, or ids
    // could not be used to walk upwards.
    EXPECT_EQ(info.parentDirID, dirInfo.nodeID);

    FSRef root;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<UInt8 const*>("/"), &root, nullptr), noErr);
    // The root has no parent, so fixed ids stand for it and for what is above it. name still holds
    // the eight units of the file here, so a length of 0 shows that this call has written it.
    ASSERT_EQ(FSGetCatalogInfo(&root, kFSCatInfoNodeFlags | kFSCatInfoParentDirID | kFSCatInfoNodeID, &info,
                               &name, nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.parentDirID, static_cast<UInt32>(fsRtParID));
    EXPECT_EQ(info.nodeID, static_cast<UInt32>(fsRtDirID));
    EXPECT_NE(info.nodeFlags & kFSNodeIsDirectoryMask, 0);
    EXPECT_EQ(name.length, 0);
}

// The first failure could come from the missing path alone. The second, when the path leads to a
// file again, shows that a reference is bound to the item and not to its name.
TEST_F(FileManager, AReferenceToADeletedOrReplacedItemNoLongerResolves)
{
    WriteFile("f", "x");
    FSRef ref;
    ASSERT_EQ(Child("f", ref), noErr);
    unlink((fDir + "/f").c_str());
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), fnfErr);
    WriteFile("f", "y"); // a new file under the old name is another item
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr), fnfErr);
    // A new lookup succeeds, so the failure above belongs to the old reference and not to the new
    // file.
    FSRef again;
    EXPECT_EQ(Child("f", again), noErr);
}

// The steps build on one another: the reference and id from the first creation are used for the
// file inside, for the FSSpec and for the deletions at the end.
TEST_F(FileManager, CreatesFoldersAndFilesOnce)
{
    std::vector<UniChar> name = Name("new");
    FSRef made;
    UInt32 dirID = 0;
    ASSERT_EQ(FSCreateDirectoryUnicode(&fDirRef, name.size(), name.data(), kFSCatInfoNone, nullptr, &made,
                                       nullptr, &dirID),
              noErr);
    struct stat st;
    ASSERT_EQ(stat((fDir + "/new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A second creation under the same name is an error and does not hand back the existing
    // folder. The outputs are optional, hence the nulls.
    EXPECT_EQ(FSCreateDirectoryUnicode(&fDirRef, name.size(), name.data(), kFSCatInfoNone, nullptr, nullptr,
                                       nullptr, nullptr),
              dupFNErr);
    std::vector<UniChar> fileName = Name("file");
    FSRef file;
    ASSERT_EQ(
        FSCreateFileUnicode(&made, fileName.size(), fileName.data(), kFSCatInfoNone, nullptr, &file, nullptr),
        noErr);
    EXPECT_EQ(FSCreateFileUnicode(&made, fileName.size(), fileName.data(), kFSCatInfoNone, nullptr, nullptr,
                                  nullptr),
              dupFNErr);
    UInt8 path[1024];
    ASSERT_EQ(FSRefMakePath(&file, path, sizeof path), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), fDir + "/new/file");
    // Four bytes cannot hold even "/tmp/", and the call reports that instead of returning a
    // shortened path.
    EXPECT_EQ(FSRefMakePath(&file, path, 4), paramErr);

    // The folder id leads back to the folder through an FSSpec.
    FSSpec spec;
    // The name is a Pascal string, whose first byte is its length. With length 0 the spec means
    // the folder dirID itself.
    ASSERT_EQ(FSMakeFSSpec(0, static_cast<SInt32>(dirID), reinterpret_cast<ConstStr255Param>("\0"), &spec),
              noErr);
    FSRef viaSpec;
    ASSERT_EQ(FSpMakeFSRef(&spec, &viaSpec), noErr);
    EXPECT_EQ(FSCompareFSRefs(&viaSpec, &made), noErr);
    // Length 4, then the name. The folder is known but has no such child, hence fnfErr; the
    // unknown folder id in the next check gives dirNFErr instead.
    EXPECT_EQ(
        FSMakeFSSpec(0, static_cast<SInt32>(dirID), reinterpret_cast<ConstStr255Param>("\4none"), &spec),
        fnfErr);
    EXPECT_EQ(FSMakeFSSpec(0, 99999, reinterpret_cast<ConstStr255Param>("\0"), &spec), dirNFErr);
    EXPECT_EQ(FSDeleteObject(&made), fBsyErr); // not empty
    EXPECT_EQ(FSDeleteObject(&file), noErr);
    EXPECT_EQ(FSDeleteObject(&made), noErr);
}

TEST_F(FileManager, FinderInfoLivesInAnExtendedAttribute)
{
    WriteFile("typed", "");
    FSRef ref;
    ASSERT_EQ(Child("typed", ref), noErr);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    // finderInfo is raw storage in the catalog info, viewed here as a FileInfo. Writing through
    // the pointer changes info itself, which is then passed to FSSetCatalogInfo.
    FileInfo* finder = reinterpret_cast<FileInfo*>(info.finderInfo);
    EXPECT_EQ(finder->fileType, 0u);
    finder->fileType = 0x54455854;    // 'TEXT'
    finder->fileCreator = 0x4F52564F; // 'ORVO'
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
    FSCatalogInfo again{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &again, nullptr, nullptr, nullptr), noErr);
    // Asks the file system directly whether the value was stored. A result of 16 means it was;
    // where user attributes are not supported the call gives -1, and the set above has reported
    // noErr although the value is lost.
    char probe[16];
    if (getxattr((fDir + "/typed").c_str(), "user.orvo.finderinfo", probe, sizeof probe) == 16)
    {
        EXPECT_EQ(reinterpret_cast<FileInfo*>(again.finderInfo)->fileType, 0x54455854u);
        EXPECT_EQ(reinterpret_cast<FileInfo*>(again.finderInfo)->fileCreator, 0x4F52564Fu);
    }
    else
    {
        EXPECT_EQ(reinterpret_cast<FileInfo*>(again.finderInfo)->fileType, 0u); // no attributes here: dropped
    }
    // A damaged attribute value reads as zeros.
    if (setxattr((fDir + "/typed").c_str(), "user.orvo.finderinfo", "abc", 3, 0) == 0)
    {
        // Three bytes are not the 16 expected, yet the call succeeds. Where attributes work, again
        // held the stored type until now, so the zero is written by this call.
        ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &again, nullptr, nullptr, nullptr), noErr);
        EXPECT_EQ(reinterpret_cast<FileInfo*>(again.finderInfo)->fileType, 0u);
    }
}

// One open fork serves the whole test, so the steps depend on the mark and length left by those
// before them.
TEST_F(FileManager, ForkReadWritePositionAndLength)
{
    WriteFile("data", "");
    FSRef ref;
    ASSERT_EQ(Child("data", ref), noErr);
    HFSUniStr255 dataFork;
    ASSERT_EQ(FSGetDataForkName(&dataFork), noErr);
    FSIORefNum fork = 0;
    ASSERT_EQ(FSOpenFork(&ref, dataFork.length, dataFork.unicode, fsRdWrPerm, &fork), noErr);
    ByteCount count = 0;
    ASSERT_EQ(FSWriteFork(fork, fsAtMark, 0, 6, "abcdef", &count), noErr);
    EXPECT_EQ(count, 6u);
    SInt64 position = 0, size = 0;
    ASSERT_EQ(FSGetForkPosition(fork, &position), noErr);
    EXPECT_EQ(position, 6);
    char buffer[8] = {};
    // Reads offsets 2 to 4 and leaves the mark at 5. Of the four bytes asked for next, just the
    // one at offset 5 exists: that read gives eofErr and still delivers the byte, with count 1.
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 2, 3, buffer, &count), noErr);
    EXPECT_EQ(std::string(buffer, count), "cde");
    EXPECT_EQ(FSReadFork(fork, fsAtMark, 0, 4, buffer, &count), eofErr); // one byte left
    EXPECT_EQ(std::string(buffer, count), "f");
    // Two before the end of six bytes is offset 4, so the request is filled exactly and reaching
    // the end is no error.
    EXPECT_EQ(FSReadFork(fork, fsFromLEOF, -2, 2, buffer, &count), noErr);
    EXPECT_EQ(std::string(buffer, count), "ef");

    // The fork is six bytes long here. The mark may stand at 0 to 6, the end included; beyond the
    // end is eofErr and before the start is posErr. Counted from the end, -6 is offset 0 and 1 is
    // offset 7.
    struct Position
    {
        UInt16 mode;
        SInt64 offset;
        OSErr status;
    } const positions[] = {
        {fsFromStart, 0, noErr}, {fsFromStart, 6, noErr}, {fsFromStart, 7, eofErr}, {fsFromStart, -1, posErr},
        {fsFromLEOF, -6, noErr}, {fsFromLEOF, 1, eofErr}, {fsFromMark, 0, noErr},
    };
    for (Position const& p : positions)
    {
        EXPECT_EQ(FSSetForkPosition(fork, p.mode, p.offset), p.status) << p.mode << " " << p.offset;
    }
    ASSERT_EQ(FSSetForkSize(fork, fsFromStart, 3), noErr);
    ASSERT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 3);
    // GetEOF and SetEOF take the same fork number but a 32-bit length, and have to agree with the
    // 64-bit calls.
    SInt32 eof = 0;
    ASSERT_EQ(GetEOF(fork, &eof), noErr);
    EXPECT_EQ(eof, 3);
    ASSERT_EQ(SetEOF(fork, 0), noErr);
    ASSERT_EQ(GetEOF(fork, &eof), noErr);
    EXPECT_EQ(eof, 0);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    // The number is dead after the first close. No fork is opened in between, so it cannot have
    // been given out again.
    EXPECT_EQ(FSCloseFork(fork), rfNumErr);
    EXPECT_EQ(FSReadFork(fork, fsAtMark, 0, 1, buffer, &count), rfNumErr);
}

TEST_F(FileManager, ForkOpeningErrors)
{
    WriteFile("ro", "x");
    // Takes write permission from the owner too, so that the test's own process is refused.
    chmod((fDir + "/ro").c_str(), 0444);
    mkdir((fDir + "/dir").c_str(), 0777);
    FSRef ro, dir;
    ASSERT_EQ(Child("ro", ro), noErr);
    ASSERT_EQ(Child("dir", dir), noErr);
    FSIORefNum fork = 0;
    EXPECT_EQ(FSOpenFork(&dir, 0, nullptr, fsRdPerm, &fork), notAFileErr);
    std::vector<UniChar> resource = Name("RESOURCE_FORK");
    EXPECT_EQ(FSOpenFork(&ro, resource.size(), resource.data(), fsRdPerm, &fork), errFSForkNotFound);
    if (geteuid() != 0) // root may write anything
    {
        EXPECT_EQ(FSOpenFork(&ro, 0, nullptr, fsWrPerm, &fork), permErr);
        // The open succeeds with less than full access, so a caller that wants to write learns of
        // it at the first write.
        ASSERT_EQ(FSOpenFork(&ro, 0, nullptr, fsCurPerm, &fork), noErr); // falls back to reading
        ByteCount count = 0;
        EXPECT_NE(FSWriteFork(fork, fsAtMark, 0, 1, "y", &count), noErr);
        EXPECT_EQ(FSCloseFork(fork), noErr);
    }
    ASSERT_EQ(FSOpenFork(&ro, 0, nullptr, fsRdPerm, &fork), noErr);
    FSIORefNum second = 0;
    // Two read openings of one file stand side by side, with separate numbers that are closed
    // separately.
    ASSERT_EQ(FSOpenFork(&ro, 0, nullptr, fsRdPerm, &second), noErr);
    EXPECT_NE(fork, second);
    FSClose(second);
    FSClose(fork);
}

TEST(FolderManager, StandardFoldersFollowTheXdgSettings)
{
    char pattern[] = "/tmp/orvo-folders-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string root = pattern;
    // The environment belongs to the whole process, so these are saved for the tests that run
    // later. A name that was not set is left out of saved.
    char const* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (char const* name : names)
    {
        if (std::getenv(name) != nullptr)
        {
            saved.emplace_back(name, std::getenv(name));
        }
    }
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    // The XDG rules want absolute paths, so this value is passed over and the preferences land in
    // .config under HOME.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    struct Case
    {
        OSType type;
        std::string path;
    } const cases[] = {
        {kApplicationSupportFolderType, root + "/data"},
        {kPreferencesFolderType, root + "/.config"},
        {kDocumentsFolderType, root + "/Documents"},
    };
    for (Case const& c : cases)
    {
        FSRef ref;
        // Has to come before the creating call: without the create flag a missing folder is
        // reported and not made, and afterwards it would be found.
        EXPECT_EQ(FSFindFolder(kUserDomain, c.type, kDontCreateFolder, &ref), fnfErr);
        FSVolumeRefNum volume = 0;
        SInt32 dirID = 0;
        ASSERT_EQ(FindFolder(kUserDomain, c.type, kCreateFolder, &volume, &dirID), noErr);
        FSSpec spec;
        // FindFolder gives a volume and a folder id and no reference, so the way to a comparable
        // path leads through an FSSpec and an FSRef.
        ASSERT_EQ(FSMakeFSSpec(volume, dirID, reinterpret_cast<ConstStr255Param>("\0"), &spec), noErr);
        ASSERT_EQ(FSpMakeFSRef(&spec, &ref), noErr);
        UInt8 path[1024];
        ASSERT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), c.path);
    }
    FSRef ref;
    EXPECT_EQ(FSFindFolder(kUserDomain, 0x78787878, kCreateFolder, &ref), paramErr);

    // The desktop's own setting of the Documents folder.
    std::ofstream(root + "/.config/user-dirs.dirs") << "# written by the desktop\n"
                                                    << "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                                                    << "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n";
    // The settings file could be written because the loop has already created .config. $HOME in it
    // is expanded and the space kept, and its folder wins over the Documents folder made before.
    ASSERT_EQ(FSFindFolder(kUserDomain, kDocumentsFolderType, kCreateFolder, &ref), noErr);
    UInt8 path[1024];
    ASSERT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), root + "/My Papers");
    // First drops the test's values, then puts back the saved ones; without this step a variable
    // that was unset before would keep the test's value.
    for (char const* name : names)
    {
        unsetenv(name);
    }
    for (auto const& pair : saved)
    {
        setenv(pair.first.c_str(), pair.second.c_str(), 1);
    }
    std::system(("rm -rf '" + root + "'").c_str());
}

TEST(MacMemory, HandlesGrowShrinkAndStayPutWhileLocked)
{
    Handle h = NewHandleClear(4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 4);
    EXPECT_EQ((*h)[3], 0);
    std::memcpy(*h, "abcd", 4);
    // Growing may move the block, so the content is read through *h afresh afterwards; a pointer
    // kept from before could be stale.
    SetHandleSize(h, 1 << 20);
    // SetHandleSize returns nothing, so its outcome has to be fetched here.
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(std::string(*h, 4), "abcd");
    HLock(h);
    EXPECT_EQ(HGetState(h) & 0x80, 0x80);
    Ptr before = *h;
    // A locked block can shrink where it is. The later growth to 2 MiB fails and changes neither
    // the address nor the size of 16.
    SetHandleSize(h, 16);
    EXPECT_EQ(MemError(), noErr);
    SetHandleSize(h, 2 << 20); // would have to move
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(*h, before);
    EXPECT_EQ(GetHandleSize(h), 16);
    // Clears the lock bit, so that the negative size fails for its own sake and not because of the
    // lock.
    HSetState(h, 0);
    SetHandleSize(h, -1);
    EXPECT_EQ(MemError(), memFullErr);
    DisposeHandle(h);
    EXPECT_EQ(NewHandle(-5), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    SetHandleSize(nullptr, 1);
    EXPECT_EQ(MemError(), nilHandleErr);
}
