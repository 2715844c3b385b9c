/*
 * Builds plug-in bundles on disk and checks how their factories are registered, looked up and
 * used. Make writes a bundle with the sample library and the given plist tables; creating the
 * plug-in makes its factories known, and the tests find them by type and create instances through
 * them. The lookup that names no plug-in covers the whole process, so its counts hold only if
 * earlier plug-ins and instances have been released. Most bundles share one factory id, which lets
 * the tests see who owns it and when it passes on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CFTestUtil.h"
#include "SamplePlugIn.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace
{

constexpr const char* kType = "1F7A0C52-8E1B-4B61-9C0D-2A6E5B7C8D90";
constexpr const char* kFactory = "2B3C4D5E-6F70-4182-93A4-B5C6D7E8F901";
// Stands in no bundle's tables, so looking it up or creating with it must yield nothing.
constexpr const char* kOtherType = "00112233-4455-6677-8899-AABBCCDDEEFF";

// Returns a reference that the caller must release; the temporary string goes with its holder.
CFUUIDRef Uuid(const char* text)
{
    CFHolder<CFStringRef> s(MakeString(text));
    return CFUUIDCreateFromString(nullptr, s);
}

class CFPlugInTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/cfplugin-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        fRoot = tmpl;
    }
    // Runs after the test body has returned, when its holders have already let go of their
    // plug-ins.
    void TearDown() override { fs::remove_all(fRoot); }

    // A bundle whose Info.plist carries the given factory and type tables (plist fragments).
    CFPlugInRef Make(const std::string& name, const std::string& factories, const std::string& types)
    {
        fs::path bundle = fRoot / (name + ".bundle");
        fs::create_directories(bundle / "Contents/Linux");
        // The file name must equal the CFBundleExecutable value written below.
        fs::copy_file(testsupport::BuildPath(BUNDLE_PLUGIN_PATH), bundle / "Contents/Linux/Sample");
        // The stream is a temporary that closes at the end of this statement, so the plist is
        // complete on disk before the plug-in is created from it.
        std::ofstream(bundle / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>Sample</string>"
               "<key>CFPlugInFactories</key><dict>"
            << factories << "</dict><key>CFPlugInTypes</key><dict>" << types << "</dict></dict></plist>\n";
        CFHolder<CFURLRef> url(
            CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(bundle.c_str()),
                                                    static_cast<CFIndex>(bundle.string().size()), true));
        return CFPlugInCreate(nullptr, url);
    }
    // Uses the same type and factory ids for each name, so two living samples declare the same
    // factory.
    CFPlugInRef MakeSample(const std::string& name)
    {
        return Make(name, std::string("<key>") + kFactory + "</key><string>CreateSample</string>",
                    std::string("<key>") + kType + "</key><array><string>" + kFactory + "</string></array>");
    }

    fs::path fRoot;
};

TEST_F(CFPlugInTest, FactoriesOfATypeAreFoundAndMakeInstancesThatAnswerQueryInterface)
{
    CFHolder<CFUUIDRef> type(Uuid(kType)), factory(Uuid(kFactory)), other(Uuid(kOtherType));
    CFHolder<CFPlugInRef> plugIn(MakeSample("One"));
    ASSERT_TRUE(plugIn.get());
    EXPECT_EQ(CFPlugInGetBundle(plugIn), plugIn.get());

    CFHolder<CFArrayRef> found(CFPlugInFindFactoriesForPlugInTypeInPlugIn(type, plugIn));
    ASSERT_TRUE(found.get());
    ASSERT_EQ(CFArrayGetCount(found), 1);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(found, 0), factory));
    // This lookup answers null when nothing matches, while the one across all plug-ins answers an
    // empty array.
    EXPECT_EQ(CFPlugInFindFactoriesForPlugInTypeInPlugIn(other, plugIn), nullptr);
    CFHolder<CFArrayRef> all(CFPlugInFindFactoriesForPlugInType(type));
    EXPECT_EQ(CFArrayGetCount(all), 1);

    // A factory asked for a type it does not declare makes nothing.
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factory, other), nullptr);
    auto* unknown = static_cast<IUnknown*>(CFPlugInInstanceCreate(nullptr, factory, type));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(factory), 1);

    // A non-null mark shows whether a refused query writes to the argument, even if it were to
    // write null.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(unknown->QueryInterface(CFUUIDGetUUIDBytes(other), &out), E_NOINTERFACE);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1)) << "a refused query leaves the out argument alone";
    ASSERT_EQ(unknown->QueryInterface(CFUUIDGetUUIDBytes(IUnknownUUID), &out), S_OK);
    auto* sample = static_cast<SampleInterface*>(out);
    // The successful query added a second reference to the one from creation, so this release
    // leaves one, held through sample.
    EXPECT_EQ(unknown->Release(), 1u);

    // Released by its caller, the plug-in keeps its code loaded while the instance lives.
    CFRelease(plugIn.get());
    *plugIn.out() = nullptr;
    EXPECT_EQ(sample->Answer(), 7);
    // The last reference ends the instance and with it the hold on the plug-in, which is why the
    // type lookup below finds no factory any more.
    EXPECT_EQ(sample->Release(), 0u);
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(factory), 0);
    CFHolder<CFArrayRef> none(CFPlugInFindFactoriesForPlugInType(type));
    EXPECT_EQ(CFArrayGetCount(none), 0) << "a released plug-in's factories are forgotten";
}

TEST_F(CFPlugInTest, TablesThatDoNotHoldFactoriesDeclareNothing)
{
    CFHolder<CFUUIDRef> type(Uuid(kType));
    // Each row breaks one link between type and factory: the factory key is no UUID, the type
    // names a factory without an entry, or the type holds a bare string where an array belongs.
    // The plug-in itself must still be created.
    struct Case
    {
        const char* name;
        std::string factories, types;
    } const cases[] = {
        {.name = "NotAUuid",
         .factories = "<key>not-a-uuid</key><string>CreateSample</string>",
         .types = std::string("<key>") + kType + "</key><array><string>not-a-uuid</string></array>"},
        {.name = "NoFunction",
         .factories = "",
         .types = std::string("<key>") + kType + "</key><array><string>" + kFactory + "</string></array>"},
        {.name = "TypeNotAnArray",
         .factories = std::string("<key>") + kFactory + "</key><string>CreateSample</string>",
         .types = std::string("<key>") + kType + "</key><string>" + kFactory + "</string>"},
    };
    for (const Case& c : cases)
    {
        // The holder lives for one round, so each plug-in is gone before the next row reuses the
        // ids.
        CFHolder<CFPlugInRef> plugIn(Make(c.name, c.factories, c.types));
        ASSERT_TRUE(plugIn.get()) << c.name;
        EXPECT_EQ(CFPlugInFindFactoriesForPlugInTypeInPlugIn(type, plugIn), nullptr) << c.name;
        CFHolder<CFArrayRef> all(CFPlugInFindFactoriesForPlugInType(type));
        EXPECT_EQ(CFArrayGetCount(all), 0) << c.name;
    }
}

TEST_F(CFPlugInTest, AFactoryDeclaredTwiceStaysWithTheFirstPlugInAndAMissingFunctionMakesNothing)
{
    CFHolder<CFUUIDRef> type(Uuid(kType)), factory(Uuid(kFactory));
    CFHolder<CFPlugInRef> first(MakeSample("First"));
    // Declares the same factory id as the first but names a function that cannot be found, so the
    // results below tell which plug-in is in charge.
    CFHolder<CFPlugInRef> second(
        Make("Second", std::string("<key>") + kFactory + "</key><string>NoSuchFunction</string>",
             std::string("<key>") + kType + "</key><array><string>" + kFactory + "</string></array>"));
    CFHolder<CFArrayRef> inSecond(CFPlugInFindFactoriesForPlugInTypeInPlugIn(type, second));
    ASSERT_TRUE(inSecond.get()) << "each plug-in lists what it declares";
    CFHolder<CFArrayRef> all(CFPlugInFindFactoriesForPlugInType(type));
    // The second plug-in lists the factory as its own, yet across the process it counts once.
    EXPECT_EQ(CFArrayGetCount(all), 1);
    auto* made = static_cast<IUnknown*>(CFPlugInInstanceCreate(nullptr, factory, type));
    ASSERT_TRUE(made) << "the first plug-in's function makes the instance";
    // Must come before the first plug-in is released, since a living instance would keep that
    // plug-in, and so its factory, in place.
    made->Release();

    // Gives up the holder's reference by hand; the holder is then emptied so that its destructor
    // does not release it again.
    CFRelease(first.get());
    *first.out() = nullptr;
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, factory, type), nullptr)
        << "the second plug-in did not take over the factory";
}

TEST_F(CFPlugInTest, APlugInWhoseFactoryThrowsIsLetGoAndItsFactoryPassesToTheNextPlugIn)
{
    CFHolder<CFUUIDRef> type(Uuid(kType)), factory(Uuid(kFactory));
    // Kept as a plain reference because it has to be released halfway through the test.
    CFPlugInRef thrower =
        Make("Thrower", std::string("<key>") + kFactory + "</key><string>CreateThrowing</string>",
             std::string("<key>") + kType + "</key><array><string>" + kFactory + "</string></array>");
    ASSERT_TRUE(thrower);
    // The exception passes through CFPlugInInstanceCreate to the caller. The failed attempt must
    // leave no hold on the plug-in, or the release that follows would not clear the factory.
    EXPECT_ANY_THROW(CFPlugInInstanceCreate(nullptr, factory, type));
    CFRelease(thrower);
    CFHolder<CFArrayRef> none(CFPlugInFindFactoriesForPlugInType(type));
    EXPECT_EQ(CFArrayGetCount(none), 0) << "the released plug-in's factory is forgotten";

    // Created only after the thrower is gone, because a factory stays with the plug-in that
    // declared it first.
    CFHolder<CFPlugInRef> next(MakeSample("Next"));
    auto* made = static_cast<IUnknown*>(CFPlugInInstanceCreate(nullptr, factory, type));
    ASSERT_TRUE(made) << "the next plug-in declaring the factory makes the instance with its own function";
    made->Release();
}

} // namespace
