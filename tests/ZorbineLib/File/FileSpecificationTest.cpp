/*
 * Exercises file specifications and folders against a real scratch directory that is made for each
 * test and removed after it. The fixture points the environment into that directory first, so
 * standard folders resolve there and not in the user's home. Tests create items with plain streams
 * and compare what the specification reports, which keeps the check independent of the class.
 * Several of them separate two questions: whether a specification names a place, and whether
 * something exists there.
 */
#include "File/FileSpecification.h"

#include <CoreServices/Files.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "support/TextHelpers.h"

using Zorbine::FileSpecification;
using Zorbine::Folder;

namespace
{

using testsupport::U;

// Turns the thrown status into a return value, with 0 for success. Only a long is caught, so an
// exception of another type still fails the test.
long StatusOf(FileSpecification const& spec)
{
    try
    {
        spec.DemandFSRef();
    }
    catch (long status)
    {
        return status;
    }
    return 0;
}

// A scratch folder, with HOME and the XDG folders pointed into it.
class FileSpecificationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/orvo-spec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        setenv("HOME", fDir.c_str(), 1);
        setenv("XDG_DATA_HOME", (fDir + "/data").c_str(), 1);
        // With this variable unset, the documents folder is expected at HOME/Documents.
        unsetenv("XDG_DOCUMENTS_DIR");
    }

    void TearDown() override { std::system(("rm -rf '" + fDir + "'").c_str()); }

    std::string fDir;
};

bool IsDirectory(std::string const& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST_F(FileSpecificationTest, AnEmptySpecificationNamesNothing)
{
    FileSpecification empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.Exists());
    EXPECT_FALSE(empty.IsFile());
    EXPECT_FALSE(empty.IsFolder());
    EXPECT_TRUE(empty.GetFullPath().empty());
    EXPECT_TRUE(empty.GetName().empty());
    EXPECT_EQ(StatusOf(empty), -43);
    EXPECT_THROW(empty.GetType(), long);
    EXPECT_FALSE(FileSpecification(UString()).IsValid());
}

TEST_F(FileSpecificationTest, NamesItemsThatDoNotExistYet)
{
    FileSpecification folder(U(fDir));
    ASSERT_TRUE(folder.IsValid());
    EXPECT_TRUE(folder.IsFolder());
    EXPECT_FALSE(folder.IsFile());
    EXPECT_EQ(folder.GetPOSIXPath(), fDir);

    // The parent exists and the leaf does not, which is enough to be valid.
    FileSpecification future(folder, U("caf\xC3\xA9.xml"));
    EXPECT_TRUE(future.IsValid());
    EXPECT_FALSE(future.Exists());
    EXPECT_FALSE(future.IsFile());
    EXPECT_EQ(future.GetPOSIXPath(), fDir + "/caf\xC3\xA9.xml");
    EXPECT_EQ(future.GetName(), U("caf\xC3\xA9.xml"));
    EXPECT_EQ(StatusOf(future), -43);

    std::ofstream(fDir + "/caf\xC3\xA9.xml") << "<x/>";
    // The same object now gives other answers, so existence has to be looked up at each call and
    // not remembered from construction.
    EXPECT_TRUE(future.Exists());
    EXPECT_TRUE(future.IsFile());
    EXPECT_FALSE(future.IsFolder());
    FSRef ref = future.DemandFSRef();
    FileSpecification again(ref);
    EXPECT_TRUE(again.IsValid());
    EXPECT_EQ(again.GetFullPath(), future.GetFullPath());

    // Through a path, too.
    FileSpecification byPath(U(fDir + "/caf\xC3\xA9.xml"));
    EXPECT_TRUE(byPath.IsFile());
    EXPECT_EQ(byPath.GetName(), U("caf\xC3\xA9.xml"));
}

