#include "Resources/ResourceAccess.h"

#include <CoreFoundation/CFBundle.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TextHelpers.h"

using Zorbine::FileSpecification;
using Zorbine::MemMappedResourceFile;
using Zorbine::ResourceAccess;

namespace
{

using testsupport::U;

// The lowest descriptor number the process would get next: a test that leaks one sees it grow.
int NextDescriptor()
{
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

// A resources folder for the bundle-less test program, with a 1,000-byte resource.
class ResourceAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvo-res-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fDir = pattern;
        std::string bytes(1000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            bytes[i] = static_cast<char>(i & 0xFF);
        }
        std::ofstream(fDir + "/table.bin", std::ios::binary) << bytes;
        std::ofstream(fDir + "/empty.bin", std::ios::binary);
        mkdir((fDir + "/Images").c_str(), 0755);
        std::ofstream(fDir + "/Images/picture.bin", std::ios::binary) << "sub-folder";
        CFStringRef path = UStringToCF(U(fDir));
        CFBundleSetMainBundleResourcesPath(path);
        CFRelease(path);
    }

    void TearDown() override
    {
        CFBundleSetMainBundleResourcesPath(nullptr);
        std::system(("rm -rf '" + fDir + "'").c_str());
    }

    std::string fDir;
};

} // namespace

TEST_F(ResourceAccessTest, FindsResourcesByNameAndType)
{
    FileSpecification spec = ResourceAccess::Instance()->GetFile(U("table"), U("bin"));
    EXPECT_TRUE(spec.IsFile());
    EXPECT_EQ(spec.GetPOSIXPath(), fDir + "/table.bin");
    EXPECT_FALSE(ResourceAccess::Instance()->GetFile(U("table"), U("txt")).IsValid());
    EXPECT_FALSE(ResourceAccess::Instance()->GetFile(U("nothing"), U("bin")).IsValid());
    EXPECT_EQ(ResourceAccess::Instance(), ResourceAccess::Instance());
}

TEST_F(ResourceAccessTest, AnApplicationHasNoBundleIdentifier)
{
    UString id = U("unchanged");
    EXPECT_FALSE(ResourceAccess::Instance()->GetBundleID(id));
    EXPECT_EQ(id, U("unchanged"));
}

TEST_F(ResourceAccessTest, MapsUpToTheMaximumNumberOfBytes)
{
    struct Case
    {
        int maxBytes;
        size_t length;
    } const cases[] = {{256, 256}, {4096, 1000}, {1000, 1000}};
    for (Case const& c : cases)
    {
        MemMappedResourceFile file(U("table"), U("bin"), c.maxBytes);
        ASSERT_NE(file.fAddress, nullptr) << c.maxBytes;
        EXPECT_EQ(file.fLength, c.length);
        EXPECT_GE(file.fDescriptor, 0);
        unsigned char const* bytes = static_cast<unsigned char const*>(file.fAddress);
        EXPECT_EQ(bytes[255], 255);
        EXPECT_EQ(bytes[c.length - 1], (c.length - 1) & 0xFF);
    }
}

// Nothing mapped: address null, length 0, and no descriptor left open.
TEST_F(ResourceAccessTest, FailuresLeaveNothingMappedAndNothingOpen)
{
    int before = NextDescriptor();
    struct Case
    {
        char const* name;
        int maxBytes;
    } const cases[] = {{"missing", 100}, {"empty", 100}, {"table", 0}, {"table", -5}};
    for (Case const& c : cases)
    {
        MemMappedResourceFile file(U(c.name), U("bin"), c.maxBytes);
        EXPECT_EQ(file.fAddress, nullptr) << c.name << " " << c.maxBytes;
        EXPECT_EQ(file.fLength, 0u);
        EXPECT_EQ(file.fDescriptor, -1);
        EXPECT_EQ(NextDescriptor(), before);
    }
    // A folder, given directly, is not mapped either.
    MemMappedResourceFile file(U("missing"), U("bin"), 1);
    file.Init(FileSpecification(U(fDir)), 100);
    EXPECT_EQ(file.fAddress, nullptr);
    EXPECT_EQ(NextDescriptor(), before);
}

