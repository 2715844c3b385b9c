/*
 * Checks CFURL's path handling by building file URLs from POSIX paths and reading the results back
 * as plain strings. A table runs the component, parent and extension calls over one path after
 * another, and a second test covers appending, file-system bytes, percent escapes, relative paths
 * and input that must give null. FileURL makes the URLs and UrlPathOf turns one back into a path;
 * the objects the tests go on using are put straight into a CFHolder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "CFTestUtil.h"

namespace
{

std::string UrlPathOf(CFURLRef url)
{
    CFHolder<CFStringRef> p(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle));
    // A failed copy becomes a text that none of the expected paths equals, so the comparison fails
    // with a readable message.
    return p.get() ? Utf8(p) : "<null>";
}

// Hands the caller a reference to own, which is why the tests wrap it in a CFHolder at once. An
// empty path gives null.
CFURLRef FileURL(const char* path, bool dir = false)
{
    CFHolder<CFStringRef> s(MakeString(path));
    return CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, dir);
}

TEST(CFURL, PathOperationsTable)
{
    // Doubled slashes collapse; the dot of b.d belongs to the parent and gives x no extension; a
    // leading dot starts no extension; the root is its own last component and its own parent.
    struct Case
    {
        const char* path;
        bool dir;
        const char* last;
        const char* parent;
        const char* extension; // null: none
        const char* withoutExtension;
    } cases[] = {
        {"/a/b/c.plist", false, "c.plist", "/a/b", "plist", "/a/b/c"},
        {"/a/b/", true, "b", "/a", nullptr, "/a/b"},
        {"//a//b.d/x", false, "x", "/a/b.d", nullptr, "/a/b.d/x"},
        {"/.hidden", false, ".hidden", "/", nullptr, "/.hidden"},
        {"/", true, "/", "/", nullptr, "/"},
        {"/dir/Name With Space.app", true, "Name With Space.app", "/dir", "app", "/dir/Name With Space"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        CFHolder<CFURLRef> u(FileURL(c.path, c.dir));
        ASSERT_TRUE(u.get());
        CFHolder<CFStringRef> last(CFURLCopyLastPathComponent(u));
        EXPECT_EQ(Utf8(last), c.last);
        CFHolder<CFURLRef> parent(CFURLCreateCopyDeletingLastPathComponent(nullptr, u));
        EXPECT_EQ(UrlPathOf(parent), c.parent);
        EXPECT_TRUE(CFURLHasDirectoryPath(parent));
        CFHolder<CFStringRef> ext(CFURLCopyPathExtension(u));
        if (c.extension)
            EXPECT_EQ(Utf8(ext), c.extension);
        else
            EXPECT_EQ(ext.get(), nullptr);
        CFHolder<CFURLRef> bare(CFURLCreateCopyDeletingPathExtension(nullptr, u));
        EXPECT_EQ(UrlPathOf(bare), c.withoutExtension);
    }
}

TEST(CFURL, AppendRepresentAndParse)
{
    CFHolder<CFURLRef> base(FileURL("/tmp/x", true));
    CFHolder<CFURLRef> child(
        CFURLCreateCopyAppendingPathComponent(nullptr, base, CFSTR("Info.plist"), false));
    EXPECT_EQ(UrlPathOf(child), "/tmp/x/Info.plist");
    EXPECT_FALSE(CFURLHasDirectoryPath(child));

    UInt8 buf[64];
    // The path is 17 characters and a terminator, so 64 bytes hold it and the 10 tried next do
    // not.
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(child, true, buf, sizeof buf));
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "/tmp/x/Info.plist");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(child, true, buf, 10)); // too small

    CFHolder<CFURLRef> spaced(FileURL("/tmp/a b/\xC3\xA9.txt"));
    EXPECT_EQ(Utf8(CFURLGetString(spaced)), "file:///tmp/a%20b/%C3%A9.txt");
    CFHolder<CFURLRef> parsed(CFURLCreateWithString(nullptr, CFURLGetString(spaced), nullptr));
    EXPECT_TRUE(CFEqual(parsed, spaced));
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///bad%2"), nullptr), nullptr);
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///nul%00byte"), nullptr), nullptr);

    // A relative path is taken from the current directory.
    char cwd[1024];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    CFHolder<CFURLRef> rel(FileURL("sub/file"));
    EXPECT_EQ(UrlPathOf(rel), std::string(cwd) + "/sub/file");

    // The length 7 counts the characters of /tmp/x/ without a terminator.
    CFHolder<CFURLRef> fromBytes(
        CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>("/tmp/x/"), 7, true));
    EXPECT_TRUE(CFEqual(fromBytes, base));
    EXPECT_EQ(FileURL(""), nullptr);
    CFHolder<CFStringRef> hfs(MakeString("Disk:folder"));
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, hfs, kCFURLHFSPathStyle, false), nullptr);
}

} // namespace