TEST_F(FileSpecificationTest, AMissingParentOrAnUnsafeNameIsNotValid)
{
    FileSpecification missing(U(fDir + "/nowhere"));
    // The parent is itself only a name, so there is no folder to hold the leaf and the result is
    // as empty as a default specification.
    FileSpecification inside(missing, U("file"));
    EXPECT_FALSE(inside.IsValid());
    EXPECT_FALSE(inside.Exists());
    EXPECT_TRUE(inside.GetFullPath().empty());
    EXPECT_EQ(StatusOf(inside), -43);

    // A name that is not a single leaf names nothing, so no path leads out of the folder.
    FileSpecification folder(U(fDir));
    for (char const* name : {"../etc", "..", ".", "a/b"})
    {
        FileSpecification escape(folder, U(name));
        EXPECT_FALSE(escape.IsValid()) << name;
        EXPECT_FALSE(escape.Exists()) << name;
        EXPECT_TRUE(escape.GetFullPath().empty()) << name;
        EXPECT_EQ(StatusOf(escape), -43) << name;
    }
}

TEST_F(FileSpecificationTest, TheRootIsAFolderWithoutAName)
{
    FSRef root;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<UInt8 const*>("/"), &root, nullptr), noErr);
    // The root exists and is a folder, yet is not valid, so IsValid cannot stand in for Exists.
    for (FileSpecification const& spec : {FileSpecification(root), FileSpecification(U("/"))})
    {
        EXPECT_FALSE(spec.IsValid());
        EXPECT_TRUE(spec.Exists());
        EXPECT_TRUE(spec.IsFolder());
        EXPECT_TRUE(spec.GetName().empty());
        EXPECT_EQ(spec.GetPOSIXPath(), "/");
    }
}

TEST_F(FileSpecificationTest, TypeAndCreatorCodes)
{
    std::ofstream(fDir + "/typed") << "x";
    FileSpecification spec(U(fDir + "/typed"));
    EXPECT_EQ(spec.GetType(), 0u);
    spec.SetType(0x54455854);
    spec.SetCreator(0x4F52564F);
    char probe[16];
    // Not every file system keeps user attributes. Where the 16 bytes were not stored, the type is
    // expected to read as 0, just as before SetType.
    bool attributes = getxattr((fDir + "/typed").c_str(), "user.orvo.finderinfo", probe, sizeof probe) == 16;
    EXPECT_EQ(spec.GetType(), attributes ? 0x54455854u : 0u);
    FileSpecification missing(FileSpecification(U(fDir)), U("missing"));
    EXPECT_THROW(missing.SetType(1), long);
    EXPECT_THROW(missing.SetCreator(1), long);
}

TEST_F(FileSpecificationTest, StandardFoldersAndSubFolders)
{
    Folder support(Folder::kApplicationSupportFolder);
    ASSERT_TRUE(support.IsValid());
    EXPECT_EQ(support.GetPOSIXPath(), fDir + "/data");
    // SetUp only names this path, so asking for the folder must have created it.
    EXPECT_TRUE(IsDirectory(fDir + "/data"));
    Folder documents(Folder::kDocumentsFolder);
    EXPECT_EQ(documents.GetPOSIXPath(), fDir + "/Documents");
    // A folder type outside the supported ones gives an invalid folder and does not throw.
    EXPECT_FALSE(Folder(static_cast<Folder::FolderType>(2)).IsValid());

    Folder maker = support.SubFolder(U("Orvo"));
    ASSERT_TRUE(maker.IsFolder());
    EXPECT_EQ(maker.GetPOSIXPath(), fDir + "/data/Orvo");
    // A second call finds the folder made by the first; a marker inside it shows it was kept.
    std::ofstream(fDir + "/data/Orvo/marker") << "1";
    Folder again = support.SubFolder(U("Orvo"));
    EXPECT_EQ(again.GetPOSIXPath(), maker.GetPOSIXPath());
    EXPECT_TRUE(FileSpecification(again, U("marker")).IsFile());
    // The subfolder is created, but the file is only named: it is valid without existing.
    FileSpecification configurations(maker.SubFolder(U("Vardex FX")), U("Configurations.xml"));
    EXPECT_TRUE(configurations.IsValid());
    EXPECT_EQ(configurations.GetPOSIXPath(), fDir + "/data/Orvo/Vardex FX/Configurations.xml");

    // A file in the way: nothing made, an empty folder returned.
    std::ofstream(fDir + "/data/blocker") << "x";
    Folder blocked = support.SubFolder(U("blocker"));
    EXPECT_FALSE(blocked.IsValid());
    EXPECT_FALSE(blocked.Exists());
    // An empty parent gives an empty subfolder.
    EXPECT_FALSE(Folder(FileSpecification()).SubFolder(U("x")).IsValid());
}