// A file larger than 2 GiB (sparse, so it takes no room) is mapped by its real size, up to the
// maximum: its size is not cut to 32 bits.
TEST_F(ResourceAccessTest, SizesBeyond32BitsAreNotTruncated)
{
    std::string path = fDir + "/huge.bin";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    off_t size = (off_t(1) << 32) + 100; // its low 32 bits say 100
    if (ftruncate(fd, size) != 0)
    {
        close(fd);
        GTEST_SKIP() << "no sparse files here";
    }
    close(fd);
    MemMappedResourceFile file(U("huge"), U("bin"), 4096);
    ASSERT_NE(file.fAddress, nullptr);
    EXPECT_EQ(file.fLength, 4096u);

    off_t negative = (off_t(1) << 31) + 10; // read as a signed 32-bit number it is negative
    ASSERT_EQ(truncate(path.c_str(), negative), 0);
    file.Init(ResourceAccess::Instance()->GetFile(U("huge"), U("bin")), 1 << 20);
    ASSERT_NE(file.fAddress, nullptr);
    EXPECT_EQ(file.fLength, size_t(1) << 20);
}

// A resource in a sub-folder is found there only, and maps as the two-argument form does.
TEST_F(ResourceAccessTest, FindsAndMapsResourcesInASubFolder)
{
    ResourceAccess* access = ResourceAccess::Instance();
    FileSpecification spec = access->GetFile(U("picture"), U("bin"), U("Images"));
    EXPECT_EQ(spec.GetPOSIXPath(), fDir + "/Images/picture.bin");
    EXPECT_FALSE(access->GetFile(U("picture"), U("bin")).IsValid()) << "not in the top folder";
    EXPECT_FALSE(access->GetFile(U("table"), U("bin"), U("Images")).IsValid()) << "not in the sub-folder";
    EXPECT_TRUE(access->GetFile(U("table"), U("bin"), UString()).IsFile()) << "no sub-folder: the top";

    MemMappedResourceFile file(U("Images"), U("picture"), U("bin"), 100);
    ASSERT_NE(file.fAddress, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(file.fAddress), file.fLength), "sub-folder");
    const int before = NextDescriptor();
    MemMappedResourceFile missing(U("Images"), U("table"), U("bin"), 100);
    EXPECT_EQ(missing.fAddress, nullptr);
    EXPECT_EQ(NextDescriptor(), before);
}

// A plug-in names its own bundle: its resources are found, the host's are not. The accessor is
// process-wide, so this runs in a child process of its own.
TEST_F(ResourceAccessTest, APlugInBundleReplacesTheMainBundle)
{
    const std::string bundle = fDir + "/Plug.bundle/Contents";
    mkdir((fDir + "/Plug.bundle").c_str(), 0755);
    mkdir(bundle.c_str(), 0755);
    mkdir((bundle + "/Resources").c_str(), 0755);
    std::ofstream(bundle + "/Resources/own.bin") << "own";
    std::ofstream(bundle + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.orvo.test.plugin</string></dict></plist>\n";
    EXPECT_EXIT(
        {
            CFStringRef path = UStringToCF(U(fDir + "/Plug.bundle"));
            CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
            CFBundleRef loaded = CFBundleCreate(nullptr, url);
            ResourceAccess* access = ResourceAccess::Instance();
            access->SetBundleID(U("com.orvo.test.plugin"));
            UString id;
            const bool ok = loaded != nullptr && access->GetBundleID(id) && id == U("com.orvo.test.plugin") &&
                            access->GetFile(U("own"), U("bin")).IsFile() &&
                            !access->GetFile(U("table"), U("bin")).IsValid();
            access->SetBundleID(U("com.orvo.test.nobody"));
            const bool none = !access->GetFile(U("own"), U("bin")).IsValid();
            std::exit(ok && none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
